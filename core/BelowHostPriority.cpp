#include "core/BelowHostPriority.h"

#if defined(__linux__)
    #include <sys/resource.h>
    #include <sys/syscall.h>
    #include <unistd.h>
#endif

namespace tarvelo
{

void runBelowTheHost() noexcept
{
#if defined(__linux__)
    // setpriority on a thread id sets that thread's niceness alone (Linux keeps it per thread).
    (void) setpriority (PRIO_PROCESS, (id_t) syscall (SYS_gettid), 19);
#endif
}

} // namespace tarvelo
