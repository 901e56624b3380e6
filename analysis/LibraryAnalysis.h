#pragma once

#include "analysis/AnalysisStore.h"
#include "analysis/AudioAnalyser.h"
#include "analysis/SimilarIndex.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvelo
{

class SharedLibrary;

/**
    The analysis of a library's clips (AudioAnalyser: how each sounds, how loud it is, its
    waveform), made in the background and kept beside the library's index.

    One per library folder in the process, shared like the library itself (acquire): every
    instance on the folder uses the one analysis. A thread of its own, at the lowest priority
    there is (SCHED_IDLE on Linux), goes through the library in use one clip at a time, the
    clip's first render, and analyses what the store does not hold for that render's path,
    size and modification time; a clip the page asks about (requestFirst) goes next. When the
    library changes (a rescan, the watcher's patch) the table is made again from it: clips
    whose render is unchanged keep their analysis, changed ones are analysed again, removed
    ones dropped. The store (AnalysisStore) is written every few seconds while it works, when
    it has gone through the library, and once more when the analysis goes, so a new session
    resumes where this one stopped.

    The table lies in a few contiguous arrays (the features of every clip one after another,
    as halves), so the similar sounds of a clip are a scan of one array (SimilarIndex). It is
    made from the library's gzipped compact text a pack's line at a time, never the whole
    text at once, and the store's bytes are let go before the table is put in place.

    Reference counted: when the last user lets go the thread is told to stop; it looks
    between the pieces of a render it decodes and between clips, so it ends within a few
    milliseconds. The rest (the last store write, the freeing) runs on the disposal thread.

    Threads: every public member may be called from any thread but the audio thread; the
    table is guarded by lock, which the analysis thread holds only to read a clip's render
    and to put a result or a new table in place, never while it decodes or scans the folder.
*/
class LibraryAnalysis
{
public:
    /** The analysis of rootPath's library (SharedLibrary::acquire with the same folders), its
        store in cacheFolder (none kept when empty). Its thread has started when this returns. */
    static std::shared_ptr<LibraryAnalysis> acquire (const std::string& rootPath, const std::string& cacheFolder);

    ~LibraryAnalysis();

    struct Progress
    {
        std::int64_t analysed = 0; ///< clips of the current library analysed (or found unreadable)
        std::int64_t total = 0; ///< clips of the current library that have a render
        bool running = false; ///< the thread has clips left to analyse
    };
    Progress getProgress() const;

    enum class Status
    {
        answered, ///< elements holds the nearest clips
        unknown, ///< no clip of the library in use has this path
        pending, ///< the clip is not analysed yet; it is analysed next (see requestFirst)
        unreadable ///< the clip's render could not be read
    };

    struct SimilarAnswer
    {
        Status status = Status::unknown;
        std::vector<std::pair<std::string, float>> elements; ///< alcPath and distance, nearest first
        Progress progress;
    };

    /** The `limit` clips nearest to alcPath's, nearest first, itself left out. A clip not
        analysed yet is put first in the thread's queue and the status says pending. */
    SimilarAnswer findSimilar (const std::string& alcPath, int limit);

    /** The waveform of an analysed clip. */
    std::optional<std::array<std::uint8_t, ClipAnalysis::waveformPoints>>
        getWaveform (const std::string& alcPath) const;

    /** The loudness of an analysed clip (EBU R128 integrated, LUFS). */
    std::optional<float> getLoudness (const std::string& alcPath) const;

    /** Whether alcPath names a clip of the library in use that is not analysed yet. */
    bool needsAnalysis (const std::string& alcPath) const;

    /** Puts a clip first in the thread's queue; false for a path the library does not have. */
    bool requestFirst (const std::string& alcPath);

    /** Counts the analysis threads of the process that are running, for tests. */
    static int getRunningThreads();

    /** The number of renders analysed (decoded) by the process, for tests. */
    static std::int64_t getRendersAnalysed();

    /** The bytes the table of the library in use takes (its arrays' capacities), for the
        memory figures. */
    std::size_t getTableBytes() const;

    /** The store's path (empty when none is kept). */
    const std::string& getStorePath() const { return storePath; }

    /** Waits (up to timeout) until alcPath's clip is analysed or found unreadable; false for
        an unknown path, at the timeout or when the analysis stops. For callers that cannot
        be answered later (the development server); never on the message thread. */
    bool waitUntilAnalysed (const std::string& alcPath, int timeoutMilliseconds);

private:
    LibraryAnalysis (std::shared_ptr<SharedLibrary> library, std::string storePath);

    /** Everything known about the clips of one library, in the library's order. */
    struct Table
    {
        std::uint64_t generation = 0;
        // Each clip's "alcPath" and first render's path, decoded: the library keeps only its
        // gzipped text, so the table keeps the few strings it needs rather than the whole
        // text. Per clip, each ended by a NUL (no path holds one): its alcPath without prefix
        // (whole when outside is 1), then the render's path after the renderShared bytes it
        // begins with of the alcPath (the pack's folder, mostly).
        std::string prefix; // the library's folder and a slash: every path inside begins so
        std::string strings;
        std::vector<std::uint32_t> alcPathAt; // where each clip's are in strings
        std::vector<std::uint16_t> renderShared;
        std::vector<std::uint8_t> outside;
        // Each clip's alcPath hash and index, sorted: a lookup decodes the few of that hash.
        std::vector<std::pair<std::uint64_t, std::uint32_t>> byAlcPath;
        std::vector<std::uint64_t> pathHash;
        std::vector<std::int64_t> size, modified;
        std::vector<std::uint8_t> state; // 0 not analysed, 1 analysed, 2 unreadable
        std::vector<float> loudness;
        std::vector<std::array<std::uint8_t, ClipAnalysis::waveformPoints>> waveforms;
        std::vector<std::uint16_t> features; // featureSize() halves (HalfFloat) per clip, one clip after another
        std::int64_t done = 0;

        std::size_t count() const { return state.size(); }
        std::optional<std::uint32_t> find (const std::string& alcPath) const;
        std::string alcPathOf (std::uint32_t clip) const;
        std::string renderOf (std::uint32_t clip) const;
        bool alcPathIs (std::uint32_t clip, const std::string& alcPath) const;
        // The clip's alcPath as kept, and its render's rest.
        const char* keptAlcPath (std::uint32_t clip) const { return strings.c_str() + alcPathAt[clip]; }
        void append (const std::string& alcPath, const std::string& render);
    };

    void run();
    void rebuild (const std::string& compactGzip, std::uint64_t generation);
    // The store's records into the clips of next not analysed yet; the records read, or
    // nothing when the store was not used.
    std::optional<std::size_t> takeStore (Table& next);
    std::optional<std::uint32_t> nextClip();
    void analyseClip (std::uint32_t clip, AudioAnalyser& analyser);
    void save();
    bool waitFor (int milliseconds);
    // The clip of alcPath when it is analysed; lock held.
    std::optional<std::uint32_t> analysedClipLocked (const std::string& alcPath) const;

    const std::shared_ptr<SharedLibrary> library;
    const std::string storePath;

    mutable std::mutex lock;
    std::condition_variable wake; // a request, or the end (lock)
    std::condition_variable clipDone; // a clip analysed, a new table, or the end (lock)
    std::unique_ptr<Table> table; // guarded by lock
    std::deque<std::uint32_t> requested; // guarded by lock
    std::size_t cursor = 0; // the next clip in order to look at (the thread's)
    bool dirty = false; // results not in the store yet (the thread's)
    bool storeTaken = false; // the store was read into the first table (the thread's)
    std::atomic<bool> stopping { false };
    std::atomic<bool> running { false };
    std::thread worker;

    LibraryAnalysis (const LibraryAnalysis&) = delete;
    LibraryAnalysis& operator= (const LibraryAnalysis&) = delete;
};

} // namespace tarvelo
