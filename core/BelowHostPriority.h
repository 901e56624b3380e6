#pragma once

namespace tarvelo
{

/**
    Puts the calling thread below every thread of the host's: on Linux, niceness 19, the
    lowest of the normal class (JUCE's Priority::low leaves a thread at the host's own
    niceness there). For work the producer does not wait on as the host's threads are:
    a stretch, a prepared drag, a copy for a window that may come. Elsewhere, and in
    sanitizer builds, it does nothing; the thread's JUCE priority is what there is.

    Threads: any; affects only the calling thread. Takes no lock.
*/
void runBelowTheHost() noexcept;

} // namespace tarvelo

namespace tarvelo
{

/**
    Puts the calling thread at the lowest priority there is: on Linux the idle class
    (SCHED_IDLE, which runs only when no other thread wants the core) at niceness 19. For
    background work nobody waits for, such as analysing a library. Elsewhere, and in
    sanitizer builds, it does nothing.

    Threads: any; affects only the calling thread. Takes no lock.
*/
void runAtIdlePriority() noexcept;

} // namespace tarvelo
