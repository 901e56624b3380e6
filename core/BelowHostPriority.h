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
