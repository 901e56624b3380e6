#pragma once

#include "library/LibraryChangeCheck.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace tarvelo
{

/**
    Notices which pack folders of a library change while the plug-in runs.

    Once the library in use is loaded (prints gives its shares), it watches the root
    and each pack folder with its cover, clip and render folders through FolderWatch
    (four or five folders a pack: not the clips' own folders, which are most of what
    the scanner reads, see LibraryChangeCheck), and names the pack folders (entries of
    the root) in which something changed once nothing more has changed for a
    moment (quiet), or after longest at most while a large pack is still being
    unpacked. A folder that appears is watched before its pack is named, so what is
    written into it afterwards is seen too. A change inside a clip's own folder alone
    (its clip renamed, its "Samples" folder added) is found by a sweep that compares
    every pack's share with the library in use every sweepEvery (or twenty times as
    long as a sweep takes), and by the change check when a window opens.

    When the watches are in place it compares each pack folder's share of the
    fingerprint with the library in use (prints): a change made before a folder was
    watched is found so. Where there can be no watches (the system allows fewer
    than the library needs, the file system does not report changes, or no such
    service), it says so in the log once and compares the shares every checkEvery
    instead (or, where one comparison takes longer than a quarter of that, four times
    as long as the last one took, so that it never takes more than a fifth of a core).

    Threads: one thread of its own, at a low priority, which also runs changed
    (the caller's reading of the packs) and prints; the destructor stops it and
    waits for it (changed should look at the stop flag it is given). Nothing here
    is for the audio or the message thread.
*/
class LibraryWatcher
{
public:
    struct Options
    {
        /** The most folders to watch before checking at intervals instead; 0: the
            VOKEL_LIBRARY_WATCH_LIMIT environment variable when set, else what the system allows. */
        std::size_t watchLimit = 0;
        std::chrono::milliseconds quiet { 200 };
        std::chrono::milliseconds longest { 1000 };
        std::chrono::milliseconds checkEvery { 3000 };
        std::chrono::milliseconds sweepEvery { 60000 };
    };

    /** The shares of the library in use, or nullptr while it is loading. */
    using Prints = std::function<std::shared_ptr<const LibraryChangeCheck::PackPrints>()>;
    /** Reads the named entries of the root again; stop becomes true when the watcher ends. */
    using Changed = std::function<void (const std::set<std::string>& packFolders, const std::atomic<bool>& stop)>;

    /** Starts watching at once, on the watcher's thread. */
    LibraryWatcher (std::string rootPath, Prints prints, Changed changed, Options options);
    LibraryWatcher (std::string rootPath, Prints prints, Changed changed);

    /** Stops the thread and waits for it. */
    ~LibraryWatcher();

    /** True once the watcher compares at intervals instead of being told of changes. */
    bool isCheckingAtIntervals() const noexcept { return checkingAtIntervals.load(); }

    /** True once the watches are in place (or the checks at intervals have begun). */
    bool isWatching() const noexcept { return watching.load(); }
    /** How many times the packs were compared with the library in use. */
    std::uint64_t getComparisons() const noexcept { return comparisons.load(); }
    /** How many folders are watched (once isWatching(); 0 when checking at intervals). */
    std::size_t getWatchedFolders() const noexcept { return watchedFolders.load(); }
    /** True while watching with nothing heard that is not yet read again (nor being read). */
    bool isSettled() const noexcept { return settled.load(); }

private:
    struct Run;
    void run();

    const std::string rootPath;
    const Prints prints;
    const Changed changed;
    const Options options;
    std::atomic<bool> stop { false };
    std::atomic<bool> checkingAtIntervals { false };
    std::atomic<bool> watching { false };
    std::atomic<std::uint64_t> comparisons { 0 };
    std::atomic<bool> settled { false };
    std::atomic<std::size_t> watchedFolders { 0 };
    std::thread thread;

    LibraryWatcher (const LibraryWatcher&) = delete;
    LibraryWatcher& operator= (const LibraryWatcher&) = delete;
};

} // namespace tarvelo
