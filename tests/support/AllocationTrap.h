#pragma once

#include <cstddef>

namespace tarvelo::test
{

/**
    Counts heap allocations made by the current thread while armed: every form
    of operator new and the C allocation functions are replaced in the test
    executable. A test arms it around code that must not allocate (the audio
    callback) and checks the count. Under a sanitizer, which owns the
    allocator, the trap is unavailable and isAvailable() is false.
*/
class ScopedAllocationTrap
{
public:
    ScopedAllocationTrap() noexcept;
    ~ScopedAllocationTrap() noexcept;

    /** Allocations (and frees) seen on this thread since the trap was armed. */
    std::size_t count() const noexcept;

    static bool isAvailable() noexcept;
};

} // namespace tarvelo::test
