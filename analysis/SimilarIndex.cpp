/*
 * Finds the rows nearest to one row by measuring the usable rows in order and keeping the best few
 * in a heap. Both public overloads go to one template, and widen is what turns either kind of
 * stored value into a float there. One comparison orders the heap, picks the row to drop and sorts
 * the answer, so ties fall the same way throughout.
 */
#include "analysis/SimilarIndex.h"

#include "analysis/HalfFloat.h"

#include <algorithm>

namespace tarvelo
{

namespace
{
// Orders by distance and then by row, so two rows at the same distance still have a fixed order
// and the answer does not depend on the heap's layout.
bool nearer (const Neighbour& a, const Neighbour& b) noexcept
{
    return a.distance < b.distance || (a.distance == b.distance && a.row < b.row);
}

float widen (float value) noexcept { return value; }
float widen (std::uint16_t half) noexcept { return HalfFloat::fromHalf (half); }

template <typename Value>
std::vector<Neighbour> scan (const Value* rows,
                             const std::uint8_t* usable,
                             std::size_t count,
                             int dimensions,
                             std::size_t query,
                             int limit)
{
    std::vector<Neighbour> best;
    if (query >= count || limit <= 0 || dimensions <= 0)
        return best;
    best.reserve ((std::size_t) limit + 1);

    const auto dims = (std::size_t) dimensions;
    // The query widened once; each row as it is read.
    std::vector<float> q (dims);
    for (std::size_t d = 0; d < dims; ++d)
        q[d] = widen (rows[query * dims + d]);
    // A max-heap of the best rows so far: its top is the worst kept, the one a nearer row replaces.
    float worst = 0.0f;
    for (std::size_t r = 0; r < count; ++r)
    {
        if (r == query || usable[r] != 1)
            continue;
        const Value* v = rows + r * dims;
        float sum = 0.0f;
        for (std::size_t d = 0; d < dims; ++d)
        {
            const float diff = widen (v[d]) - q[d];
            sum += diff * diff;
        }
        if (best.size() < (std::size_t) limit)
        {
            best.push_back ({ r, sum });
            std::push_heap (best.begin(), best.end(), nearer);
            worst = best.front().distance;
        }
        else if (sum < worst)
        {
            // A row equal to the worst distance does not get here: rows come in rising order, so
            // it would lose the tie. With limit 2 and distances 5, 3, 4 the heap holds 5 and 3,
            // then 4 takes the place of 5.
            std::pop_heap (best.begin(), best.end(), nearer);
            best.back() = { r, sum };
            std::push_heap (best.begin(), best.end(), nearer);
            worst = best.front().distance;
        }
    }
    // Leaves the heap in rising order by nearer, which is nearest first.
    std::sort_heap (best.begin(), best.end(), nearer);
    return best;
}
} // namespace

std::vector<Neighbour> SimilarIndex::nearest (const float* rows,
                                              const std::uint8_t* usable,
                                              std::size_t count,
                                              int dimensions,
                                              std::size_t query,
                                              int limit)
{
    return scan (rows, usable, count, dimensions, query, limit);
}

std::vector<Neighbour> SimilarIndex::nearest (const std::uint16_t* rows,
                                              const std::uint8_t* usable,
                                              std::size_t count,
                                              int dimensions,
                                              std::size_t query,
                                              int limit)
{
    return scan (rows, usable, count, dimensions, query, limit);
}

} // namespace tarvelo
