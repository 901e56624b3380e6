#pragma once

#if defined(__GLIBC__)
    #include <malloc.h>
#endif

namespace tarvelo
{

/**
    Gives memory that large pieces of work freed (a scan's records, the texts made from them, a
    replaced library, copies handed to the page) back to the system. glibc keeps freed blocks in
    its arenas, one per thread that allocated: after a first scan on eight threads the host held
    tens of megabytes it no longer used. Not on the message thread: tens of milliseconds on a
    large heap.
*/
inline void releaseFreedMemory()
{
    // ThreadSanitizer's allocator replaces glibc's without taking over malloc_trim, which then
    // walks arenas glibc never set up (a crash in mtrim).
#if defined(__GLIBC__) && ! defined(__SANITIZE_THREAD__)
    malloc_trim (0);
#endif
}

} // namespace tarvelo
