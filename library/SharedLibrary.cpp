#include "library/SharedLibrary.h"

#include "core/DiagnosticLog.h"
#include "core/WorkerThread.h"
#include "library/CompactLibraryJson.h"
#include "library/DirectoryListing.h"
#include "library/LibraryChangeCheck.h"
#include "library/LibraryIndexFile.h"
#include "library/LibraryJsonWriter.h"
#include "library/LibraryScanner.h"
#include "library/Utf8.h"

#include <atomic>
#include <map>
#include <new>
#include <utility>

namespace tarvelo
{

namespace
{
std::atomic<int> scanCount { 0 };

struct Registry
{
    std::mutex lock;
    std::map<std::string, std::weak_ptr<SharedLibrary>> libraries; // by folder and cache folder
};

Registry& registry()
{
    static Registry instance;
    return instance;
}
} // namespace

std::shared_ptr<SharedLibrary> SharedLibrary::acquire (const std::string& rootPath, const std::string& cacheFolder)
{
    auto& r = registry();
    const std::lock_guard<std::mutex> guard (r.lock);
    const auto key = rootPath + '\n' + cacheFolder;
    if (auto existing = r.libraries[key].lock())
        return existing;

    for (auto it = r.libraries.begin(); it != r.libraries.end();)
        it = it->second.expired() && it->first != key ? r.libraries.erase (it) : std::next (it);

    const auto indexPath = cacheFolder.empty() ? std::string() : LibraryIndexFile::pathFor (cacheFolder, rootPath);
    // The last user may be on the message thread: the library (and a load still running)
    // goes to the disposal thread.
    std::shared_ptr<SharedLibrary> made (new SharedLibrary (rootPath, indexPath),
                                         [] (SharedLibrary* library)
                                         { WorkerThread::dispose (std::unique_ptr<SharedLibrary> (library)); });
    made->loader = std::thread ([raw = made.get()] { raw->load(); });
    r.libraries[key] = made;
    return made;
}

SharedLibrary::SharedLibrary (std::string root, std::string index) :
    rootPath (std::move (root)), indexPath (std::move (index))
{
}

SharedLibrary::~SharedLibrary()
{
    if (loader.joinable())
        loader.join();
}

int SharedLibrary::getScanCount() { return scanCount.load(); }

std::shared_ptr<const ScannedLibrary>
    SharedLibrary::scan (const std::string& rootPath,
                         const std::function<void (std::shared_ptr<const std::string>)>& onPacks)
{
    ++scanCount;
    auto result = std::make_shared<ScannedLibrary>();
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
    {
        // The records are needed only to write the two texts.
        const auto library = scanner.scan (rootPath);
        result->packCount = (std::int64_t) library.packs.size();
        result->packsJson = std::make_shared<const std::string> (LibraryJsonWriter::writePacks (library));
        if (onPacks)
            onPacks (result->packsJson);
        result->json = std::make_shared<const std::string> (LibraryScanner::toJson (library));
    }
    result->compactGzip =
        std::make_shared<const std::string> (CompactLibraryJson::gzippedFromLibraryJson (*result->json));

    diagLog ("SCAN_COMPLETE packs=" + juce::String ((juce::int64) result->packCount)
             + " jsonSize=" + juce::String ((juce::int64) result->json->size()));
    return result;
}

bool SharedLibrary::loadFromIndex()
{
    LibraryIndexFile::Reader reader (indexPath);
    auto contents = reader.readHead();
    if (! contents)
        return false;

    if (contents->fingerprint.empty() || contents->fingerprint != LibraryChangeCheck::fingerprint (rootPath))
    {
        diagLog ("[LIBRARY] the library folder changed since the index was written, scanning");
        return false;
    }

    {
        const std::lock_guard<std::mutex> guard (lock);
        if (packs == nullptr)
            packs = contents->packsJson;
    }
    loaded.notify_all();

    if (! reader.readJson (*contents))
        return false;

    auto result = std::make_shared<ScannedLibrary>();
    result->fingerprint = std::move (contents->fingerprint);
    result->packsJson = std::move (contents->packsJson);
    result->json = std::move (contents->json);
    result->compactGzip = std::move (contents->compactGzip);
    result->packCount = contents->packCount;
    diagLog ("[LIBRARY] read from the index: packs=" + juce::String ((juce::int64) result->packCount)
             + " jsonSize=" + juce::String ((juce::int64) result->json->size()));
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (library == nullptr) // a rescan published meanwhile is newer
        {
            library = std::move (result);
            ++generation;
        }
    }
    loaded.notify_all();
    return true;
}

void SharedLibrary::load()
{
    if (! indexPath.empty() && loadFromIndex())
        return;

    std::shared_ptr<const ScannedLibrary> result;
    try
    {
        result = scan (rootPath,
                       [this] (std::shared_ptr<const std::string> summary)
                       {
                           {
                               const std::lock_guard<std::mutex> guard (lock);
                               if (packs == nullptr)
                                   packs = std::move (summary);
                           }
                           loaded.notify_all();
                       });
    }
    catch (const std::bad_alloc&)
    {
        diagLog ("[LIBRARY] out of memory during the scan, the library is empty");
        auto empty = std::make_shared<ScannedLibrary>();
        empty->packsJson =
            std::make_shared<const std::string> (LibraryJsonWriter::writePacks (Library { rootPath, {} }));
        empty->json = std::make_shared<const std::string> (LibraryScanner::toJson (Library { rootPath, {} }));
        empty->compactGzip =
            std::make_shared<const std::string> (CompactLibraryJson::gzippedFromLibraryJson (*empty->json));
        result = std::move (empty);
    }

    {
        const std::lock_guard<std::mutex> guard (lock);
        if (library == nullptr) // a rescan published meanwhile is newer
        {
            packs = result->packsJson;
            library = result;
            ++generation;
        }
    }
    loaded.notify_all();

    writeIndex (*result);
}

std::shared_ptr<const std::string> SharedLibrary::getPacksIfReady() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return packs;
}

std::shared_ptr<const ScannedLibrary> SharedLibrary::getLibraryIfReady() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return library;
}

std::shared_ptr<const ScannedLibrary> SharedLibrary::waitForLibrary (std::uint64_t* generationOut) const
{
    std::unique_lock<std::mutex> guard (lock);
    loaded.wait (guard, [this] { return library != nullptr; });
    if (generationOut != nullptr)
        *generationOut = generation;
    return library;
}

std::uint64_t SharedLibrary::getGeneration() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return generation;
}

std::uint64_t SharedLibrary::publish (std::shared_ptr<const ScannedLibrary> newer)
{
    std::uint64_t published = 0;
    std::shared_ptr<const ScannedLibrary> replaced; // freed after the lock is left
    {
        const std::lock_guard<std::mutex> guard (lock);
        packs = newer->packsJson;
        replaced = std::exchange (library, newer);
        published = ++generation;
    }
    loaded.notify_all();

    return published;
}

void SharedLibrary::writeIndex (const ScannedLibrary& scanned)
{
    if (indexPath.empty() || scanned.fingerprint.empty())
        return;
    const std::lock_guard<std::mutex> guard (indexLock);
    if (LibraryIndexFile::write (
            indexPath,
            { scanned.fingerprint, scanned.packsJson, scanned.json, scanned.compactGzip, scanned.packCount }))
        diagLog ("[LIBRARY] index written: " + fromStd (indexPath));
}

} // namespace tarvelo
