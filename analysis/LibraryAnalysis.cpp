/*
 * Analyses the renders of a library's clips on one idle-priority thread and answers queries about
 * them. The thread takes the scanned library, builds a table with one row per clip, carries over
 * results whose render is unchanged, then decodes and analyses the remaining rows and writes them
 * to the store. Queries come from other threads: they find a clip by a hash of its path and may
 * put it at the head of the queue. The thread is the table's only writer, so it reads without the
 * lock but publishes rows and whole tables under it. Stopping sets a flag, wakes all waiters,
 * joins the thread and saves what is still unsaved.
 */
#include "analysis/LibraryAnalysis.h"

#include "analysis/AnalysisStore.h"
#include "analysis/HalfFloat.h"
#include "analysis/LibraryClips.h"
#include "core/BelowHostPriority.h"
#include "core/DiagnosticLog.h"
#include "core/WorkerThread.h"
#include "library/FreedMemory.h"
#include "library/SharedLibrary.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>

namespace tarvelo
{

namespace
{
// Process-wide: goes up in the constructor and down when run() ends, not when the object is
// destroyed.
std::atomic<int> runningThreads { 0 };
// Counts attempts, so a render that cannot be decoded counts too; one abandoned halfway because of
// stopping does not.
std::atomic<std::int64_t> rendersAnalysed { 0 };

// Renders are decoded in pieces this long, the stop flag looked at between them.
constexpr int kDecodePiece = 16384;
// How often the store is written while the thread works.
constexpr auto kSaveInterval = std::chrono::seconds (5);

// Holds weak pointers only, so an analysis ends with its last user and not with the process.
struct Registry
{
    std::mutex lock;
    std::map<std::string, std::weak_ptr<LibraryAnalysis>> analyses; // by folder and cache folder
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

// The values of Table::state. Unreadable is as final as analysed: it counts as done and goes into
// the store, so a failed render is tried again only once its path, size or modification time
// changes.
enum : std::uint8_t
{
    notAnalysed = 0,
    analysed = 1,
    unreadable = 2
};

// How many bytes a render's path begins with of its clip's alcPath (kept in 16 bits).
std::size_t sharedLength (const std::string& alcPath, const std::string& render)
{
    // For "/lib/a/x.alc" and "/lib/a/r.wav" this gives 7, the length of "/lib/a/". The cap of
    // 65535 is what lets Table::append keep it in 16 bits. Bytes are compared, not characters,
    // which is enough as the two parts are only ever joined again.
    std::size_t shared = 0;
    while (shared < alcPath.size() && shared < render.size() && shared < 65535 && alcPath[shared] == render[shared])
        ++shared;
    return shared;
}

juce::String textOf (const std::string& s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); }
} // namespace

// Gives the one analysis for this pair of folders, making it and starting its thread if nobody
// holds one. The registry's lock is kept to the end, so two callers asking at once cannot both
// make one.
std::shared_ptr<LibraryAnalysis> LibraryAnalysis::acquire (const std::string& rootPath, const std::string& cacheFolder)
{
    auto& r = registry();
    const std::lock_guard<std::mutex> guard (r.lock);
    const auto key = rootPath + '\n' + cacheFolder;
    if (auto existing = r.analyses[key].lock())
        return existing;
    // Entries of analyses that have ended are swept out here, since nothing removes them when they
    // end. This key's own entry stays, as it is filled below.
    for (auto it = r.analyses.begin(); it != r.analyses.end();)
        it = it->second.expired() && it->first != key ? r.analyses.erase (it) : std::next (it);

    std::shared_ptr<LibraryAnalysis> made (
        new LibraryAnalysis (SharedLibrary::acquire (rootPath, cacheFolder),
                             cacheFolder.empty() ? std::string() : AnalysisStore::pathFor (cacheFolder, rootPath)),
        [] (LibraryAnalysis* analysis)
        {
            // Told at once, so the thread ends within a piece of a render; joined and the
            // store written on the disposal thread.
            {
                // The flag is set under the lock that waiters test it with. Otherwise a thread
                // that had just found it false could go to sleep after the notification and miss
                // it.
                const std::lock_guard<std::mutex> hold (analysis->lock);
                analysis->stopping = true;
            }
            analysis->wake.notify_all();
            analysis->clipDone.notify_all();
            WorkerThread::dispose (std::unique_ptr<LibraryAnalysis> (analysis));
        });
    // The thread gets a raw pointer: a shared one would keep the object alive for as long as the
    // thread runs, and the deleter would never be called. The destructor's join keeps the pointer
    // valid until run() has returned.
    made->worker = std::thread ([raw = made.get()] { raw->run(); });
    r.analyses[key] = made;
    return made;
}

LibraryAnalysis::LibraryAnalysis (std::shared_ptr<SharedLibrary> lib, std::string store) :
    library (std::move (lib)), storePath (std::move (store))
{
    ++runningThreads; // counted from here, so that a test sees the thread before it starts
}

// Saves only after the join, when nothing else can write to the table. run() leaves its loop
// without saving, so clips finished since its last save depend on this one.
LibraryAnalysis::~LibraryAnalysis()
{
    {
        const std::lock_guard<std::mutex> hold (lock);
        stopping = true;
    }
    wake.notify_all();
    clipDone.notify_all();
    if (worker.joinable())
        worker.join();
    if (dirty)
        save();
}

int LibraryAnalysis::getRunningThreads() { return runningThreads.load(); }

std::int64_t LibraryAnalysis::getRendersAnalysed() { return rendersAnalysed.load(); }

// Sleeps until the time is up, a clip is requested or the object is stopping; false means
// stopping.
bool LibraryAnalysis::waitFor (int milliseconds)
{
    std::unique_lock<std::mutex> hold (lock);
    wake.wait_for (
        hold, std::chrono::milliseconds (milliseconds), [this] { return stopping.load() || ! requested.empty(); });
    return ! stopping;
}

// The thread's loop. Each round does one thing (wait for the library, rebuild the table, or
// analyse one clip) and then looks again at the stop flag and the library's generation, so a new
// scan is taken up between two clips.
void LibraryAnalysis::run()
{
    // Counts the thread out on whichever path run() is left by.
    struct Ended
    {
        ~Ended() { --runningThreads; }
    } ended;

    runAtIdlePriority();
    AudioAnalyser analyser;
    std::uint64_t built = 0;
    auto lastSave = std::chrono::steady_clock::now();
    bool announcedEnd = false;
    while (! stopping)
    {
        // The generation is read before the library. If a new library arrives between the two
        // calls, its text is built under the older number and the next round rebuilds once more.
        // The other way round, old text could be marked with the new number and the new library
        // passed over.
        const auto generation = library->getGeneration();
        const auto scanned = library->getLibraryIfReady();
        if (scanned == nullptr || scanned->compactGzip == nullptr)
        {
            (void) waitFor (20);
            continue;
        }
        if (generation != built)
        {
            // The compact text is the library JSON without its whitespace: the same clips in
            // the same order, read from its gzip a pack's line at a time.
            rebuild (*scanned->compactGzip, generation);
            // Comes after rebuild() has let go of the previous table and its own working memory.
            releaseFreedMemory();
            built = generation;
            announcedEnd = false;
            continue;
        }

        const auto clip = nextClip();
        if (! clip)
        {
            // Nothing is left to do, so unsaved results are written at once instead of waiting for
            // the save interval.
            running = false;
            if (dirty)
                save();
            // Logged once for each table, although the idle loop comes by here every 100 ms.
            if (! announcedEnd)
            {
                const auto progress = getProgress();
                diagLog ("[ANALYSIS] library analysed: " + juce::String (progress.analysed) + " of "
                         + juce::String (progress.total) + " clips");
                announcedEnd = true;
            }
            (void) waitFor (100);
            continue;
        }
        running = true;
        analyseClip (*clip, analyser);
        // A save writes every finished row again, not just the new ones, so it is spaced out in
        // time and not done per clip.
        if (dirty && std::chrono::steady_clock::now() - lastSave > kSaveInterval)
        {
            save();
            lastSave = std::chrono::steady_clock::now();
        }
    }
    running = false;
}

// Makes a new table from the library's text in two passes, one to count and one to fill, and swaps
// it in when complete. If stopping interrupts it, the new table is dropped and the one in use
// stays.
void LibraryAnalysis::rebuild (const std::string& compactGzip, std::uint64_t generation)
{
    const auto features = (std::size_t) AudioAnalyser::featureSize();
    std::string rootPath;
    std::string prefix;
    const auto prefixOf = [&]
    {
        // The closing slash matters: with "/lib/" as the prefix, a clip in "/library2" is not
        // taken as inside "/lib".
        prefix = rootPath.empty() || rootPath.back() == '/' ? rootPath : rootPath + '/';
        return prefix;
    };
    // The first pass counts, so that every array is made at its size once.
    std::size_t count = 0, stringBytes = 0;
    bool full = false;
    const bool whole = LibraryClips::forEachInCompactGzip (
        compactGzip,
        rootPath,
        [&] (const std::string& alcPath, std::size_t, const std::string& render, std::size_t)
        {
            if (count == 0)
                (void) prefixOf();
            const auto inside = ! prefix.empty() && alcPath.compare (0, prefix.size(), prefix) == 0;
            const auto shared = sharedLength (alcPath, render);
            // Must agree with what Table::append writes. With prefix "/lib/", the paths
            // "/lib/a/x.alc" and "/lib/a/r.wav" take 12 - 5 + 12 - 7 + 2 = 14 bytes: "a/x.alc" and
            // "r.wav", each with its closing zero.
            const auto bytes = alcPath.size() - (inside ? prefix.size() : 0) + render.size() - shared + 2;
            // The places are 32 bits: a library past 4 GB of paths (some 20 million clips)
            // is analysed up to there.
            if (full || stringBytes + bytes > std::numeric_limits<std::uint32_t>::max())
            {
                // Stays set, so a later clip with shorter paths cannot slip in. The clips kept are
                // then the first `count` of the library, which is how the second pass chooses
                // them.
                full = true;
                return;
            }
            ++count;
            stringBytes += bytes;
        });
    if (! whole)
    {
        diagLog ("[ANALYSIS] the library's compact text is not whole: no clips analysed");
        // An empty table is still made and published, so queries find no clip and progress shows a
        // total of 0.
        count = 0;
    }

    auto next = std::make_unique<Table>();
    next->generation = generation;
    next->prefix = prefixOf();
    next->strings.reserve (stringBytes);
    next->alcPathAt.reserve (count);
    next->renderShared.reserve (count);
    next->outside.reserve (count);
    next->byAlcPath.reserve (count);
    next->pathHash.reserve (count);
    next->size.reserve (count);
    next->modified.reserve (count);
    next->state.reserve (count);
    next->loudness.reserve (count);
    next->waveforms.reserve (count);
    // Rows not analysed hold zeros; their state, not their features, tells them apart.
    next->features.assign (count * features, 0);

    // Only this thread changes the table, so it reads the one in use without the lock.
    const Table* old = table.get();
    std::string ignored;
    const auto fill = [&] (const std::string& alcPath, std::size_t, const std::string& render, std::size_t)
    {
        // The pass itself is not broken off: clips past the count, or all that follow once
        // stopping is set, are just skipped.
        if (next->alcPathAt.size() >= count || stopping)
            return;
        // Taken before append(), which lengthens alcPathAt; every array gets its element i in this
        // same call.
        const auto i = next->alcPathAt.size();
        struct stat info = {};
        const bool exists = ::stat (render.c_str(), &info) == 0;
        // A missing render gets -1 for size and time. It still has a row, and matches an earlier
        // result only if it was missing then too.
        const auto size = exists ? (std::int64_t) info.st_size : -1;
        // Whole milliseconds: 12 s and 345678901 ns become 12345.
        const auto modified =
            exists ? (std::int64_t) info.st_mtim.tv_sec * 1000 + (std::int64_t) info.st_mtim.tv_nsec / 1000000 : -1;
        const auto hash = AnalysisStore::hashOfPath (render);

        next->append (alcPath, render);
        next->byAlcPath.emplace_back (AnalysisStore::hashOfPath (alcPath), (std::uint32_t) i);
        next->pathHash.push_back (hash);
        next->size.push_back (size);
        next->modified.push_back (modified);
        next->state.push_back (notAnalysed);
        next->loudness.push_back (-70.0f);
        next->waveforms.push_back ({});
        auto* into = next->features.data() + i * features;

        if (old != nullptr)
            if (const auto found = old->find (alcPath))
            {
                const auto o = *found;
                // A result is carried over only if the clip still points to the same render and
                // that file has the same size and time. Otherwise the row stays notAnalysed and is
                // done again.
                if (old->state[o] != notAnalysed && old->pathHash[o] == hash && old->size[o] == size
                    && old->modified[o] == modified)
                {
                    next->state[i] = old->state[o];
                    next->loudness[i] = old->loudness[o];
                    next->waveforms[i] = old->waveforms[o];
                    std::copy_n (old->features.data() + o * features, features, into);
                    return;
                }
            }
    };
    if (count > 0)
        (void) LibraryClips::forEachInCompactGzip (compactGzip, ignored, fill);
    if (stopping)
        return;
    // Table::find searches by halves, so this order must be in place before the table is
    // published.
    std::sort (next->byAlcPath.begin(), next->byAlcPath.end());
    // The store is read once, into the first table.
    std::optional<std::size_t> stored;
    if (! storeTaken)
    {
        stored = takeStore (*next);
        storeTaken = true;
    }
    // Leaves before anything is published or marked dirty, so a half-filled table never replaces
    // the store's contents.
    if (stopping)
        return;
    // Includes the unreadable ones, as analyseClip() does when it adds to it.
    next->done =
        (std::int64_t) std::count_if (next->state.begin(), next->state.end(), [] (auto s) { return s != notAnalysed; });

    // Clips dropped, or whose render changed, leave the store at its next write. The first
    // table made from a store that held just its clips needs no write.
    const bool changed =
        (old == nullptr ? ! stored.has_value() : old->count() != next->count() || old->done != next->done)
        || stored.value_or (0) != (std::size_t) next->done;
    // Takes the old table out of the locked block, so that freeing its arrays does not hold up
    // queries.
    std::unique_ptr<Table> previous;
    {
        const std::lock_guard<std::mutex> hold (lock);
        previous = std::exchange (table, std::move (next));
        // Requests and the cursor are row numbers of the old table and would name other clips in
        // the new one.
        requested.clear();
        cursor = 0;
    }
    previous.reset(); // freed before anyone is told of the new table
    // Waiters look their clip up again: it may now be gone, or already analysed.
    clipDone.notify_all();
    // Results still unsaved from before the swap stay due. For a first table, a store of 10
    // records of which 8 rows were filled makes `changed` true, and the next save writes those 8.
    dirty = dirty || changed;
    diagLog ("[ANALYSIS] clips of the library: " + juce::String ((juce::int64) table->count()) + ", "
             + juce::String (table->done) + " analysed already");
}

// Fills the rows whose render the store knows and gives the number of records read, or nothing if
// there is no store path or the read failed.
std::optional<std::size_t> LibraryAnalysis::takeStore (Table& next)
{
    if (storePath.empty())
        return std::nullopt;
    const auto features = (std::size_t) AudioAnalyser::featureSize();
    // The clips not analysed yet by their render's path hash: each record read finds its own.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> byHash;
    for (std::uint32_t i = 0; i < (std::uint32_t) next.count(); ++i)
        if (next.state[i] == notAnalysed)
            byHash.emplace_back (next.pathHash[i], i);
    std::sort (byHash.begin(), byHash.end());
    std::vector<std::uint32_t> taken;
    const auto read = AnalysisStore::forEachRecord (
        storePath,
        [&] (const StoredAnalysis& record)
        {
            // Several clips can use one render, so a record fills every row with its hash. Row 0
            // in the search key makes it land on the first of them.
            for (auto at = std::lower_bound (
                     byHash.begin(), byHash.end(), std::make_pair (record.pathHash, std::uint32_t (0)));
                 at != byHash.end() && at->first == record.pathHash;
                 ++at)
            {
                const auto i = at->second;
                // A row already filled keeps its first record, and a record of an older version of
                // the file is passed over.
                if (next.state[i] != notAnalysed || record.size != next.size[i] || record.modified != next.modified[i])
                    continue;
                next.state[i] = record.failed ? unreadable : analysed;
                next.loudness[i] = record.loudnessLufs;
                next.waveforms[i] = record.waveform;
                if (record.features.size() == features)
                    std::transform (record.features.begin(),
                                    record.features.end(),
                                    next.features.data() + (std::size_t) i * features,
                                    HalfFloat::toHalf);
                // Remembered so that exactly these rows can be put back if the read fails later
                // on.
                taken.push_back (i);
            }
        });
    if (! read)
    {
        // Known damaged only at its end: what was taken from it is let go.
        for (const auto i : taken)
        {
            next.state[i] = notAnalysed;
            next.loudness[i] = -70.0f;
            next.waveforms[i] = {};
            std::fill_n (next.features.data() + (std::size_t) i * features, features, std::uint16_t (0));
        }
        return std::nullopt;
    }
    diagLog ("[ANALYSIS] store read: " + juce::String ((juce::int64) *read) + " renders");
    return read;
}

// Requested clips come first, then the library's order. Requests that have been analysed
// meanwhile, for instance a clip asked for twice, are dropped here.
std::optional<std::uint32_t> LibraryAnalysis::nextClip()
{
    const std::lock_guard<std::mutex> hold (lock);
    if (table == nullptr)
        return std::nullopt;
    const auto count = table->state.size();
    while (! requested.empty())
    {
        const auto clip = requested.front();
        requested.pop_front();
        if (clip < count && table->state[clip] == notAnalysed)
            return clip;
    }
    // The cursor only moves forward: within a published table no row goes back to notAnalysed, so
    // all those behind it are done. It stays on the clip it returns until that clip has a result.
    while (cursor < count && table->state[cursor] != notAnalysed)
        ++cursor;
    if (cursor < count)
        return (std::uint32_t) cursor;
    return std::nullopt;
}

// Decodes and analyses without the lock, then publishes the row under it. Every failure, from a
// missing file to one outside the limits, ends as unreadable; only stopping leaves the clip as it
// was.
void LibraryAnalysis::analyseClip (std::uint32_t clip, AudioAnalyser& analyser)
{
    // Read without the lock: this thread is the table's only writer.
    const auto generation = table->generation;
    const std::optional<std::string> path (table->renderOf (clip));

    std::optional<ClipAnalysis> result;
    if (path)
    {
        // The formats are registered once per thread, not for each render.
        static thread_local juce::AudioFormatManager formats;
        if (formats.getNumKnownFormats() == 0)
            formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (textOf (*path))));
        // The player's limits: ten minutes, eight channels, 768 kHz.
        if (reader != nullptr && reader->lengthInSamples > 0 && reader->numChannels > 0 && reader->numChannels <= 8
            && reader->sampleRate > 0.0 && reader->sampleRate <= 768000.0
            && reader->lengthInSamples <= (juce::int64) (reader->sampleRate * 600.0))
        {
            // Fits an int: the limits above allow at most 768000 x 600 = 460,800,000 frames.
            const auto frames = (int) reader->lengthInSamples;
            juce::AudioBuffer<float> audio ((int) reader->numChannels, frames);
            bool read = true;
            for (int start = 0; start < frames && read; start += kDecodePiece)
            {
                if (stopping)
                    return; // not analysed: the next session begins here
                // The same offset serves for the buffer and the file; the last piece is just what
                // remains. A failed piece ends the loop and leaves the result empty.
                read = reader->read (&audio, start, std::min (kDecodePiece, frames - start), start, true, true);
            }
            if (read)
                result = analyser.analyse (audio, reader->sampleRate);
        }
        ++rendersAnalysed;
        if (! result)
            diagLog ("[ANALYSIS] cannot analyse " + textOf (*path));
    }
    if (stopping)
        return;

    const auto features = (std::size_t) AudioAnalyser::featureSize();
    {
        const std::lock_guard<std::mutex> hold (lock);
        // A row is completed once only, or `done` would run past the number of clips.
        if (table->generation != generation || table->state[clip] != notAnalysed)
            return;
        // Rows have a fixed width, so a result of another length cannot be stored and counts as
        // unreadable.
        if (result && result->features.size() == features)
        {
            // State and values change under one hold of the lock, so a query that sees `analysed`
            // also sees the whole row.
            table->state[clip] = analysed;
            table->loudness[clip] = result->loudnessLufs;
            table->waveforms[clip] = result->waveform;
            std::transform (result->features.begin(),
                            result->features.end(),
                            table->features.data() + clip * features,
                            HalfFloat::toHalf);
        }
        else
            table->state[clip] = unreadable;
        ++table->done;
    }
    dirty = true;
    clipDone.notify_all();
}

// Writes all finished rows, unreadable ones included. The dirty mark is cleared even without a
// store path, so the idle loop does not come back here each round.
void LibraryAnalysis::save()
{
    dirty = false;
    if (storePath.empty() || table == nullptr)
        return;
    // This thread (or the destructor, after it) is the table's only writer: no lock needed.
    const auto& t = *table;
    // The row numbers to write, in table order: the store asks for records by position, and this
    // turns a position into a row.
    std::vector<std::uint32_t> kept;
    kept.reserve ((std::size_t) t.done);
    for (std::uint32_t i = 0; i < (std::uint32_t) t.state.size(); ++i)
        if (t.state[i] != notAnalysed)
            kept.push_back (i);
    const auto features = (std::size_t) AudioAnalyser::featureSize();
    (void) AnalysisStore::write (storePath,
                                 kept.size(),
                                 [&] (std::size_t k, StoredAnalysis& record)
                                 {
                                     const auto i = kept[k];
                                     record.pathHash = t.pathHash[i];
                                     record.size = t.size[i];
                                     record.modified = t.modified[i];
                                     record.failed = t.state[i] == unreadable;
                                     record.loudnessLufs = t.loudness[i];
                                     record.waveform = t.waveforms[i];
                                     record.features.resize (features);
                                     // Widening a half to a float is exact, so nothing is lost in
                                     // this step.
                                     std::transform (t.features.data() + i * features,
                                                     t.features.data() + (i + 1) * features,
                                                     record.features.begin(),
                                                     HalfFloat::fromHalf);
                                 });
}

// Different paths can share a hash, so each row with the same hash is checked by its text.
std::optional<std::uint32_t> LibraryAnalysis::Table::find (const std::string& alcPath) const
{
    const auto hash = AnalysisStore::hashOfPath (alcPath);
    auto at = std::lower_bound (byAlcPath.begin(), byAlcPath.end(), std::make_pair (hash, std::uint32_t (0)));
    for (; at != byAlcPath.end() && at->first == hash; ++at)
        if (alcPathIs (at->second, alcPath))
            return at->second;
    return std::nullopt;
}

// Adds a clip's two paths to `strings`, each closed by a zero: the alcPath without the library's
// prefix, then the render without the part it shares with the alcPath. The prefix must be set
// before the first call.
void LibraryAnalysis::Table::append (const std::string& alcPath, const std::string& render)
{
    const bool inside = ! prefix.empty() && alcPath.compare (0, prefix.size(), prefix) == 0;
    const auto shared = sharedLength (alcPath, render);
    // Noted before the text is added, so it is where this clip's text begins.
    alcPathAt.push_back ((std::uint32_t) strings.size());
    renderShared.push_back ((std::uint16_t) shared);
    outside.push_back (inside ? 0 : 1);
    strings.append (alcPath, inside ? prefix.size() : 0, std::string::npos).push_back ('\0');
    strings.append (render, shared, std::string::npos).push_back ('\0');
}

std::string LibraryAnalysis::Table::alcPathOf (std::uint32_t clip) const
{
    return (outside[clip] != 0 ? std::string() : prefix) + keptAlcPath (clip);
}

std::string LibraryAnalysis::Table::renderOf (std::uint32_t clip) const
{
    const char* kept = keptAlcPath (clip);
    // The render's own part starts just past the alcPath's closing zero. With 7 shared bytes,
    // "/lib/a/x.alc" gives "/lib/a/", and the kept "r.wav" completes it.
    return alcPathOf (clip).substr (0, renderShared[clip]) + (kept + std::strlen (kept) + 1);
}

// Compares in place, without building the clip's full path for each candidate.
bool LibraryAnalysis::Table::alcPathIs (std::uint32_t clip, const std::string& alcPath) const
{
    const char* kept = keptAlcPath (clip);
    if (outside[clip] != 0)
        return alcPath == kept;
    // strcmp stops at the first zero byte, so a path with one inside could match by its front part
    // alone; the last test rules that out.
    return alcPath.size() >= prefix.size() && alcPath.compare (0, prefix.size(), prefix) == 0
           && std::strcmp (alcPath.c_str() + prefix.size(), kept) == 0 && alcPath.find ('\0') == std::string::npos;
}

std::size_t LibraryAnalysis::getTableBytes() const
{
    const std::lock_guard<std::mutex> hold (lock);
    if (table == nullptr)
        return 0;
    // Counts the capacity, not the size, as that is what is allocated. The sizeof does not
    // evaluate v[0], so an empty array is fine.
    const auto bytes = [] (const auto& v) { return v.capacity() * sizeof (v[0]); };
    const auto& t = *table;
    return sizeof (Table) + t.prefix.capacity() + t.strings.capacity() + bytes (t.alcPathAt) + bytes (t.renderShared)
           + bytes (t.outside) + bytes (t.byAlcPath) + bytes (t.pathHash) + bytes (t.size) + bytes (t.modified)
           + bytes (t.state) + bytes (t.loudness) + bytes (t.waveforms) + bytes (t.features);
}

LibraryAnalysis::Progress LibraryAnalysis::getProgress() const
{
    const std::lock_guard<std::mutex> hold (lock);
    Progress progress;
    if (table != nullptr)
    {
        progress.analysed = table->done;
        progress.total = (std::int64_t) table->state.size();
    }
    // Also true before the first table exists, so that 0 of 0 is not taken for a finished library.
    progress.running = running.load() || table == nullptr || progress.analysed < progress.total;
    return progress;
}

LibraryAnalysis::SimilarAnswer LibraryAnalysis::findSimilar (const std::string& alcPath, int limit)
{
    SimilarAnswer answer;
    // Must come before the lock: getProgress() takes the same mutex, which a thread cannot lock
    // twice.
    answer.progress = getProgress();
    const std::lock_guard<std::mutex> hold (lock);
    if (table == nullptr)
        return answer;
    const auto found = table->find (alcPath);
    if (! found)
        return answer;
    const auto clip = *found;
    if (table->state[clip] == notAnalysed)
    {
        // Goes to the front, so the latest request is served first. The caller gets `pending` at
        // once and has to ask again.
        requested.push_front (clip);
        wake.notify_all();
        answer.status = Status::pending;
        return answer;
    }
    if (table->state[clip] == unreadable)
    {
        answer.status = Status::unreadable;
        return answer;
    }
    answer.status = Status::answered;
    // The lock is held during the search, as it reads the table's arrays directly; the worker
    // cannot publish a row or swap the table until it ends.
    for (const auto& neighbour : SimilarIndex::nearest (table->features.data(),
                                                        table->state.data(),
                                                        table->state.size(),
                                                        AudioAnalyser::featureSize(),
                                                        clip,
                                                        limit))
        answer.elements.emplace_back (table->alcPathOf ((std::uint32_t) neighbour.row), neighbour.distance);
    return answer;
}

// False also when there is no table yet or the clip is not in it, so it does not mean that a
// result exists.
bool LibraryAnalysis::needsAnalysis (const std::string& alcPath) const
{
    const std::lock_guard<std::mutex> hold (lock);
    if (table == nullptr)
        return false;
    const auto found = table->find (alcPath);
    return found && table->state[*found] == notAnalysed;
}

// True means the clip is in the table, even if it is already analysed; nextClip() then drops the
// request.
bool LibraryAnalysis::requestFirst (const std::string& alcPath)
{
    const std::lock_guard<std::mutex> hold (lock);
    if (table == nullptr)
        return false;
    const auto found = table->find (alcPath);
    if (! found)
        return false;
    requested.push_front (*found);
    wake.notify_all();
    return true;
}

// Only waits; it does not move the clip forward, which requestFirst() does. True also for a render
// found unreadable, false on a timeout, on stopping or for a clip not in the library.
bool LibraryAnalysis::waitUntilAnalysed (const std::string& alcPath, int timeoutMilliseconds)
{
    std::unique_lock<std::mutex> hold (lock);
    const auto done = [&]
    {
        // Without a table the wait goes on, as the clip may be in the first one.
        if (stopping || table == nullptr)
            return stopping.load();
        // Looked up afresh at each wake, since a rebuild can have given the clip another row.
        const auto found = table->find (alcPath);
        return ! found || table->state[*found] != notAnalysed;
    };
    if (! clipDone.wait_for (hold, std::chrono::milliseconds (timeoutMilliseconds), done) || stopping)
        return false;
    return table != nullptr && table->find (alcPath).has_value();
}

// The caller must hold the lock, and keep it while using the row number. Unreadable clips give
// nothing.
std::optional<std::uint32_t> LibraryAnalysis::analysedClipLocked (const std::string& alcPath) const
{
    if (table == nullptr)
        return std::nullopt;
    const auto found = table->find (alcPath);
    if (! found || table->state[*found] != analysed)
        return std::nullopt;
    return found;
}

std::optional<std::array<std::uint8_t, ClipAnalysis::waveformPoints>>
    LibraryAnalysis::getWaveform (const std::string& alcPath) const
{
    const std::lock_guard<std::mutex> hold (lock);
    if (const auto clip = analysedClipLocked (alcPath))
        return table->waveforms[*clip];
    return std::nullopt;
}

// Goes by the row's state, so the -70 that fills rows without a result is not given out as a
// measurement.
std::optional<float> LibraryAnalysis::getLoudness (const std::string& alcPath) const
{
    const std::lock_guard<std::mutex> hold (lock);
    if (const auto clip = analysedClipLocked (alcPath))
        return table->loudness[*clip];
    return std::nullopt;
}

} // namespace tarvelo
