#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvelo
{

/** A neighbour found by SimilarIndex: the row's index and its squared distance. */
struct Neighbour
{
    std::size_t row = 0;
    float distance = 0.0f;
};

/**
    The nearest rows of a table of feature vectors: rows of `dimensions` floats, one after
    another in one array (no pointer per row), compared by squared Euclidean distance.

    A scan of every row, keeping the best `limit` in a bounded heap: at 200,000 clips of
    a few dozen values it reads a few tens of megabytes in order, a few milliseconds
    (see docs/performance.md), so no tree is needed for the library's size. The library's
    analysis keeps its rows as halves (HalfFloat), half the memory; they are widened to
    floats as they are read, and the distances summed in floats as for float rows.

    Stateless; any thread but the audio thread (the answer allocates).
*/
class SimilarIndex
{
public:
    /** The `limit` rows nearest to row `query`, nearest first (ties by row), leaving out the
        query itself and every row whose `usable` flag is not 1. */
    static std::vector<Neighbour> nearest (const float* rows,
                                           const std::uint8_t* usable,
                                           std::size_t count,
                                           int dimensions,
                                           std::size_t query,
                                           int limit);

    /** The same for rows of halves (HalfFloat). */
    static std::vector<Neighbour> nearest (const std::uint16_t* rows,
                                           const std::uint8_t* usable,
                                           std::size_t count,
                                           int dimensions,
                                           std::size_t query,
                                           int limit);
};

} // namespace tarvelo
