#include "preview/BpmSelector.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using tarvelo::BpmSelector;

namespace
{
struct SelectionCase
{
    std::vector<int> keys;
    double hostBpm;
    int expected;
};

std::map<int, std::string> rendersWith (const std::vector<int>& keys)
{
    std::map<int, std::string> renders;
    for (auto key : keys)
        renders[key] = "/renders/" + std::to_string (key) + ".ogg";
    return renders;
}

void PrintTo (const SelectionCase& c, std::ostream* os)
{
    *os << "keys {";
    for (auto k : c.keys)
        *os << k << " ";
    *os << "} at " << c.hostBpm;
}

class SelectBpm : public testing::TestWithParam<SelectionCase>
{
};
} // namespace

TEST_P (SelectBpm, ChoosesTheRenderForTheTempo)
{
    const auto& c = GetParam();
    EXPECT_EQ (BpmSelector::selectBpm (rendersWith (c.keys), c.hostBpm), c.expected);
}

constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P (
    Table,
    SelectBpm,
    testing::Values (
        // An empty map has nothing to play.
        SelectionCase { {}, 120.0, 0 },
        SelectionCase { {}, -5.0, 0 },
        // One render plays for every tempo.
        SelectionCase { { 98 }, 20.0, 98 },
        SelectionCase { { 98 }, 98.0, 98 },
        SelectionCase { { 98 }, 300.0, 98 },
        // The standard set is split into bands.
        SelectionCase { { 120, 133, 145 }, 126.4, 120 },
        SelectionCase { { 120, 133, 145 }, 126.5, 133 },
        SelectionCase { { 120, 133, 145 }, 138.49, 133 },
        SelectionCase { { 120, 133, 145 }, 138.5, 145 },
        SelectionCase { { 120, 133, 145 }, 139.0, 145 },
        SelectionCase { { 120, 133, 145 }, 60.0, 120 },
        SelectionCase { { 120, 133, 145 }, 200.0, 145 },
        // Four renders: nearest, a tie goes to the slower one.
        SelectionCase { { 120, 133, 145, 160 }, 139.0, 133 },
        SelectionCase { { 120, 133, 145, 160 }, 153.0, 160 },
        SelectionCase { { 120, 133, 145, 160 }, 152.5, 160 },
        // Two of the standard tempos are not the standard set.
        SelectionCase { { 120, 133 }, 127.0, 133 },
        SelectionCase { { 120, 133 }, 126.0, 120 },
        SelectionCase { { 90, 110 }, 100.0, 90 },
        SelectionCase { { 90, 110 }, 85.0, 90 },
        SelectionCase { { 90, 110 }, 200.0, 110 },
        // An exact key is returned as it is, 0 included.
        SelectionCase { { 0, 120 }, 0.0, 0 },
        SelectionCase { { 90, 110 }, 110.0, 110 },
        // A tempo of 0 or below selects the smallest key.
        SelectionCase { { 90, 110 }, 0.0, 90 },
        SelectionCase { { 90, 110 }, -40.0, 90 },
        // Tempos that are not finite numbers still give one of the keys.
        SelectionCase { { 90, 110 }, std::numeric_limits<double>::quiet_NaN(), 90 },
        SelectionCase { { 90, 110 }, kInf, 110 },
        SelectionCase { { 90, 110 }, -kInf, 90 },
        SelectionCase { { 90, std::numeric_limits<int>::max() }, 1.0e300, std::numeric_limits<int>::max() }));
