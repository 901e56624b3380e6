/*
 * Puts counting wrappers in front of the C allocation functions and operator new and delete, then
 * forwards to glibc's own allocator. The trap object holds no data: it switches a per-thread flag
 * and reads a per-thread counter that the wrappers update. The operators reach the counter through
 * malloc, aligned_alloc and free, so one new counts once. Under a sanitizer the wrappers are left
 * out and the count stays 0, so callers need to check isAvailable() first.
 */
#include "support/AllocationTrap.h"

#include <cstdlib>
#include <new>

#if defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define VOKEL_TRAP_DISABLED 1
 #endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define VOKEL_TRAP_DISABLED 1
#endif

namespace
{
// Per thread, so other threads' allocations neither count nor race with this counter.
thread_local bool armed = false;
thread_local std::size_t allocations = 0;

inline void noteAllocation() noexcept
{
    if (armed)
        ++allocations;
}
} // namespace

namespace tarvelo::test
{
ScopedAllocationTrap::ScopedAllocationTrap() noexcept
{
    // A second trap on the same thread would restart this count, and its end would disarm the
    // first, so keep one at a time.
    allocations = 0;
    armed = true;
}

ScopedAllocationTrap::~ScopedAllocationTrap() noexcept { armed = false; }

std::size_t ScopedAllocationTrap::count() const noexcept { return allocations; }

bool ScopedAllocationTrap::isAvailable() noexcept
{
#if VOKEL_TRAP_DISABLED
    return false;
#else
    return true;
#endif
}
} // namespace tarvelo::test

#if ! VOKEL_TRAP_DISABLED

extern "C"
{
// The wrappers must call these names; calling malloc from within malloc would recurse forever.
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);

void* malloc (std::size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t n, std::size_t size)
{
    noteAllocation();
    return __libc_calloc (n, size);
}

void* realloc (void* p, std::size_t size)
{
    // Counts once per call, even if the block stays where it is.
    noteAllocation();
    return __libc_realloc (p, size);
}

void free (void* p)
{
    // Freeing null releases nothing, so it is not counted.
    if (p != nullptr)
        noteAllocation();
    __libc_free (p);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** out, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    *out = __libc_memalign (alignment, size);
    // The error is the return value here, as POSIX defines it, not errno.
    return *out != nullptr ? 0 : 12; // ENOMEM
}
}

// operator new and delete go through malloc and free above, but replace them
// too so that a library with its own replacement cannot hide from the count.
void* operator new (std::size_t size)
{
    // malloc (0) may return null, which would look like exhausted memory; asking for one byte
    // avoids that.
    if (void* p = malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size) { return operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return malloc (size == 0 ? 1 : size); }
void* operator new (std::size_t size, std::align_val_t al)
{
    if (void* p = aligned_alloc (static_cast<std::size_t> (al), size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size, std::align_val_t al) { return operator new (size, al); }
// Every form of delete can end in free, since glibc releases aligned blocks the same way as plain
// ones.
void operator delete (void* p) noexcept { free (p); }
void operator delete[] (void* p) noexcept { free (p); }
void operator delete (void* p, std::size_t) noexcept { free (p); }
void operator delete[] (void* p, std::size_t) noexcept { free (p); }
void operator delete (void* p, std::align_val_t) noexcept { free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { free (p); }

#endif
