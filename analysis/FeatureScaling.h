#pragma once

#include "analysis/FrameAnalyser.h"

#include <array>
#include <vector>

namespace tarvelo
{

/**
    Which summaries of a clip's frames make its features, and the constants that
    standardise them (each value's mean and scale over a labelled set of real
    recordings, printed by benchmarks/analysis: see docs/performance.md).
*/
namespace FeatureScaling
{
constexpr int size = 2 * ClipFrames::coefficients + ClipFrames::coefficients + ClipFrames::coefficients + 4 + 3;
constexpr int version = 1;
/** The attack: this many frames (23 ms each) from the first that sounds. */
constexpr int attackFrames = 3;

inline void pool (const ClipFrames& frames, std::vector<float>& out)
{
    const auto active = FramePooling::activeFrames (frames);
    FramePooling::mfccMeanAndDeviation (frames, active, out);
    FramePooling::segmentMfcc (frames, active, 0, attackFrames, out);
    FramePooling::mfccChangeDeviation (frames, active, out);
    FramePooling::envelope (frames, out);
    FramePooling::rhythmAndBrightness (frames, active, out);
}

// clang-format off
constexpr std::array<float, size> mean {};
constexpr std::array<float, size> scale {};
// clang-format on

/** (value - mean) * scale, in place. */
inline void standardise (std::vector<float>& features)
{
    for (size_t i = 0; i < features.size() && i < (size_t) size; ++i)
        features[i] = (features[i] - mean[i]) * (scale[i] > 0.0f ? scale[i] : 1.0f);
}
} // namespace FeatureScaling

} // namespace tarvelo
