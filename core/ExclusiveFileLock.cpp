/*
 * Takes an exclusive lock between processes in the constructor, waiting while another holder has
 * it, and gives it up on destruction.
 */
#include "core/ExclusiveFileLock.h"

#if ! JUCE_WINDOWS
    #include <cerrno>
    #include <fcntl.h>
    #include <sys/file.h>
    #include <unistd.h>
#endif

namespace tarvelo
{

ExclusiveFileLock::ExclusiveFileLock (const juce::File& lockFile)
{
#if JUCE_WINDOWS
    lock = std::make_unique<juce::InterProcessLock> ("VokelPluginBeta-" + lockFile.getFileName());
    locked = lock->enter();
#else
    fd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // A signal can interrupt the wait with EINTR, so the call is repeated; other errors leave
    // locked false.
    int result;
    do
        result = ::flock (fd, LOCK_EX);
    while (result != 0 && errno == EINTR);
    locked = result == 0;
#endif
}

ExclusiveFileLock::~ExclusiveFileLock()
{
#if ! JUCE_WINDOWS
    if (fd >= 0)
        ::close (fd); // releases the lock
#endif
}

} // namespace tarvelo
