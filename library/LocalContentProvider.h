#pragma once

#include "library/ContentProvider.h"
#include "library/Library.h"
#include "library/PreparedBytes.h"
#include "library/SharedLibrary.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tarvelo
{

/**
    The content provider over a library folder on the local disk.

    The library itself is a SharedLibrary: one per folder in the process, shared by every
    provider of that folder, loaded on a thread of its own from the index file or by a scan.
    startLoading() asks for it (the processor does so when it is made); otherwise the first
    request for the library does, and waits for it. isLibraryReady() and arePacksReady()
    tell whether a request would wait, so that the page's routes can answer later instead.
    The provider keeps the library it uses and answers every later request from it. The
    first window's change check (rescanIfChanged) compares the folder with the loaded library
    before the page is answered, so a pack added after the processor was made is shown (unless
    the load itself compared the folder after the window asked).

    Later scans (startRescan), and the check whether the folder changed (rescanIfChanged),
    run on a thread of the provider's own; the result is published to the shared library
    for the other providers and installed by takeFinishedRescan() on the message thread,
    which also takes up a library another provider published, so the host's window never
    waits for one. Cover and audio requests do not depend on the scan: they read the file
    they name, provided it lies inside the library folder (confineToFolder).

    Threads: the members are the message thread's. The rescan thread works on its own
    result and hands it over in finished, under rescanLock (held for a pointer move);
    rescanQueued is guarded by it too. The library a rescan replaces goes back to that
    thread (retired) to be freed there. A rescan's library that started before the one in
    use (another provider's, published meanwhile) is dropped: the newest scan wins.
    The destructor stops a running rescan (closing, looked at between pack folders) and
    waits for it to end. Nothing here is for the audio thread.
*/
class LocalContentProvider : public ContentProvider
{
public:
    /** Stores the root and the cache folder of the index file (none when empty); reads
        nothing from disk and writes no log line. */
    explicit LocalContentProvider (const std::string& rootPath, const std::string& cacheFolder = {});

    /** Takes the folder's shared library, which starts loading (index or scan) away from
        the message thread if nobody in the process has it yet. Returns at once. */
    void startLoading();

    /** Waits for the library on first use; the library JSON, made from the kept compact form
        on first use and then kept until another library is installed (the page's routes do not
        use it: tests and benchmarks do). */
    const std::string& getLibraryJson() override;

    /** The library JSON made from the compact form ahead of time when the route was found not
        ready (see PreparedBytes), or made now. Not kept once handed out: the page reads the
        compact form, and at 5,000 packs the JSON is 187 MB. */
    std::vector<std::byte> takeLibraryJsonBytes() override;
    /** The same for the compact form in gzip's format, kept with the library. */
    std::vector<std::byte> takeCompactLibraryBytes() override;
    bool isCompactLibraryReady() override;

    /** The packs' summary kept with the JSON; before the JSON is ready, the shared
        library's summary when it has one, else it waits for the library. */
    const std::string& getLibraryPacksJson() override;

    /** True when the library is loaded and a copy of its JSON for the page is ready; else
        installs a loaded library and starts that copy. Never waits. */
    bool isLibraryReady() override;
    bool arePacksReady() override;

    /** The file's bytes and MIME type when path names a regular file inside the
        library folder; nothing otherwise (missing, a folder, or outside). Never scans. */
    std::optional<juce::WebBrowserComponent::Resource> getCoverData (const std::string& path) override;

    /** The same as getCoverData, for the audio route. */
    std::optional<juce::WebBrowserComponent::Resource> getAudioFileData (const std::string& path) override;

    /** The root given at construction, unchanged. */
    std::string getRootPath() const override { return rootPath; }

    ~LocalContentProvider() override;

    bool hasChangedSinceScan() override;
    void startRescan() override;
    void rescanIfChanged() override;
    bool takeFinishedRescan() override;

    /** True while a rescan runs or waits to be installed. Message thread. */
    bool isRescanning() const;

    /** Installs the shared library if this has not happened yet, waiting for its load. */
    void ensureScanned();

    /** The largest file served whole to the page (32 MiB). */
    static constexpr juce::int64 kMaxServedFileBytes = 32 * 1024 * 1024;

    /** Reads a whole file into a resource with the MIME type of its extension; nothing
        (with a log line) when the file does not exist as a file, is larger than
        kMaxServedFileBytes or does not fit in memory. An unreadable file gives empty data. */
    static std::optional<juce::WebBrowserComponent::Resource> loadFileData (const juce::File& file);

    /** confineToFolder (path, rootPath): a regular file the library names. */
    std::optional<juce::File> resolveInsideLibrary (const std::string& path) const;

private:
    struct ScanResult
    {
        std::shared_ptr<const ScannedLibrary> library;
        std::shared_ptr<const std::string> json; // getLibraryJson's text of a replaced library
        std::uint64_t generation = 0; // the shared library's, once published
    };

    // A finished rescan taken up, the library loaded, and the first window's check done.
    void ensureCurrent();

    void install (std::shared_ptr<const ScannedLibrary> newer, std::uint64_t generation);
    // The library loaded when the processor was made may be older than the window that asks
    // for it: the first window's change check is finished before the page is answered.
    bool firstCheckRunning();
    // Installed (from a loaded library, without waiting) and past the first window's check.
    bool isInstalledAndChecked();
    // isInstalledAndChecked() and a copy of text ready in bytes; else the copy is started.
    bool isCopyReady (PreparedBytes& bytes, const std::shared_ptr<const std::string>& text);
    void finishFirstCheck();
    // The thread's work: free a replaced library, compare the folder with a fingerprint
    // (compareWith, when set) and scan when it differs, or scan.
    void startThreadLocked (std::unique_ptr<ScanResult> toFree, bool scan, std::optional<std::string> compareWith = {});
    void runRescans (std::unique_ptr<ScanResult> toFree, bool scan, std::optional<std::string> compareWith);

    static std::vector<std::byte> libraryJsonBytesOf (const std::string& compactGzip);

    const std::string rootPath, cacheFolder;
    std::shared_ptr<SharedLibrary> shared; // set by startLoading, then never changed
    std::shared_ptr<const ScannedLibrary> installed; // the library in use
    std::uint64_t installedGeneration = 0;
    bool checkWhenInstalled = false; // a window opened while the library was loading
    std::chrono::steady_clock::time_point checkAskedAt {}; // when it did
    bool firstCheckStarted = false; // a window's change check has run since the load
    bool firstCheckPending = false; // and its outcome has not been taken yet
    std::condition_variable rescanStep; // a rescan finished or the thread ends (rescanLock)
    std::shared_ptr<const std::string> libraryJson; // getLibraryJson's, made when first asked
    std::shared_ptr<const std::string> packsJson; // installed's, or the shared library's before it
    PreparedBytes jsonBytes { libraryJsonBytesOf, false }; // of compactGzip
    std::shared_ptr<const std::string> compactGzip; // installed->compactGzip

    mutable std::mutex rescanLock;
    std::atomic<bool> closing { false }; // set by the destructor: a rescan stops
    std::thread rescanThread;
    bool rescanRunning = false; // the thread is working (guarded by rescanLock)
    bool rescanQueued = false; // another rescan was asked for meanwhile (guarded by rescanLock)
    std::optional<std::string> checkQueued; // a check asked for meanwhile, against this (rescanLock)
    std::unique_ptr<ScanResult> finished; // guarded by rescanLock
    std::unique_ptr<ScanResult> retired; // a replaced library for the thread to free (rescanLock)

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LocalContentProvider)
};

/** The MIME type of a file by its extension, compared without regard to case;
    "application/octet-stream" for anything not in the table. */
juce::String getMimeType (const juce::String& path);

} // namespace tarvelo
