#include "support/AllocationTrap.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

// The real-time tests rely on the trap; make sure it sees what it must see.
TEST (AllocationTrap, CountsAllocationsOfTheArmedThreadOnly)
{
    if (! tarvelo::test::ScopedAllocationTrap::isAvailable())
        GTEST_SKIP() << "allocation trap unavailable under a sanitizer";

    tarvelo::test::ScopedAllocationTrap trap;
    EXPECT_EQ (trap.count(), 0u);

    std::thread other ([] { auto p = std::make_unique<std::vector<int>> (100); (void) p; });
    other.join();
    const auto afterOtherThread = trap.count();

    // The empty asm keeps the compiler from eliding the allocation pairs.
    auto mine = std::make_unique<int> (1);
    asm volatile ("" : : "r"(mine.get()) : "memory");
    void* raw = std::malloc (16);
    asm volatile ("" : : "r"(raw) : "memory");
    std::free (raw);

    // Starting a thread allocates on this thread; the other thread's vector does not count.
    EXPECT_GE (trap.count(), afterOtherThread + 3); // the new, the malloc and the free
    EXPECT_GT (trap.count(), 0u);
}
