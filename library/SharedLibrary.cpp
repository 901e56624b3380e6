#include "library/SharedLibrary.h"

#include "core/BelowHostPriority.h"

#include "core/DiagnosticLog.h"
#include "core/WorkerThread.h"
#include "library/CompactLibraryJson.h"
#include "library/DirectoryListing.h"
#include "library/FreedMemory.h"
#include "library/LibraryChangeCheck.h"
#include "library/LibraryIndexFile.h"
#include "library/LibraryJsonWriter.h"
#include "library/LibraryPatch.h"
#include "library/LibraryScanner.h"
#include "library/LibraryWatcher.h"
#include "library/Utf8.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <new>
#include <utility>

namespace tarvelo
{

namespace
{
// Counts scans begun in this process, including those stopped before they gave a result.
std::atomic<int> scanCount { 0 };

struct Registry
{
    std::mutex lock;
    // Weak, so the registry does not keep a library alive: it goes when its last user lets go.
    std::map<std::string, std::weak_ptr<SharedLibrary>> libraries; // by folder and cache folder
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

// The library's texts when it was made.
void setTexts (ScannedLibrary& library, std::shared_ptr<const std::string> packsJson, const std::string& json)
{
    library.packsJson = std::move (packsJson);
    library.jsonSize = json.size();
    library.compactGzip = std::make_shared<const std::string> (CompactLibraryJson::gzippedFromLibraryJson (json));
}
} // namespace

std::string ScannedLibrary::compactJson() const
{
    return compactGzip != nullptr ? CompactLibraryJson::gunzip (*compactGzip) : std::string();
}

std::string ScannedLibrary::libraryJson() const { return CompactLibraryJson::toLibraryJson (compactJson()); }

std::shared_ptr<const std::string> ScannedLibrary::sharedLibraryJson() const
{
    const std::lock_guard<std::mutex> guard (madeJson.lock);
    auto text = madeJson.text.lock();
    if (text == nullptr)
    {
        text = std::make_shared<const std::string> (libraryJson());
        madeJson.text = text;
    }
    return text;
}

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
                                         {
                                             // Nobody will use what the load would give: it
                                             // stops now, not when the disposal thread gets to it.
                                             library->stopping = true;
                                             WorkerThread::dispose (std::unique_ptr<SharedLibrary> (library));
                                         });
    made->loader = std::thread (
        [raw = made.get()]
        {
            // Below the host's threads, and so are the scan's helpers it starts (a thread's
            // niceness is passed on to those it makes): a first scan on several threads must not
            // keep the host's message thread from its messages while the plug-in is made.
            runBelowTheHost();
            raw->load();
        });
    made->watcher = std::make_unique<LibraryWatcher> (
        rootPath,
        [raw = made.get()]() -> std::shared_ptr<const LibraryChangeCheck::PackPrints>
        {
            const auto library = raw->getLibraryIfReady();
            if (library == nullptr)
                return nullptr;
            // A library made without reading the folder: every pack differs, and the whole
            // folder is scanned (LibraryPatch refuses it). A new empty map each time, not a
            // static one: at the process's exit statics go before the disposal thread ends this
            // watcher, which would then let go of a copy of a map already destroyed.
            return library->packPrints != nullptr ? library->packPrints
                                                  : std::make_shared<const LibraryChangeCheck::PackPrints>();
        },
        [raw = made.get()] (const std::set<std::string>& packFolders, const std::atomic<bool>& stop)
        { raw->applyChanges (packFolders, stop); });
    r.libraries[key] = made;
    return made;
}

SharedLibrary::SharedLibrary (std::string root, std::string index) :
    rootPath (std::move (root)), indexPath (std::move (index))
{
}

SharedLibrary::~SharedLibrary()
{
    stopping = true;
    watcher.reset();
    if (loader.joinable())
        loader.join();
}

int SharedLibrary::getScanCount() { return scanCount.load(); }

// Stamps strictly increase within the process, even when the system clock stands still or is set
// back: with last = 1000 and now = 990 the result is 1001. They start from wall clock time because
// the index stores them and a later run compares them with its own.
std::int64_t SharedLibrary::nextScanStamp()
{
    static std::atomic<std::int64_t> last { 0 };
    const auto now = (std::int64_t) std::chrono::duration_cast<std::chrono::nanoseconds> (
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    auto previous = last.load();
    auto stamp = std::max (now, previous + 1);
    // A failed exchange loads the current value into previous, so the stamp is worked out again
    // from what another thread has just stored.
    while (! last.compare_exchange_weak (previous, stamp))
        stamp = std::max (now, previous + 1);
    return stamp;
}

std::shared_ptr<const ScannedLibrary>
    SharedLibrary::scan (const std::string& rootPath,
                         const std::function<void (std::shared_ptr<const std::string>)>& onPacks,
                         const std::atomic<bool>* stop)
{
    ++scanCount;
    const auto stopped = [&]
    {
        if (stop == nullptr || ! stop->load())
            return false;
        diagLog ("[LIBRARY] scan stopped: " + fromStd (rootPath));
        return true;
    };
    auto result = std::make_shared<ScannedLibrary>();
    result->scanStarted = nextScanStamp();
    // Taken first: a change during the scan makes the next check see a difference.
    result->fingerprintTaken = std::chrono::steady_clock::now();

    diagLog ("SCAN_START rootPath=" + fromStd (rootPath));

    const auto rootText = fromStd (rootPath);
    // root serves only the log lines below; the scanner gets rootPath itself. A relative or badly
    // encoded path becomes an empty File, which is logged as not existing.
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

    static const std::atomic<bool> never { false };
    LibraryScanner scanner (stop != nullptr ? *stop : never);
    std::string json;
    {
        // The records are needed only to write the two texts.
        // Each pack's share of the fingerprint is taken as the pack is read, before it.
        std::optional<LibraryChangeCheck::PackPrints> prints;
        const auto library = scanner.scan (
            rootPath,
            [&] (std::string summary)
            {
                if (onPacks)
                    onPacks (std::make_shared<const std::string> (std::move (summary)));
            },
            &prints);
        if (stopped()) // (always so when the scanner ended early)
            return nullptr;
        if (prints)
        {
            result->fingerprint = LibraryChangeCheck::fingerprintOf (*prints);
            result->packPrints = std::make_shared<const LibraryChangeCheck::PackPrints> (std::move (*prints));
        }
        result->packCount = (std::int64_t) library.packs.size();
        result->packsJson = std::make_shared<const std::string> (LibraryJsonWriter::writePacks (library));
        json = LibraryScanner::toJson (library);
    }
    // A second at 5,000 packs: not begun for a library nobody will use.
    if (stopped())
        return nullptr;
    // Only the compact form is kept: the JSON is made again from it when something asks.
    setTexts (*result, result->packsJson, json);
    std::string().swap (json);
    releaseFreedMemory();
    if (stopped())
        return nullptr;

    diagLog ("SCAN_COMPLETE packs=" + juce::String ((juce::int64) result->packCount)
             + " jsonSize=" + juce::String ((juce::int64) result->jsonSize));
    return result;
}

bool SharedLibrary::loadFromIndex()
{
    LibraryIndexFile::Reader reader (indexPath);
    auto contents = reader.readHead();
    if (! contents)
        return false;

    // The library is as new as this comparison: a scan started after it is newer, one started
    // before is not (whatever clock wrote the index's own time).
    const auto confirmedAt = nextScanStamp();
    const auto compared = std::chrono::steady_clock::now();
    auto prints = LibraryChangeCheck::packPrints (rootPath);
    if (contents->fingerprint.empty() || ! prints
        || contents->fingerprint != LibraryChangeCheck::fingerprintOf (*prints))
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

    if (stopping || ! reader.readCompact (*contents))
        return false;

    auto result = std::make_shared<ScannedLibrary>();
    result->fingerprint = std::move (contents->fingerprint);
    result->packPrints = std::make_shared<const LibraryChangeCheck::PackPrints> (std::move (*prints));
    result->fingerprintTaken = compared;
    result->packsJson = std::move (contents->packsJson);
    result->jsonSize = contents->jsonSize;
    result->compactGzip = std::move (contents->compactGzip);
    result->packCount = contents->packCount;
    result->scanStarted = confirmedAt;
    releaseFreedMemory(); // the change check's listings
    diagLog ("[LIBRARY] read from the index: packs=" + juce::String ((juce::int64) result->packCount)
             + " jsonSize=" + juce::String ((juce::int64) result->jsonSize));
    {
        const std::lock_guard<std::mutex> guard (lock);
        (void) putInUseLocked (std::move (result)); // a rescan published meanwhile is newer
    }
    loaded.notify_all();
    return true;
}

// The caller must hold lock. Packs text, library and generation change together, so a reader under
// the lock sees a matching set. With stamp 200 in use, a library stamped 150 is refused and
// nothing changes.
bool SharedLibrary::putInUseLocked (std::shared_ptr<const ScannedLibrary> newer)
{
    if (library != nullptr && newer->scanStarted < library->scanStarted)
        return false;
    // Has to come before the next line, which moves newer away.
    packs = newer->packsJson;
    library = std::move (newer);
    ++generation;
    return true;
}

void SharedLibrary::load()
{
    if (! indexPath.empty())
    {
        // Left by a host that ended during a write: tens of megabytes each.
        const auto slash = indexPath.rfind ('/');
        if (slash != std::string::npos)
            (void) LibraryIndexFile::removeStaleTemporaries (indexPath.substr (0, slash));
        if (loadFromIndex())
            return;
    }
    if (stopping)
        return;

    std::shared_ptr<const ScannedLibrary> result;
    const auto started = nextScanStamp();
    try
    {
        result = scan (
            rootPath,
            [this] (std::shared_ptr<const std::string> summary)
            {
                {
                    const std::lock_guard<std::mutex> guard (lock);
                    if (packs == nullptr)
                        packs = std::move (summary);
                }
                loaded.notify_all();
            },
            &stopping);
        if (result == nullptr)
            return; // stopped: the last user has let go
    }
    catch (const std::bad_alloc&)
    {
        diagLog ("[LIBRARY] out of memory during the scan, the library is empty");
        auto empty = std::make_shared<ScannedLibrary>();
        const Library none { rootPath, {} };
        setTexts (*empty,
                  std::make_shared<const std::string> (LibraryJsonWriter::writePacks (none)),
                  LibraryScanner::toJson (none));
        empty->scanStarted = started;
        result = std::move (empty);
    }

    {
        const std::lock_guard<std::mutex> guard (lock);
        (void) putInUseLocked (result); // a rescan published meanwhile is newer
    }
    loaded.notify_all();

    writeIndex (*result);
}

// May give a text while getLibraryIfReady() still gives null. The shared pointer keeps the text
// valid after a newer library takes over.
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

// Blocks until a first library is in use. The generation is read under the same lock, so it
// belongs to the library returned.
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

// Returns the new generation, or 0 when a library from a later scan is already in use. newer must
// not be null.
std::uint64_t SharedLibrary::publish (std::shared_ptr<const ScannedLibrary> newer)
{
    std::uint64_t published = 0;
    std::shared_ptr<const ScannedLibrary> replaced; // freed after the lock is left
    {
        const std::lock_guard<std::mutex> guard (lock);
        // This extra reference keeps putInUseLocked() from freeing the old texts while the lock is
        // held.
        replaced = library;
        if (! putInUseLocked (std::move (newer)))
            return 0;
        published = generation;
    }
    loaded.notify_all();

    return published;
}

void SharedLibrary::applyChanges (const std::set<std::string>& packFolders, const std::atomic<bool>& stop)
{
    // A rescan published meanwhile is read again with the change: the patch is made from the
    // library in use and only replaces that one.
    for (int attempt = 0; attempt < 3 && ! stop && ! stopping; ++attempt)
    {
        const auto base = getLibraryIfReady();
        if (base == nullptr)
            return;
        std::shared_ptr<const ScannedLibrary> newer;
        try
        {
            newer = LibraryPatch::apply (base, rootPath, packFolders, &stop);
            if (newer == nullptr && ! stop)
                newer = scan (rootPath, {}, &stopping);
        }
        catch (const std::bad_alloc&)
        {
            diagLog ("[LIBRARY] out of memory reading changed packs, the library in use stays");
            return;
        }
        releaseFreedMemory(); // the patch's texts
        if (newer == nullptr || newer == base)
            return;
        {
            const std::lock_guard<std::mutex> guard (lock);
            if (library != base || ! putInUseLocked (newer))
                continue;
        }
        loaded.notify_all();
        writeIndex (*newer);
        return;
    }
}

void SharedLibrary::writeIndex (const ScannedLibrary& scanned)
{
    if (indexPath.empty() || scanned.fingerprint.empty() || stopping)
        return;
    const std::lock_guard<std::mutex> guard (indexLock);
    {
        // Another scan of this folder, started later, may have finished first: its library
        // is in use, and its index is (or will be) the one on disk.
        const std::lock_guard<std::mutex> stateGuard (lock);
        if (library != nullptr && library->scanStarted > scanned.scanStarted)
            return;
    }
    if (LibraryIndexFile::write (indexPath,
                                 { scanned.fingerprint,
                                   scanned.packsJson,
                                   scanned.compactGzip,
                                   scanned.jsonSize,
                                   scanned.packCount,
                                   scanned.scanStarted },
                                 &stopping))
        diagLog ("[LIBRARY] index written: " + fromStd (indexPath));
}

} // namespace tarvelo
