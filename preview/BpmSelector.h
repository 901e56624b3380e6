#pragma once

#include <map>
#include <string>

namespace tarvelo
{

/**
    Chooses which render of an element to play for a tempo.

    Every element carries renders of the same 32-beat loop at several tempos,
    keyed by tempo in its renders map. The choice is the render nearest the
    tempo, with two rules of the product: a set of exactly the three standard
    tempos (120, 133, 145) is split into fixed bands, and a tie between two
    other renders goes to the slower one.

    Threads: a pure function, callable on any thread; it takes no lock and
    allocates nothing.
*/
class BpmSelector
{
public:
    /** Returns the key of the render to play for hostBpm, or 0 when the map is
        empty. The caller keeps the map unchanged during the call. A tempo that
        is not a finite number selects the smallest key (the largest for +inf). */
    [[nodiscard]] static int selectBpm (const std::map<int, std::string>& renders, double hostBpm) noexcept;
};

} // namespace tarvelo
