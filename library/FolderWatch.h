#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tarvelo
{

/**
    The system's notice of changes to folders, one level deep: an entry added to,
    removed from or renamed in a watched folder, or the folder itself gone. It is
    inotify on Linux (FolderWatch_linux.cpp); elsewhere (FolderWatch_mac.cpp) there
    is none yet and open() says so, and LibraryWatcher checks the folder at intervals.

    Threads: one thread uses a watch (LibraryWatcher's); nothing here is for the
    audio thread.
*/
class FolderWatch
{
public:
    /** A watch, or nullptr with the reason in whyNot: no such service, or a folder whose
        file system does not report changes (a network share). */
    static std::unique_ptr<FolderWatch> open (const std::string& rootPath, std::string& whyNot);

    enum class Added
    {
        yes,
        limitReached, ///< the system allows no more watches for this user
        failed ///< gone, not a folder, or not readable
    };

    /** Watches a folder; id identifies it in the events (the same folder twice: the same id). */
    Added add (const std::string& folderPath, int& id);

    struct Event
    {
        int id = -1; ///< the watched folder's, -1 when events were lost (a full queue)
        std::string name; ///< the entry added, removed or renamed; empty for the folder itself
        bool folderGone = false; ///< the watched folder was removed or moved: no more events from it
    };

    /** Waits up to timeoutMs for events and gives them (none when the time was up). */
    std::vector<Event> wait (int timeoutMs);

    /** Runs the calling thread at a low priority, behind the host's own threads. */
    static void lowerThisThreadsPriority();

    ~FolderWatch();

private:
    FolderWatch();
    struct State;
    std::unique_ptr<State> state;

    FolderWatch (const FolderWatch&) = delete;
    FolderWatch& operator= (const FolderWatch&) = delete;
};

} // namespace tarvelo
