#include "library/LocalContentProvider.h"

#include "core/DiagnosticLog.h"
#include "library/DirectoryListing.h"
#include "library/FolderConfinement.h"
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

namespace
{
} // namespace

LocalContentProvider::LocalContentProvider (const std::string& rootPathToUse) : rootPath (rootPathToUse) {}

LocalContentProvider::~LocalContentProvider()
{
    if (rescanThread.joinable())
        rescanThread.join();
}

std::unique_ptr<LocalContentProvider::ScanResult> LocalContentProvider::scanFolder (const std::string& rootPath,
                                                                                    bool withBytes)
{
    auto result = std::make_unique<ScanResult>();
    // Taken first: a change during the scan makes the next check see a difference.
    result->fingerprint = LibraryChangeCheck::fingerprint (rootPath);

    diagLog ("SCAN_START rootPath=" + fromStd (rootPath));

    const auto rootText = fromStd (rootPath);
    const auto root =
        isWellFormedUtf8 (rootPath) && juce::File::isAbsolutePath (rootText) ? juce::File (rootText) : juce::File();
    const bool rootExists = root.isDirectory();
    diagLog (juce::String ("SCAN_ROOT_EXISTS=") + (rootExists ? "YES" : "NO"));

    if (rootExists)
    {
        std::int32_t dirs = 0, files = 0;
        for (const auto& entry :
             DirectoryListing::list (root.getFullPathName().toStdString(), DirectoryListing::Kind::foldersAndFiles))
            ++(entry.isFolder ? dirs : files);

        diagLog ("SCAN_ROOT_CONTENTS dirs=" + juce::String (dirs) + " files=" + juce::String (files));
    }

    LibraryScanner scanner;
    result->library = scanner.scan (rootPath);
    auto json = std::make_shared<const std::string> (LibraryScanner::toJson (result->library));
    result->packsJson = LibraryJsonWriter::writePacks (result->library);
    if (withBytes)
        result->jsonBytes = PreparedBytes::copyOf (*json);
    result->json = std::move (json);

    diagLog ("SCAN_COMPLETE packs=" + juce::String ((juce::int64) result->library.packs.size())
             + " jsonSize=" + juce::String ((juce::int64) result->json->size()));
    return result;
}

void LocalContentProvider::ensureScanned()
{
    if (scanned)
        return;

    auto result = scanFolder (rootPath, false);
    library = std::move (result->library);
    libraryJson = std::move (result->json);
    packsJson = std::move (result->packsJson);
    scannedFingerprint = std::move (result->fingerprint);
    scanned = true;
}

bool LocalContentProvider::hasChangedSinceScan()
{
    return scanned && LibraryChangeCheck::fingerprint (rootPath) != scannedFingerprint;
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
    if (! scanned)
        return;

    // A stat of every entry of the library folder: about 26 ms at 1,000 packs, which the
    // message thread no longer spends while a window opens.
    const std::lock_guard<std::mutex> lock (rescanLock);
    if (rescanRunning)
    {
        if (! rescanQueued)
            checkQueued = scannedFingerprint;
        return;
    }
    startThreadLocked (nullptr, false, scannedFingerprint);
}

void LocalContentProvider::startThreadLocked (std::unique_ptr<ScanResult> toFree,
                                              bool scan,
                                              std::optional<std::string> compareWith)
{
    // A thread that cleared rescanRunning has left the lock and is ending.
    if (rescanThread.joinable())
        rescanThread.join();

    rescanRunning = true;
    rescanThread = std::thread ([this, toFree = std::move (toFree), scan, compareWith = std::move (compareWith)]() mutable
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
        toFree.reset();

        if (! scan && compareWith.has_value() && LibraryChangeCheck::fingerprint (rootPath) != *compareWith)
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
                result = scanFolder (rootPath, true);
            }
            catch (const std::bad_alloc&)
            {
                diagLog ("[LIBRARY] out of memory during a rescan, the library in use stays");
            }
        }

        const std::lock_guard<std::mutex> lock (rescanLock);
        if (result != nullptr)
            finished = std::move (result);
        toFree = std::move (retired);
        if (! rescanQueued && ! checkQueued.has_value() && toFree == nullptr)
        {
            rescanRunning = false;
            return;
        }
        scan = std::exchange (rescanQueued, false);
        compareWith = std::exchange (checkQueued, std::nullopt);
    }
}

bool LocalContentProvider::takeFinishedRescan()
{
    std::unique_ptr<ScanResult> result;
    {
        const std::lock_guard<std::mutex> lock (rescanLock);
        result = std::move (finished);
    }
    if (result == nullptr)
        return false;

    std::swap (library, result->library);
    std::swap (libraryJson, result->json);
    std::swap (packsJson, result->packsJson);
    // The scan's thread made the first copy the page will be handed.
    jsonBytes.adopt (libraryJson, std::move (result->jsonBytes));
    scannedFingerprint = std::move (result->fingerprint);
    scanned = true;
    diagLog ("[LIBRARY] rescan installed: packs=" + juce::String ((juce::int64) library.packs.size()));

    // The previous library goes to the provider's thread to be freed.
    const std::lock_guard<std::mutex> lock (rescanLock);
    if (! rescanRunning)
        startThreadLocked (std::move (result), false);
    else if (retired == nullptr)
        retired = std::move (result);
    return true; // (a second library waiting to be freed is freed here, which is rare)
}

bool LocalContentProvider::isRescanning() const
{
    const std::lock_guard<std::mutex> lock (rescanLock);
    return rescanRunning || finished != nullptr;
}

const std::string& LocalContentProvider::getLibraryJson()
{
    // A finished rescan is the newest library (the page that asks gets it at once).
    (void) takeFinishedRescan();
    ensureScanned();
    return *libraryJson;
}

std::vector<std::byte> LocalContentProvider::takeLibraryJsonBytes()
{
    (void) getLibraryJson();
    return jsonBytes.take (libraryJson);
}

const std::string& LocalContentProvider::getLibraryPacksJson()
{
    (void) getLibraryJson();
    return packsJson;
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
