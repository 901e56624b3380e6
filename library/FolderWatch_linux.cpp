#include "library/FolderWatch.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <linux/magic.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarvelo
{

namespace
{
// File systems whose changes made elsewhere (another machine, a user-space server) reach no
// inotify watch here: a network home or a share mounted through FUSE.
bool reportsNoChanges (const std::string& path, std::string& name)
{
    struct statfs info
    {
    };
    if (::statfs (path.c_str(), &info) != 0)
        return false;
    struct Row
    {
        unsigned long magic;
        const char* name;
    };
    static constexpr std::array<Row, 7> table { {
        { NFS_SUPER_MAGIC, "NFS" },
        { SMB_SUPER_MAGIC, "SMB" },
        { 0xFF534D42ul, "CIFS" },
        { 0xFE534D42ul, "SMB2" },
        { 0x65735546ul, "FUSE" },
        { V9FS_MAGIC, "9P" },
        { CODA_SUPER_MAGIC, "Coda" },
    } };
    for (const auto& row : table)
        if ((unsigned long) info.f_type == row.magic)
        {
            name = row.name;
            return true;
        }
    return false;
}
} // namespace

struct FolderWatch::State
{
    int fd = -1;
};

FolderWatch::FolderWatch() : state (std::make_unique<State>()) {}

FolderWatch::~FolderWatch()
{
    if (state->fd >= 0)
        ::close (state->fd);
}

std::unique_ptr<FolderWatch> FolderWatch::open (const std::string& rootPath, std::string& whyNot)
{
    std::string fileSystem;
    if (reportsNoChanges (rootPath, fileSystem))
    {
        whyNot = "the folder is on " + fileSystem + ", which does not report changes";
        return nullptr;
    }
    std::unique_ptr<FolderWatch> watch (new FolderWatch());
    watch->state->fd = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    if (watch->state->fd < 0)
    {
        whyNot = std::string ("inotify is not available (") + std::strerror (errno) + ")";
        return nullptr;
    }
    return watch;
}

FolderWatch::Added FolderWatch::add (const std::string& folderPath, int& id)
{
    // Entries added, removed or renamed, and the folder itself removed or moved. IN_ONLYDIR:
    // a file is never watched, even where a folder was a moment ago.
    constexpr auto mask =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_ONLYDIR;
    const auto wd = ::inotify_add_watch (state->fd, folderPath.c_str(), mask);
    if (wd >= 0)
    {
        id = wd;
        return Added::yes;
    }
    return errno == ENOSPC ? Added::limitReached : Added::failed;
}

std::vector<FolderWatch::Event> FolderWatch::wait (int timeoutMs)
{
    std::vector<Event> events;
    pollfd ready { state->fd, POLLIN, 0 };
    if (::poll (&ready, 1, timeoutMs) <= 0)
        return events;

    alignas (inotify_event) char buffer[16384];
    for (;;)
    {
        const auto got = ::read (state->fd, buffer, sizeof (buffer));
        if (got <= 0)
            return events; // EAGAIN: read them all
        for (ssize_t at = 0; at < got;)
        {
            const auto* e = reinterpret_cast<const inotify_event*> (buffer + at);
            at += (ssize_t) (sizeof (inotify_event) + e->len);
            if ((e->mask & IN_Q_OVERFLOW) != 0)
                events.push_back ({ -1, {}, false });
            else if ((e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0)
                events.push_back ({ e->wd, {}, true });
            else
                events.push_back ({ e->wd, e->len > 0 ? std::string (e->name) : std::string(), false });
        }
    }
}

void FolderWatch::lowerThisThreadsPriority()
{
    // On Linux a thread's nice value is its own: the host's other threads keep theirs.
    (void) ::setpriority (PRIO_PROCESS, (id_t)::syscall (SYS_gettid), 10);
}

} // namespace tarvelo
