#pragma once

#include "plugin/PreparedLoopCache.h"
#include "preview/LoopExporter.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvelo
{

/**
    Gets the files of a drag ready before the drag starts, because a web page
    must fill its drag data the moment the drag begins: the clips' own files,
    or their loops as audio (LoopExporter). Answers the files' paths and their
    percent-encoded "file://" URIs, and remembers every file it answered, so
    that a later drag of it is accepted.

    A loop is written into the prepared-loop cache (PreparedLoopCache), since
    most selections are never dragged; the answer names its place in the audio
    folder ("Drag Audio"), where fileForDrag() puts it when a drag of it
    starts. An element whose loop cannot be made is answered with the reason,
    and the request with no files: a drag never carries another file instead.

    Threads: constructed, used and destroyed on the message thread; the WAV
    files are written on the process's one export thread, one export at a time,
    at the lowest priority and giving way to a preview's stretch, and the answer
    comes back on the message thread (never after the preparer is gone). Each
    request makes every earlier one stale: a stale export, queued or running,
    stops between two chunks and answers no files. generation (shared with the
    jobs, which may outlive a wait) counts them.
*/
class DragPreparer
{
public:
    /** The file that a page path names, if it may be dragged (lies in the library). */
    using Confine = std::function<std::optional<juce::File> (const juce::String&)>;
    using Done = std::function<void (juce::var)>;

    DragPreparer (Confine libraryFile,
                  juce::File audioFolder,
                  juce::File cacheFolder = PreparedLoopCache::defaultFolder(),
                  std::int64_t cacheLimitBytes = PreparedLoopCache::kDefaultLimitMegabytes * 1024 * 1024);

    /** Makes its queued and running exports stale; waits for none of them. */
    ~DragPreparer();

    /** Prepares a request { elements: [{ alcPath, renders?, semitones?, key? }], as: "clip" |
        "audio" } for a drag into a project (fit: its tempo and rate, and whether loops keep
        their key) and calls done with { files, uris, pageDrag }: one entry per element
        that lies in the library (its clip file, or for "audio" its loop's WAV, fitted to
        the project, moved by the element's semitones and named with its key; a clip
        without renders gives its clip file), and "fit" (LoopExporter::fitText of fit).
        When a loop cannot be made, the lists are empty and "errors" holds
        [{ alcPath, reason }]. Anything odd in the request gives a log line and empty
        lists. */
    void prepare (const juce::var& request, const LoopExporter::Fit& fit, Done done);

    /** The file of a drag, ready to be read: a library file, or a file this preparer
        answered (a loop is put into the audio folder now). Nothing, with whyNot set,
        for any other path or a loop that can no longer be placed. */
    [[nodiscard]] std::optional<juce::File> fileForDrag (const juce::String& path, juce::String& whyNot);

    /** "<music folder>/Tarvelo/Drag Audio". */
    [[nodiscard]] static juce::File defaultAudioFolder();

    /** The "file://" URI of an absolute path: every byte but unreserved ones and "/"
        percent-encoded (RFC 3986, RFC 8089). */
    [[nodiscard]] static juce::String fileUri (const juce::String& absolutePath);

    /** True where the page's own drag carries the files (Linux: the web view's
        process holds the pointer, so only it can start the system's drag). */
    [[nodiscard]] static constexpr bool pageDrags() noexcept
    {
#if JUCE_LINUX || JUCE_BSD
        return true;
#else
        return false;
#endif
    }

private:
    struct Item
    {
        juce::File clip;
        std::map<int, std::string> renders;
        int semitones = 0;
        juce::String keyName;
    };

    struct Prepared
    {
        juce::String file; // what the drag carries
        juce::File loop; // the cached loop to put there first; none for a library file
    };

    // The folder, relative to the audio and cache folders, of a clip's loops: its pack and
    // the folders inside the pack's "_alc" folder; empty for a clip outside a pack.
    static juce::String exportFolderOf (const juce::File& clip);
    juce::var answer (const std::vector<Prepared>& files, const juce::String& fit, const juce::var& errors = {});

    Confine libraryFile;
    juce::File audioFolder;
    PreparedLoopCache cache;
    std::map<juce::String, juce::File> answered; // a file answered, and its cached loop
    std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>> (0);
    // The process's export thread, made at the first audio drag.
    static juce::ThreadPool& exportThread();

    JUCE_DECLARE_WEAK_REFERENCEABLE (DragPreparer)
    JUCE_DECLARE_NON_COPYABLE (DragPreparer)
};

} // namespace tarvelo
