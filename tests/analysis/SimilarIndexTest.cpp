#include "analysis/SimilarIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace tarvelo;

namespace
{
// Every usable row but the query, by distance then row: the plain answer.
std::vector<Neighbour> sortedScan (const std::vector<float>& rows,
                                   const std::vector<std::uint8_t>& usable,
                                   int dims,
                                   std::size_t query,
                                   int limit)
{
    std::vector<Neighbour> all;
    for (std::size_t r = 0; r < usable.size(); ++r)
    {
        if (r == query || usable[r] != 1)
            continue;
        float sum = 0.0f;
        for (int d = 0; d < dims; ++d)
        {
            const auto diff = rows[r * (size_t) dims + (size_t) d] - rows[query * (size_t) dims + (size_t) d];
            sum += diff * diff;
        }
        all.push_back ({ r, sum });
    }
    std::sort (all.begin(),
               all.end(),
               [] (const Neighbour& a, const Neighbour& b)
               { return a.distance < b.distance || (a.distance == b.distance && a.row < b.row); });
    if ((int) all.size() > limit)
        all.resize ((size_t) limit);
    return all;
}
} // namespace

TEST (SimilarIndex, FindsWhatASortedScanFinds)
{
    struct Case
    {
        std::size_t rows;
        int dims;
        int limit;
        int unusableEvery; // 0: all usable
        bool duplicates; // rows repeated, so distances tie
    };
    const Case cases[] = {
        { 1, 16, 50, 0, false }, // the query alone: nothing
        { 10, 16, 50, 0, false }, // fewer rows than the limit
        { 1000, 16, 50, 0, false }, { 1000, 16, 1, 3, false }, { 5000, 32, 1000, 7, false }, { 2000, 8, 50, 0, true },
    };
    std::mt19937 random (7);
    std::normal_distribution<float> value;
    for (const auto& c : cases)
    {
        std::vector<float> rows (c.rows * (size_t) c.dims);
        for (auto& v : rows)
            v = value (random);
        if (c.duplicates)
            for (std::size_t r = 1; r < c.rows; r += 2)
                std::copy_n (rows.begin() + (long) ((r - 1) * (size_t) c.dims),
                             c.dims,
                             rows.begin() + (long) (r * (size_t) c.dims));
        std::vector<std::uint8_t> usable (c.rows, 1);
        if (c.unusableEvery > 0)
            for (std::size_t r = 0; r < c.rows; r += (size_t) c.unusableEvery)
                usable[r] = r % 2 == 0 ? 0 : 2;
        const std::size_t query = c.rows / 2 == 0 ? 0 : c.rows / 2 + (usable[c.rows / 2] == 1 ? 0 : 1);

        const auto found = SimilarIndex::nearest (rows.data(), usable.data(), c.rows, c.dims, query, c.limit);
        const auto expected = sortedScan (rows, usable, c.dims, query, c.limit);
        ASSERT_EQ (found.size(), expected.size()) << c.rows << " rows, limit " << c.limit;
        for (std::size_t i = 0; i < found.size(); ++i)
        {
            EXPECT_EQ (found[i].row, expected[i].row) << c.rows << " rows, place " << i;
            EXPECT_EQ (found[i].distance, expected[i].distance) << c.rows << " rows, place " << i;
        }
    }
}

TEST (SimilarIndex, AQueryOrLimitOutOfRangeFindsNothing)
{
    const std::vector<float> rows (40, 1.0f);
    const std::vector<std::uint8_t> usable (10, 1);
    EXPECT_TRUE (SimilarIndex::nearest (rows.data(), usable.data(), 10, 4, 10, 5).empty());
    EXPECT_TRUE (SimilarIndex::nearest (rows.data(), usable.data(), 10, 4, 0, 0).empty());
    EXPECT_TRUE (SimilarIndex::nearest (rows.data(), usable.data(), 10, 4, 0, -3).empty());
    EXPECT_EQ (SimilarIndex::nearest (rows.data(), usable.data(), 10, 4, 0, 100).size(), 9u);
}
