#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace tarvelo
{

/**
    An exclusive OS lock on a lock file, held for the object's life: what keeps
    the read-change-write of a file shared by every instance in every host from
    losing another writer's change.

    flock() locks belong to the open file description, so two locks in one
    process exclude each other as two processes do. The lock file is created
    when missing and never deleted (deleting it would let a second writer lock
    a new file while the first still holds the old one).

    Blocks until the lock is free: never on the audio thread.
*/
class ExclusiveFileLock
{
public:
    explicit ExclusiveFileLock (const juce::File& lockFile);
    ~ExclusiveFileLock();

    /** False when the lock file could not be opened or locked. */
    bool isLocked() const noexcept { return locked; }

private:
#if JUCE_WINDOWS
    std::unique_ptr<juce::InterProcessLock> lock;
#else
    int fd = -1;
#endif
    bool locked = false;

    JUCE_DECLARE_NON_COPYABLE (ExclusiveFileLock)
};

} // namespace tarvelo
