#include "library/LocalContentProvider.h"

#include "core/DiagnosticLog.h"
#include "library/CompactLibraryJson.h"
#include "library/DirectoryListing.h"
#include "library/FolderConfinement.h"
#include "library/FreedMemory.h"
#include "library/LibraryChangeCheck.h"
#include "library/LibraryJsonWriter.h"
#include "library/LibraryScanner.h"
#include "library/Utf8.h"

#include <array>
#include <cstring>
#include <new>
#include <utility>

namespace tarvelo
{

LocalContentProvider::LocalContentProvider (const std::string& rootPathToUse, const std::string& cacheFolderToUse) :
    rootPath (rootPathToUse), cacheFolder (cacheFolderToUse)
{
}

LocalContentProvider::~LocalContentProvider()
{
    closing = true;
    if (rescanThread.joinable())
        rescanThread.join();
}

void LocalContentProvider::startLoading()
{
    if (shared == nullptr)
        shared = SharedLibrary::acquire (rootPath, cacheFolder);
}

void LocalContentProvider::install (std::shared_ptr<const ScannedLibrary> newer, std::uint64_t generation)
{
    installed = std::move (newer);
    installedGeneration = generation;
    libraryJson.reset();
    compactGzip = installed->compactGzip;
    packsJson = installed->packsJson;
}

void LocalContentProvider::ensureScanned()
{
    if (installed != nullptr)
        return;

    startLoading();
    std::uint64_t generation = 0;
    auto library = shared->waitForLibrary (&generation);
    install (std::move (library), generation);
    if (std::exchange (checkWhenInstalled, false))
    {
        // The load compared the folder after the window asked (it read the index then, or
        // scanned): a second comparison would find what the first found, and the page would
        // wait for it (a few hundred milliseconds at 5,000 packs).
        if (installed->fingerprintTaken >= checkAskedAt)
            firstCheckStarted = true;
        else
            rescanIfChanged();
    }
}

bool LocalContentProvider::firstCheckRunning()
{
    if (! firstCheckPending)
        return false;
    {
        const std::lock_guard<std::mutex> lock (rescanLock);
        if (rescanRunning && finished == nullptr)
            return true;
    }
    (void) takeFinishedRescan(); // the page has not been answered yet: no "libraryChanged"
    firstCheckPending = false;
    return false;
}

void LocalContentProvider::finishFirstCheck()
{
    if (! firstCheckPending)
        return;
    {
        std::unique_lock<std::mutex> lock (rescanLock);
        rescanStep.wait (lock, [this] { return ! rescanRunning || finished != nullptr; });
    }
    (void) firstCheckRunning();
}

bool LocalContentProvider::isInstalledAndChecked()
{
    if (installed == nullptr)
    {
        if (shared == nullptr || shared->getLibraryIfReady() == nullptr)
            return false;
        ensureScanned(); // loaded: no wait
    }
    return ! firstCheckRunning();
}

bool LocalContentProvider::isCopyReady (PreparedBytes& bytes, const std::shared_ptr<const std::string>& text)
{
    // text is a member that isInstalledAndChecked() may set: read after it.
    if (! isInstalledAndChecked())
        return false;
    // The page is handed a copy of tens of megabytes, which takes about 150 ms at 1,000
    // packs: made on the copies' thread, not where the answer is given.
    if (bytes.isReady (text))
        return true;
    bytes.prepare (text);
    return false;
}

bool LocalContentProvider::isLibraryReady() { return isCopyReady (jsonBytes, compactGzip); }

std::vector<std::byte> LocalContentProvider::libraryJsonBytesOf (const std::string& gzip)
{
    return PreparedBytes::copyOf (CompactLibraryJson::toLibraryJson (CompactLibraryJson::gunzip (gzip)));
}

bool LocalContentProvider::isCompactLibraryReady()
{
    // (shared is set once a library is installed, which isCopyReady looks at first.)
    return isInstalledAndChecked() && isCopyReady (shared->getCompactBytes(), compactGzip);
}

bool LocalContentProvider::arePacksReady()
{
    if (installed != nullptr)
        return ! firstCheckRunning();
    return shared != nullptr && shared->getPacksIfReady() != nullptr;
}

bool LocalContentProvider::hasChangedSinceScan()
{
    return installed != nullptr && LibraryChangeCheck::fingerprint (rootPath) != installed->fingerprint;
}

void LocalContentProvider::startRescan()
{
    const std::lock_guard<std::mutex> lock (rescanLock);
    if (rescanRunning)
    {
        rescanQueued = true;
        return;
    }

    diagLog ("[LIBRARY] rescan started");
    startThreadLocked (nullptr, true);
}

void LocalContentProvider::rescanIfChanged()
{
    if (installed == nullptr)
    {
        // Nothing loaded yet: nothing to compare. A library still loading is compared once
        // it is in use.
        if (shared == nullptr)
            return;
        if (shared->getLibraryIfReady() == nullptr)
        {
            if (! std::exchange (checkWhenInstalled, true))
                checkAskedAt = std::chrono::steady_clock::now();
            return;
        }
        ensureScanned(); // loaded: no wait
    }
    if (! std::exchange (firstCheckStarted, true))
        firstCheckPending = true;

    // A stat of every folder the scanner reads: about 0.1 s at 1,000 packs, which the message
    // thread does not spend while a window opens.
    const std::lock_guard<std::mutex> lock (rescanLock);
    if (rescanRunning)
    {
        if (! rescanQueued)
            checkQueued = installed->fingerprint;
        return;
    }
    startThreadLocked (nullptr, false, installed->fingerprint);
}

void LocalContentProvider::startThreadLocked (std::unique_ptr<ScanResult> toFree,
                                              bool scan,
                                              std::optional<std::string> compareWith)
{
    // A thread that cleared rescanRunning has left the lock and is ending.
    if (rescanThread.joinable())
        rescanThread.join();

    // The thread publishes to the shared library: it must exist before the thread starts.
    if (scan || compareWith.has_value())
        startLoading();

    rescanRunning = true;
    rescanThread =
        std::thread ([this, toFree = std::move (toFree), scan, compareWith = std::move (compareWith)]() mutable
                     { runRescans (std::move (toFree), scan, std::move (compareWith)); });
}

void LocalContentProvider::runRescans (std::unique_ptr<ScanResult> toFree,
                                       bool scan,
                                       std::optional<std::string> compareWith)
{
    for (;;)
    {
        // A replaced library is freed here: on the message thread, freeing a large one
        // would take longer than any other step of the installation.
        if (toFree != nullptr)
        {
            toFree.reset();
            releaseFreedMemory();
        }

        const bool changed =
            ! scan && compareWith.has_value() && LibraryChangeCheck::fingerprint (rootPath) != *compareWith;
        if (compareWith.has_value())
            releaseFreedMemory(); // the check's listings, made on threads of its own
        if (changed)
        {
            diagLog ("[LIBRARY] the library folder changed since the last scan");
            diagLog ("[LIBRARY] rescan started");
            scan = true;
        }
        compareWith.reset();

        std::unique_ptr<ScanResult> result;
        if (scan)
        {
            try
            {
                result = std::make_unique<ScanResult>();
                result->library = SharedLibrary::scan (rootPath, {}, &closing);
                if (result->library == nullptr)
                    result.reset(); // stopped: this provider is being destroyed
            }
            catch (const std::bad_alloc&)
            {
                result.reset();
                diagLog ("[LIBRARY] out of memory during a rescan, the library in use stays");
            }
        }

        std::shared_ptr<const ScannedLibrary> toIndex;
        {
            const std::lock_guard<std::mutex> lock (rescanLock);
            if (result != nullptr)
            {
                // Published under the lock, so that takeFinishedRescan finds this library
                // either as this provider's finished rescan or not at all. shared is set
                // before this thread starts and never changed while it runs. A library
                // from a scan that started before the one in use is not published (0) and
                // dropped: takeFinishedRescan then takes up the newer one.
                result->generation = shared->publish (result->library);
                if (result->generation != 0)
                {
                    toIndex = result->library;
                    finished = std::move (result);
                }
                else
                    diagLog ("[LIBRARY] rescan dropped: a scan started later finished first");
            }
            toFree = std::move (retired);
            if (closing)
            {
                rescanQueued = false;
                checkQueued.reset();
            }
            // The thread ends only after the index is written: the message thread joins it.
            if (toIndex == nullptr && ! rescanQueued && ! checkQueued.has_value() && toFree == nullptr)
            {
                rescanRunning = false;
                rescanStep.notify_all();
                return;
            }
            if (toIndex != nullptr)
                rescanStep.notify_all();
            scan = std::exchange (rescanQueued, false);
            compareWith = std::exchange (checkQueued, std::nullopt);
        }
        if (toIndex != nullptr && ! closing) // a provider being destroyed leaves it to the next scan
            shared->writeIndex (*toIndex);
    }
}

bool LocalContentProvider::takeFinishedRescan()
{
    std::unique_ptr<ScanResult> result;
    bool publishedElsewhere = false;
    {
        // Under the lock: this provider's rescans publish under it too (see runRescans).
        const std::lock_guard<std::mutex> lock (rescanLock);
        result = std::move (finished);
        publishedElsewhere = result == nullptr && installed != nullptr && shared != nullptr
                             && shared->getGeneration() != installedGeneration;
    }

    if (result == nullptr)
    {
        // Another provider of the same folder published a newer library.
        if (! publishedElsewhere)
            return false;
        result = std::make_unique<ScanResult>();
        result->library = shared->waitForLibrary (&result->generation); // loaded already: no wait
    }
    else if (installed != nullptr && result->generation <= installedGeneration)
    {
        // Already in use (taken from the shared library first), or older than the library in
        // use (another provider's came after it). Freed here, which is rare.
        return false;
    }

    // A library the watcher made again for a folder whose times alone changed shares the text
    // in use: the page has nothing to fetch again.
    const bool sameText = installed != nullptr && result->library->compactGzip == installed->compactGzip;
    auto previous = std::make_unique<ScanResult>();
    previous->library = installed;
    previous->json = std::move (libraryJson); // hundreds of megabytes at 20,000 packs: freed there too
    install (result->library, result->generation);
    diagLog ("[LIBRARY] rescan installed: packs=" + juce::String ((juce::int64) installed->packCount));

    // The previous library goes to the provider's thread to be freed (when this provider
    // held the last reference to it).
    result.reset();
    const std::lock_guard<std::mutex> lock (rescanLock);
    if (! rescanRunning)
        startThreadLocked (std::move (previous), false);
    else if (retired == nullptr)
        retired = std::move (previous);
    return ! sameText; // (a second library waiting to be freed is freed here, which is rare)
}

bool LocalContentProvider::isRescanning() const
{
    const std::lock_guard<std::mutex> lock (rescanLock);
    return rescanRunning || finished != nullptr;
}

void LocalContentProvider::ensureCurrent()
{
    // A finished rescan is the newest library (the page that asks gets it at once).
    (void) takeFinishedRescan();
    ensureScanned();
    finishFirstCheck();
}

const std::string& LocalContentProvider::getLibraryJson()
{
    ensureCurrent();
    if (libraryJson == nullptr)
        libraryJson = installed->sharedLibraryJson();
    return *libraryJson;
}

std::vector<std::byte> LocalContentProvider::takeLibraryJsonBytes()
{
    ensureCurrent();
    return jsonBytes.take (compactGzip);
}

std::vector<std::byte> LocalContentProvider::takeCompactLibraryBytes()
{
    ensureCurrent();
    return shared->getCompactBytes().take (compactGzip);
}

const std::string& LocalContentProvider::getLibraryPacksJson()
{
    (void) takeFinishedRescan();
    if (installed == nullptr && shared != nullptr)
        if (auto early = shared->getPacksIfReady())
            packsJson = std::move (early);
    if (packsJson == nullptr)
        ensureScanned();
    return *packsJson;
}

std::optional<juce::WebBrowserComponent::Resource> LocalContentProvider::getCoverData (const std::string& path)
{
    if (const auto file = resolveInsideLibrary (path))
        return loadFileData (*file);
    return std::nullopt;
}

std::optional<juce::WebBrowserComponent::Resource> LocalContentProvider::getAudioFileData (const std::string& path)
{
    if (const auto file = resolveInsideLibrary (path))
        return loadFileData (*file);
    return std::nullopt;
}

std::optional<juce::File> LocalContentProvider::resolveInsideLibrary (const std::string& path) const
{
    return confineToFolder (path, rootPath, EntryKind::file);
}

std::optional<juce::WebBrowserComponent::Resource> LocalContentProvider::loadFileData (const juce::File& file)
{
    if (! file.existsAsFile())
        return std::nullopt;

    // The answer is read whole on the message thread and copied again on its way
    // to the page: a huge file would freeze or kill the host.
    const auto size = file.getSize();
    if (size > kMaxServedFileBytes)
    {
        diagLog ("[CONTENT] file too large, not served: " + file.getFullPathName() + " (" + juce::String (size)
                 + " bytes, limit " + juce::String (kMaxServedFileBytes) + ")");
        return std::nullopt;
    }

    try
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);

        juce::WebBrowserComponent::Resource resource;
        resource.data.resize (block.getSize());
        if (block.getSize() > 0)
            std::memcpy (resource.data.data(), block.getData(), block.getSize());
        resource.mimeType = getMimeType (file.getFullPathName());
        return resource;
    }
    catch (const std::bad_alloc&)
    {
        diagLog ("[CONTENT] out of memory reading " + file.getFullPathName() + ", not served");
        return std::nullopt;
    }
}

juce::String getMimeType (const juce::String& path)
{
    struct Row
    {
        const char* extension;
        const char* mimeType;
    };
    static constexpr std::array<Row, 17> table { {
        { ".html", "text/html" },
        { ".css", "text/css" },
        { ".js", "application/javascript" },
        { ".json", "application/json" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".jpg", "image/jpeg" },
        { ".jpeg", "image/jpeg" },
        { ".gif", "image/gif" },
        { ".woff", "font/woff" },
        { ".woff2", "font/woff2" },
        { ".ttf", "font/ttf" },
        { ".ico", "image/x-icon" },
        { ".webp", "image/webp" },
        { ".mp4", "video/mp4" },
        { ".ogg", "audio/ogg" },
        { ".mp3", "audio/mpeg" },
    } };

    for (const auto& row : table)
        if (path.endsWithIgnoreCase (row.extension))
            return row.mimeType;
    return "application/octet-stream";
}

} // namespace tarvelo
