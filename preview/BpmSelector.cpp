#include "preview/BpmSelector.h"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

namespace tarvelo
{

namespace
{
constexpr int kStandardSlow = 120;
constexpr int kStandardMid = 133;
constexpr int kStandardFast = 145;

// Rounds half away from zero; absurd tempos are held at the ends of int's range.
int roundedTarget (double bpm) noexcept
{
    constexpr double lowest = (double) std::numeric_limits<int>::min();
    constexpr double highest = (double) std::numeric_limits<int>::max();
    return (int) std::round (bpm < lowest ? lowest : (bpm > highest ? highest : bpm));
}
} // namespace

int BpmSelector::selectBpm (const std::map<int, std::string>& renders, double hostBpm) noexcept
{
    if (renders.empty())
        return 0;

    if (! std::isfinite (hostBpm))
        return hostBpm > 0.0 ? renders.rbegin()->first : renders.begin()->first;

    const int target = roundedTarget (hostBpm);

    // The standard set is split into bands rather than by distance, so that a
    // tempo of 139 (equally far from 133 and 145) plays the faster render.
    if (renders.size() <= 3 && renders.count (kStandardSlow) > 0 && renders.count (kStandardMid) > 0
        && renders.count (kStandardFast) > 0)
    {
        if (target < 127)
            return kStandardSlow;
        if (target <= 138)
            return kStandardMid;
        return kStandardFast;
    }

    if (renders.count (target) > 0)
        return target;

    const auto upper = renders.upper_bound (target);
    if (upper == renders.end())
        return renders.rbegin()->first;
    if (upper == renders.begin())
        return renders.begin()->first;

    const auto lower = std::prev (upper);
    // An exact tie goes to the slower render.
    const auto below = (std::int64_t) target - lower->first;
    const auto above = (std::int64_t) upper->first - target;
    return below > above ? upper->first : lower->first;
}

} // namespace tarvelo
