#pragma once

#if defined(__GLIBC__)
    #include <malloc.h>
#endif

#if defined(__has_feature)
    #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
        #define VOKEL_SANITIZED_ALLOCATOR 1
    #endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    #define VOKEL_SANITIZED_ALLOCATOR 1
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
    // The sanitizers' allocators replace glibc's without taking over malloc_trim, which then
    // walks arenas glibc never set up (a crash in mtrim, seen under both).
#if defined(__GLIBC__) && ! defined(VOKEL_SANITIZED_ALLOCATOR)
    malloc_trim (0);
#endif
}

} // namespace tarvelo
