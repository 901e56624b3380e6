#pragma once

#include "library/LibraryChangeCheck.h"
#include "library/PreparedBytes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace tarvelo
{

class LibraryWatcher;

/** A scanned library as the page is given it: immutable once made, shared by every user. */
struct ScannedLibrary
{
    std::string fingerprint; ///< LibraryChangeCheck's, taken before the scan
    /// Its pack folders' shares, from which fingerprint was made (nullptr for a library made
    /// without reading the folder): a pack can be scanned again alone (LibraryPatch).
    std::shared_ptr<const LibraryChangeCheck::PackPrints> packPrints;
    /// When the folder was last compared with fingerprint: when taking it began (a scan), or
    /// when the index's was checked against the folder (a library read from the index).
    std::chrono::steady_clock::time_point fingerprintTaken {};
    std::shared_ptr<const std::string> packsJson; ///< LibraryJsonWriter::writePacks
    /// CompactLibraryJson::gzippedFromLibraryJson of the library JSON: all of the library that
    /// is kept (a fifteenth of the JSON's bytes); the JSON is made again from it when asked.
    std::shared_ptr<const std::string> compactGzip;
    std::uint64_t jsonSize = 0; ///< the library JSON's length
    std::int64_t packCount = 0;
    /// When the scan that made it started (SharedLibrary::nextScanStamp; for a library read
    /// from the index, when the folder was found as the index recorded it). Of two libraries
    /// of a folder, the one whose scan started later is the newer, whichever finished first.
    std::int64_t scanStarted = 0;

    /** The library JSON, made again from compactGzip (tenths of a second at 1,000 packs);
        empty when compactGzip is not whole. */
    std::string libraryJson() const;
    /** The same, one text for every caller while any of them holds it. */
    std::shared_ptr<const std::string> sharedLibraryJson() const;
    /** The compact text that compactGzip holds. */
    std::string compactJson() const;

private:
    struct MadeJson
    {
        std::mutex lock;
        std::weak_ptr<const std::string> text;
        MadeJson() = default;
        MadeJson (const MadeJson&) {} // a copy of the library makes its own
        MadeJson& operator= (const MadeJson&) { return *this; }
    };
    mutable MadeJson madeJson;
};

/**
    The library of one folder, shared by every plug-in instance of the process that reads
    that folder: one scan, one copy of its texts, however many instances a project has.

    acquire() hands out the library in use for a folder, or makes one and starts loading it
    at once on a thread of its own: from the index file (see LibraryIndexFile) when the
    change check finds the folder as the index recorded it, else by a scan, after which
    the index is written anew. The packs' summary is available before the JSON (an index
    holds it first; a scan writes it first). A rescan's library is published here by the
    content provider that ran it, and taken up by the others.

    Newest wins: every library carries the time its scan started (scanStarted), and one that
    started before the library in use never replaces it, in memory (publish, the load) or on
    disk (writeIndex, and LibraryIndexFile::write across processes). So a first scan that
    finishes after a Refresh made during it leaves the Refresh's library in place.

    Kept current: a LibraryWatcher of its own names the pack folders that change while the
    library is in use; those alone are read again (LibraryPatch, on the watcher's thread),
    the result published as a rescan's is and the index written anew. The providers take it
    up as they take up another provider's rescan, and the page hears "libraryChanged".

    Reference counted: the last user to let go stops a load still running (the scan looks
    at the stop flag between pack folders, the index write between pieces) and hands the
    library to the disposal thread (WorkerThread::disposal), which waits for the load to
    end and frees it there, so neither closing nor deleting nor quitting waits for a scan.

    Threads: every member may be called from any thread but the audio thread; the state
    is guarded by lock, the registry of folders by a lock of its own.
*/
class SharedLibrary
{
public:
    /** The library of rootPath, with its index in cacheFolder (none when cacheFolder is
        empty). Loading has begun when this returns; nothing here waits for it. */
    static std::shared_ptr<SharedLibrary> acquire (const std::string& rootPath, const std::string& cacheFolder);

    /** The packs' summary once known, else nullptr. */
    std::shared_ptr<const std::string> getPacksIfReady() const;

    /** The library once loaded, else nullptr. */
    std::shared_ptr<const ScannedLibrary> getLibraryIfReady() const;

    /** The library, waiting for its load when needed, and its generation (when asked). */
    std::shared_ptr<const ScannedLibrary> waitForLibrary (std::uint64_t* generationOut = nullptr) const;

    /** Makes a rescan's library the one in use and returns its generation, unless the
        library in use comes from a scan that started later: then nothing changes and the
        result is 0. Quick: the index is written by writeIndex. */
    std::uint64_t publish (std::shared_ptr<const ScannedLibrary> newer);

    /** Writes the index file for a library (nothing without a cache folder, for a library
        older than the one in use, or once the last user has let go). Not on the message
        thread: it writes tens of megabytes. */
    void writeIndex (const ScannedLibrary& scanned);

    /** Counts the libraries in use: 1 after the first load, one more per publish. */
    std::uint64_t getGeneration() const;

    /** Fingerprint, scan, JSON and packs' summary of a folder, with the SCAN lines; any
        thread. onPacks, when set, is given the packs' summary as soon as it is written.
        When stop (if given) becomes true, the scan ends at the next pack folder or step and
        gives nullptr, with the log line "[LIBRARY] scan stopped: <root>". */
    static std::shared_ptr<const ScannedLibrary>
        scan (const std::string& rootPath,
              const std::function<void (std::shared_ptr<const std::string>)>& onPacks = {},
              const std::atomic<bool>* stop = nullptr);

    /** Reads the named entries of the root again into the library in use and publishes the
        result; the whole folder is scanned when the library's text cannot be patched. The
        watcher's thread; public for tests and benchmarks, which time it. */
    void applyChanges (const std::set<std::string>& packFolders, const std::atomic<bool>& stop);

    /** The copies of the gzipped compact form handed to the pages of every instance of the
        folder: one copy made ahead for all of them, not one per window (35 MB each at 20,000
        packs). The message thread's, as PreparedBytes says. */
    PreparedBytes& getCompactBytes() { return compactBytes; }

    /** The watcher of this library's folder. */
    const LibraryWatcher& getWatcher() const { return *watcher; }

    /** A time for scanStarted, in nanoseconds of the wall clock (comparable between
        processes), later than every earlier one of this process. */
    static std::int64_t nextScanStamp();

    /** The number of scans the process has run (scan()), for tests and benchmarks. */
    static int getScanCount();

    ~SharedLibrary();

private:
    SharedLibrary (std::string rootPath, std::string indexPath);
    void load();
    bool loadFromIndex();
    // Puts a library in use unless the one in use is newer; lock held.
    bool putInUseLocked (std::shared_ptr<const ScannedLibrary> newer);

    const std::string rootPath, indexPath;
    mutable std::mutex lock;
    mutable std::condition_variable loaded;
    std::shared_ptr<const std::string> packs; // guarded by lock
    std::shared_ptr<const ScannedLibrary> library; // guarded by lock
    std::uint64_t generation = 0; // guarded by lock
    std::mutex indexLock; // one writer of the index at a time
    std::atomic<bool> stopping { false }; // the last user has let go: end the load
    std::thread loader;
    std::unique_ptr<LibraryWatcher> watcher; // made after the loader, ended before it
    PreparedBytes compactBytes;

    SharedLibrary (const SharedLibrary&) = delete;
    SharedLibrary& operator= (const SharedLibrary&) = delete;
};

} // namespace tarvelo
