#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tarvelo
{

/** A scanned library as the page is given it: immutable once made, shared by every user. */
struct ScannedLibrary
{
    std::string fingerprint; ///< LibraryChangeCheck's, taken before the scan
    std::shared_ptr<const std::string> packsJson; ///< LibraryJsonWriter::writePacks
    std::shared_ptr<const std::string> json; ///< the library JSON
    std::shared_ptr<const std::string> compactGzip; ///< CompactLibraryJson::gzippedFromLibraryJson of json
    std::int64_t packCount = 0;
};

/**
    The library of one folder, shared by every plug-in instance of the process that reads
    that folder: one scan, one copy of its JSON, however many instances a project has.

    acquire() hands out the library in use for a folder, or makes one and starts loading it
    at once on a thread of its own: from the index file (see LibraryIndexFile) when the
    change check finds the folder as the index recorded it, else by a scan, after which
    the index is written anew. The packs' summary is available before the JSON (an index
    holds it first; a scan writes it first). A rescan's library is published here by the
    content provider that ran it, and taken up by the others.

    Reference counted: the last user to let go hands the library to the disposal thread
    (WorkerThread::disposal), which waits for a load still running and frees it there, so
    neither closing nor deleting waits for either on the message thread.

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

    /** Makes a newer library (a rescan's) the one in use and returns its generation. Quick:
        the index is written by writeIndex. */
    std::uint64_t publish (std::shared_ptr<const ScannedLibrary> newer);

    /** Writes the index file for a library (nothing without a cache folder). Not on the
        message thread: it writes tens of megabytes. */
    void writeIndex (const ScannedLibrary& scanned);

    /** Counts the libraries in use: 1 after the first load, one more per publish. */
    std::uint64_t getGeneration() const;

    /** Fingerprint, scan, JSON and packs' summary of a folder, with the SCAN lines; any
        thread. onPacks, when set, is given the packs' summary as soon as it is written. */
    static std::shared_ptr<const ScannedLibrary>
        scan (const std::string& rootPath,
              const std::function<void (std::shared_ptr<const std::string>)>& onPacks = {});

    /** The number of scans the process has run (scan()), for tests and benchmarks. */
    static int getScanCount();

    ~SharedLibrary();

private:
    SharedLibrary (std::string rootPath, std::string indexPath);
    void load();
    bool loadFromIndex();

    const std::string rootPath, indexPath;
    mutable std::mutex lock;
    mutable std::condition_variable loaded;
    std::shared_ptr<const std::string> packs; // guarded by lock
    std::shared_ptr<const ScannedLibrary> library; // guarded by lock
    std::uint64_t generation = 0; // guarded by lock
    std::mutex indexLock; // one writer of the index at a time
    std::thread loader;

    SharedLibrary (const SharedLibrary&) = delete;
    SharedLibrary& operator= (const SharedLibrary&) = delete;
};

} // namespace tarvelo
