#include "core/BelowHostPriority.h"

#if defined(__linux__)
    #include <sched.h>
    #include <sys/resource.h>
    #include <sys/syscall.h>
    #include <unistd.h>
#endif

namespace tarvelo
{

void runBelowTheHost() noexcept
{
    // Instrumented builds do their work many times slower; there a thread this nice waits behind
    // the tests' busy threads for minutes. They check threads' safety, not their priorities.
#if defined(__linux__) && ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
    // setpriority on a thread id sets that thread's niceness alone (Linux keeps it per thread).
    (void) setpriority (PRIO_PROCESS, (id_t) syscall (SYS_gettid), 19);
#endif
}

void runAtIdlePriority() noexcept
{
#if defined(__linux__) && ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
    const auto thread = (pid_t) syscall (SYS_gettid);
    const sched_param none {};
    (void) sched_setscheduler (thread, SCHED_IDLE, &none); // per thread on Linux, as niceness is
    (void) setpriority (PRIO_PROCESS, (id_t) thread, 19);
#endif
}

} // namespace tarvelo
