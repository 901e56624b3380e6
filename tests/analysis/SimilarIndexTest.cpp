/*
 * Checks the nearest-row search against a plain scan that sorts every distance, for rows kept as
 * floats and as 16-bit halves. Rows lie one after another in a flat table, value d of row r at r *
 * dims + d, with one byte per row saying whether it may be found. The first test demands identical
 * rows and distances, the second allows the halves a computed rounding error on clustered data,
 * and the last covers arguments out of range. The generators have fixed seeds, so a failure can be
 * repeated.
 */
#include "analysis/SimilarIndex.h"

#include "analysis/HalfFloat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
        // Just the value 1 counts as usable; 0 and 2 are both passed over, as is the query itself.
        if (r == query || usable[r] != 1)
            continue;
        // Summed in float, dimension by dimension, because the test compares distances for exact
        // equality and another precision could differ in the last digits. The square root is left
        // out, as it would not change the order.
        float sum = 0.0f;
        for (int d = 0; d < dims; ++d)
        {
            const auto diff = rows[r * (size_t) dims + (size_t) d] - rows[query * (size_t) dims + (size_t) d];
            sum += diff * diff;
        }
        all.push_back ({ r, sum });
    }
    // Equal distances are settled by the lower row, which leaves a single valid order even when
    // rows are repeated.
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
        // Each odd row becomes a copy of the even row before it: row 1 equals row 0, row 3 equals
        // row 2. Both then lie equally far from a query, which puts the tie rule to the test.
        if (c.duplicates)
            for (std::size_t r = 1; r < c.rows; r += 2)
                std::copy_n (rows.begin() + (long) ((r - 1) * (size_t) c.dims),
                             c.dims,
                             rows.begin() + (long) (r * (size_t) c.dims));
        std::vector<std::uint8_t> usable (c.rows, 1);
        // With 3, rows 0, 3, 6 and 9 get 0, 2, 0 and 2, so both unusable values occur.
        if (c.unusableEvery > 0)
            for (std::size_t r = 0; r < c.rows; r += (size_t) c.unusableEvery)
                usable[r] = r % 2 == 0 ? 0 : 2;
        // The query must be usable, so an unusable middle row gives way to the next one. A single
        // row gives query 0; with 1000 rows and every third unusable, 500 is no multiple of 3 and
        // stays.
        const std::size_t query = c.rows / 2 == 0 ? 0 : c.rows / 2 + (usable[c.rows / 2] == 1 ? 0 : 1);

        const auto found = SimilarIndex::nearest (rows.data(), usable.data(), c.rows, c.dims, query, c.limit);
        const auto expected = sortedScan (rows, usable, c.dims, query, c.limit);
        ASSERT_EQ (found.size(), expected.size()) << c.rows << " rows, limit " << c.limit;
        for (std::size_t i = 0; i < found.size(); ++i)
        {
            EXPECT_EQ (found[i].row, expected[i].row) << c.rows << " rows, place " << i;
            EXPECT_EQ (found[i].distance, expected[i].distance) << c.rows << " rows, place " << i;
        }

        // The same rows kept as halves: the scan of the halves is the scan of the floats they hold.
        std::vector<std::uint16_t> halves (rows.size());
        // The reference scan needs the values as rounded by the halves: rounding can shift
        // distances and swap close rows, so the original floats could not be compared exactly.
        std::vector<float> held (rows.size());
        for (std::size_t v = 0; v < rows.size(); ++v)
        {
            halves[v] = HalfFloat::toHalf (rows[v]);
            held[v] = HalfFloat::fromHalf (halves[v]);
        }
        const auto foundInHalves = SimilarIndex::nearest (halves.data(), usable.data(), c.rows, c.dims, query, c.limit);
        const auto expectedInHalves = sortedScan (held, usable, c.dims, query, c.limit);
        ASSERT_EQ (foundInHalves.size(), expectedInHalves.size()) << c.rows << " rows in halves";
        for (std::size_t i = 0; i < foundInHalves.size(); ++i)
        {
            EXPECT_EQ (foundInHalves[i].row, expectedInHalves[i].row) << c.rows << " rows in halves, place " << i;
            EXPECT_EQ (foundInHalves[i].distance, expectedInHalves[i].distance)
                << c.rows << " rows in halves, place " << i;
        }
    }
}

TEST (SimilarIndex, HalvesFindTheNearestTheFloatsFindInSeparateClusters)
{
    // Clusters far apart (standardised centres, members 0.2 around them), their members in
    // pairs of near twins (0.01 apart): whatever the halves round, a clip's nearest is its
    // twin and the rest of its nearest are its own cluster's, as the floats find them.
    struct Case
    {
        int clusters, members, dims; // members even
    };
    const Case cases[] = { { 10, 20, 16 }, { 50, 12, 87 }, { 200, 6, 87 } };
    std::mt19937 random (3);
    std::normal_distribution<float> value;
    for (const auto& c : cases)
    {
        const auto count = (std::size_t) (c.clusters * c.members);
        const auto dims = (std::size_t) c.dims;
        // Rows 2k and 2k + 1 form pair k, and pairs are dealt to the clusters in turn: with 10
        // clusters, rows 0 and 1 go to cluster 0, rows 2 and 3 to cluster 1, and rows 20 and 21 to
        // cluster 0 again.
        const auto clusterOf = [&] (std::size_t row) { return (row / 2) % (std::size_t) c.clusters; };
        // There is one offset per pair, not per row, so twins share centre and offset and differ
        // just by the small noise added last.
        std::vector<float> centres ((std::size_t) c.clusters * dims), pairs (count / 2 * dims), rows (count * dims);
        for (auto& v : centres)
            v = 3.0f * value (random);
        for (auto& v : pairs)
            v = 0.2f * value (random);
        for (std::size_t r = 0; r < count; ++r)
            for (std::size_t d = 0; d < dims; ++d)
                rows[r * dims + d] =
                    centres[clusterOf (r) * dims + d] + pairs[r / 2 * dims + d] + 0.01f * value (random);
        std::vector<std::uint16_t> halves (rows.size());
        std::transform (rows.begin(), rows.end(), halves.begin(), HalfFloat::toHalf);
        const std::vector<std::uint8_t> usable (count, 1);
        // A half is within 2^-11 of the value it rounds, relatively: each of the two rows
        // moves by at most that times the largest value, in every dimension.
        float largest = 0.0f;
        for (const auto v : rows)
            largest = std::max (largest, std::abs (v));
        // A row's shift has a length of at most sqrt(dims) times the shift in one dimension, and
        // the two rows' shifts add up. With 16 dims and a largest value of 12, that is 2 * 4 * 12
        // / 2048, about 0.047.
        const auto bound = 2.0f * std::sqrt ((float) c.dims) * largest * 0x1p-11f;
        // An odd step makes the queries alternate between the first and the second row of a pair.
        for (std::size_t query = 0; query < count; query += 7)
        {
            // The limit is the number of other members in the cluster, 19 for 20 members, so one
            // row from elsewhere means that a member was missed.
            const auto inFloats =
                SimilarIndex::nearest (rows.data(), usable.data(), count, c.dims, query, c.members - 1);
            const auto inHalves =
                SimilarIndex::nearest (halves.data(), usable.data(), count, c.dims, query, c.members - 1);
            ASSERT_EQ (inHalves.size(), inFloats.size());
            // Flipping the lowest bit gives the twin: 6 becomes 7 and 7 becomes 6.
            EXPECT_EQ (inFloats.front().row, query ^ 1u) << c.dims << " dims, query " << query;
            EXPECT_EQ (inHalves.front().row, inFloats.front().row) << c.dims << " dims, query " << query;
            for (std::size_t i = 0; i < inHalves.size(); ++i)
            {
                EXPECT_EQ (clusterOf (inHalves[i].row), clusterOf (query))
                    << c.dims << " dims, query " << query << ", place " << i;
                // The search returns squared distances, while the bound is a length, so the roots
                // are compared.
                EXPECT_NEAR (std::sqrt (inHalves[i].distance), std::sqrt (inFloats[i].distance), bound)
                    << c.dims << " dims, query " << query << ", place " << i;
            }
        }
    }
}

TEST (SimilarIndex, AQueryOrLimitOutOfRangeFindsNothing)
{
    // Forty values make 10 rows of 4 dimensions, all alike, so nothing but the arguments can empty
    // the result.
    const std::vector<float> rows (40, 1.0f);
    const std::vector<std::uint8_t> usable (10, 1);
    // Row 10 is one past the last. A limit of zero or below also finds nothing, while one above
    // the row count gives the 9 rows other than the query.
    EXPECT_TRUE (SimilarIndex::nearest (rows.data(), usable.data(), 10, 4, 10, 5).empty());
    EXPECT_TRUE (SimilarIndex::nearest (rows.data(), usable.data(), 10, 4, 0, 0).empty());
    EXPECT_TRUE (SimilarIndex::nearest (rows.data(), usable.data(), 10, 4, 0, -3).empty());
    EXPECT_EQ (SimilarIndex::nearest (rows.data(), usable.data(), 10, 4, 0, 100).size(), 9u);
}
