/*
 * Turns the clips selected on the page into files that a drag can carry: the clip files
 * themselves, or loops exported as audio. A request is checked on the message thread, then
 * answered at once for clips, or handed as a job to the one export thread, whose result comes back
 * through answers. The reply also records each path it gave out, with the cached loop behind it,
 * and a later drag looks the path up there to put the loop into place. A shared generation counter
 * ties this together: a new request or the window's closing raises it, and work begun under an
 * older number stops.
 */
#include "plugin/DragPreparer.h"

#include "core/BelowHostPriority.h"
#include "core/DiagnosticLog.h"
#include "preview/LoopStretcher.h"

#include <mutex>

namespace tarvelo
{

DragPreparer::DragPreparer (Confine confine, juce::File folder, juce::File cacheFolder, std::int64_t cacheLimitBytes) :
    libraryFile (std::move (confine)),
    audioFolder (std::move (folder)),
    cache (std::move (cacheFolder), cacheLimitBytes)
{
}

DragPreparer::~DragPreparer()
{
    // Every export of this window is stale now: the one running stops between two of its
    // pieces, on the process's export thread, and the window closes without waiting for it.
    ++*generation;
    answers.close();
}

// The pool is static, so all windows of the process share its single thread, and their exports run
// one after another.
juce::ThreadPool& DragPreparer::exportThread()
{
    // Below the preview's stretch (Priority::low): a loop for a drag that may never come waits.
    static juce::ThreadPool pool (juce::ThreadPoolOptions {}
                                      .withNumberOfThreads (1)
                                      .withThreadName ("Drag export")
                                      .withDesiredThreadPriority (juce::Thread::Priority::background));
    return pool;
}

juce::File DragPreparer::defaultAudioFolder()
{
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("Tarvelo/Drag Audio");
}

juce::String DragPreparer::fileUri (const juce::String& absolutePath)
{
    static const char* const hex = "0123456789ABCDEF";
    juce::String uri ("file://");
    const auto utf8 = absolutePath.toUTF8();
    for (auto* p = utf8.getAddress(); *p != 0; ++p)
    {
        // Unsigned, because a plain char may be negative for bytes from 0x80 up, and c >> 4 would
        // then index before the start of hex.
        const auto c = (unsigned char) *p;
        if (juce::CharacterFunctions::isLetterOrDigit ((char) c) && c < 0x80)
            uri << (char) c;
        else if (c == '/' || c == '-' || c == '.' || c == '_' || c == '~')
            uri << (char) c;
        else
            uri << '%' << hex[c >> 4] << hex[c & 15];
    }
    return uri;
}

// Climbs from the clip's folder to the nearest one ending in "_alc".
// "/Lib/Drums/Drums_alc/Kicks/Deep/a.alc" gives "Drums/Kicks/Deep", and a clip directly in
// "Drums_alc" gives "Drums".
juce::String DragPreparer::exportFolderOf (const juce::File& clip)
{
    // A clip lies in "<pack>/<pack>_alc/<folders...>/<clip>" (see LibraryScanner). Its loops
    // go to "<pack>/<folders...>", so that clips of one name in two folders of a pack
    // never share a file.
    for (auto folder = clip.getParentDirectory(); ! folder.isRoot(); folder = folder.getParentDirectory())
        if (folder.getFileName().endsWith ("_alc"))
        {
            const auto pack = folder.getParentDirectory().getFileName();
            const auto inside = clip.getParentDirectory().getRelativePathFrom (folder);
            return inside == "." ? pack : pack + "/" + inside;
        }
    // No such folder up to the root: the export then uses the cache and audio folders themselves,
    // without a subfolder.
    return {};
}

juce::var DragPreparer::answer (const std::vector<Prepared>& files, const juce::String& fit, const juce::var& errors)
{
    juce::Array<juce::var> paths, uris;
    for (const auto& prepared : files)
    {
        // An empty loop marks a path that is already a real file; any other is the cached loop
        // that fileForDrag must place there first. Entries of earlier answers are kept here, so
        // their paths can still be dragged.
        answered[prepared.file] = prepared.loop;
        paths.add (prepared.file);
        uris.add (fileUri (prepared.file));
    }
    auto* result = new juce::DynamicObject();
    result->setProperty ("files", paths);
    result->setProperty ("uris", uris);
    result->setProperty ("pageDrag", pageDrags());
    result->setProperty ("fit", fit);
    // size() is 0 for a var that holds no array too, so the property appears only when some loop
    // failed.
    if (errors.size() > 0)
        result->setProperty ("errors", errors);
    return juce::var (result);
}

void DragPreparer::prepare (const juce::var& request, const LoopExporter::Fit& fit, Done done)
{
    // Every request makes the ones before it stale: the selection has moved on.
    const auto mine = ++*generation;

    const auto* elements = request.getProperty ("elements", {}).getArray();
    const auto as = request.getProperty ("as", "clip").toString();
    if (elements == nullptr || (as != "clip" && as != "audio"))
    {
        diagLog ("[DRAG] prepare ignored, expected { elements: [...], as: \"clip\" | \"audio\" }");
        // A malformed request still gets its answer, with no files, and has already made the
        // earlier ones stale.
        done (answer ({}, LoopExporter::fitText (fit)));
        return;
    }

    // Paths are checked here, on the message thread, where the library's folder is known.
    std::vector<Item> items;
    for (const auto& element : *elements)
    {
        const auto path = element.getProperty ("alcPath", {});
        const auto clip = path.isString() ? libraryFile (path.toString()) : std::nullopt;
        if (! clip || ! clip->existsAsFile())
        {
            diagLog ("[DRAG] file not found: " + path.toString());
            continue;
        }

        Item item { *clip, {}, 0, {} };
        // Fractions are cut off and the range is held: 2.7 becomes 2, 9 becomes 6. A value that is
        // not a number leaves 0.
        if (const auto semitones = element.getProperty ("semitones", 0); semitones.isInt() || semitones.isDouble())
            item.semitones = juce::jlimit (-6, 6, (int) semitones);
        if (const auto key = element.getProperty ("key", {}); key.isString())
            item.keyName = key.toString().substring (0, 16);
        // Property names become integer keys, "120" giving 120. Paths that libraryFile refuses are
        // left out, and a clip left with no render at all is later given as its clip file.
        if (auto* renders = element.getProperty ("renders", {}).getDynamicObject(); renders != nullptr && as == "audio")
            for (const auto& property : renders->getProperties())
                if (property.value.isString() && libraryFile (property.value.toString()))
                    item.renders[property.name.toString().getIntValue()] = property.value.toString().toStdString();
        items.push_back (std::move (item));
    }

    const auto fitText = LoopExporter::fitText (fit);
    // Nothing needs exporting here, so done is called before prepare returns and the export thread
    // is not involved.
    if (as == "clip" || items.empty())
    {
        std::vector<Prepared> files;
        juce::StringArray names;
        for (const auto& item : items)
        {
            files.push_back ({ item.clip.getFullPathName(), {} });
            names.add (item.clip.getFullPathName());
        }
        diagLog ("[DRAG] prepared as clip: " + names.joinIntoString (", "));
        done (answer (files, fitText));
        return;
    }

    // The job may outlive the window, so it works on its own copies and shares the counter; self
    // is looked at only in the posted answer, not on the export thread.
    juce::WeakReference<DragPreparer> self (this);
    exportThread().addJob (
        [self,
         items = std::move (items),
         fit,
         fitText,
         audio = audioFolder,
         cache = cache,
         done = std::move (done),
         generation = generation,
         mine,
         answers = answers]() mutable
        {
            static std::once_flag tidied;
            std::call_once (tidied,
                            [&]
                            {
                                runBelowTheHost();
                                // What exports of crashed processes left behind.
                                LoopExporter::removeStaleTemporaries (cache.getFolder());
                                LoopExporter::removeStaleTemporaries (audio);
                            });

            const auto stale = [&generation, mine] { return generation->load() != mine; };
            // Between its chunks an export waits while a preview is being made in key: what
            // the producer hears comes first.
            const auto staleOrWaiting = [&stale]
            {
                // Staleness is tested inside the wait as well, or an outdated job would hold the
                // only export thread until the preview ended.
                while (LoopStretcher::previewUnderWay() && ! stale())
                    juce::Thread::sleep (5);
                return stale();
            };
            std::vector<Prepared> files;
            juce::StringArray names;
            juce::Array<juce::var> errors;
            for (const auto& item : items)
            {
                if (stale())
                    break;
                const auto sub = exportFolderOf (item.clip);
                // Semitones and key belong to each clip, so they are set on a copy and do not leak
                // into the next clip's fit.
                auto itemFit = fit;
                itemFit.semitones = item.semitones;
                itemFit.keyName = item.keyName;
                const auto name = item.clip.getFileNameWithoutExtension();
                if (item.renders.empty())
                {
                    // A clip without renders has no loop: its clip file is what it has.
                    files.push_back ({ item.clip.getFullPathName(), {} });
                    names.add (item.clip.getFullPathName());
                    continue;
                }
                juce::String whyNot;
                const auto into = sub.isEmpty() ? cache.getFolder() : cache.getFolder().getChildFile (sub);
                const auto wav =
                    LoopExporter::exportFitted (item.renders, itemFit, into, name, staleOrWaiting, &whyNot);
                if (! wav)
                {
                    // An export also returns nothing when it was stopped as stale, which is no
                    // failure to report.
                    if (! stale())
                    {
                        diagLog ("[DRAG] no audio for " + item.clip.getFullPathName() + ": " + whyNot);
                        auto* error = new juce::DynamicObject();
                        error->setProperty ("alcPath", item.clip.getFullPathName());
                        error->setProperty ("reason", whyNot);
                        errors.add (juce::var (error));
                    }
                    // The remaining clips are still tried, so that errors names each one that
                    // fails.
                    continue;
                }
                PreparedLoopCache::used (*wav);
                cache.trim (*wav);
                // This is only the path the loop will have: the audio stays in the cache until
                // fileForDrag places it, so a loop that is never dragged does not reach the audio
                // folder.
                const auto target =
                    (sub.isEmpty() ? audio : audio.getChildFile (sub)).getChildFile (wav->getFileName());
                files.push_back ({ target.getFullPathName(), *wav });
                names.add (target.getFullPathName());
            }
            if (stale())
            {
                // A newer request (or the window's closing) made this one stale: no files,
                // so the page asks again should it still want them.
                diagLog ("[DRAG] audio export dropped, a newer request came");
                files.clear();
                errors.clear();
            }
            else if (! errors.isEmpty())
                files.clear(); // a drag carries all it was asked for, or nothing
            else
                diagLog ("[DRAG] prepared as audio: " + names.joinIntoString (", "));

            // A stale job posts too, with empty lists, so done is still called; it is skipped only
            // when the preparer is gone.
            answers.post (
                [self, files = std::move (files), fitText, errors = juce::var (errors), done = std::move (done)]
                {
                    if (auto* preparer = self.get())
                        done (preparer->answer (files, fitText, errors));
                });
        });
}

// Paths given out by answer are looked up first, since a prepared loop may not exist at its path
// yet; others must pass libraryFile. On failure whyNot holds the reason.
std::optional<juce::File> DragPreparer::fileForDrag (const juce::String& path, juce::String& whyNot)
{
    if (const auto found = answered.find (path); found != answered.end())
    {
        const juce::File file (path);
        // The empty-loop test comes first, so place is not called for a clip file, which is
        // returned as it stands.
        if (found->second == juce::File() || PreparedLoopCache::place (found->second, file, whyNot))
            return file;
        diagLog ("[DRAG] cannot put the loop into place: " + whyNot);
        answered.erase (found); // the page asks again
        return std::nullopt;
    }
    if (auto file = libraryFile (path))
        return file;
    whyNot = "not a file of the library: " + path;
    return std::nullopt;
}

} // namespace tarvelo
