#pragma once

#include "analysis/FrameAnalyser.h"

#include <array>
#include <vector>

namespace tarvelo
{

/**
    Which summaries of a clip's frames make its features, and the constants that
    standardise them: each value less its mean over a labelled set of real recordings,
    divided by its deviation there and weighted by how well it told the set's classes
    apart (between-class over within-class deviation). benchmarks/analysis prints them
    (VOKEL_SCALING_OUT; see docs/performance.md).
*/
namespace FeatureScaling
{
constexpr int size = 2 * ClipFrames::coefficients + ClipFrames::coefficients + 4 + 3 + 2 + 2 * ClipFrames::shapeDescriptors;
constexpr int version = 1;
/** The attack: this many frames (23 ms each) from the first that sounds. */
constexpr int attackFrames = 3;

inline void pool (const ClipFrames& frames, std::vector<float>& out)
{
    const auto active = FramePooling::activeFrames (frames);
    FramePooling::mfccMeanAndDeviation (frames, active, out);
    FramePooling::segmentMfcc (frames, active, 0, attackFrames, out);
    FramePooling::envelope (frames, out);
    FramePooling::rhythmAndBrightness (frames, active, out);
    FramePooling::tonality (frames, active, out);
    FramePooling::spectralShape (frames, active, out);
}

// clang-format off
constexpr std::array<float, size> mean {
    -15.6725f, 1.97231f, 0.51406f, 0.520351f, 0.217206f, 0.220004f, 0.0555434f, 0.0771896f,
    0.0266704f, 0.0843585f, 0.019336f, 0.0435373f, 0.0260594f, 3.97772f, 0.770722f, 0.435996f,
    0.310554f, 0.248069f, 0.223682f, 0.197389f, 0.187943f, 0.178226f, 0.172444f, 0.162413f,
    0.162132f, 0.157567f, -10.491f, 1.94103f, 0.449375f, 0.444356f, 0.173164f, 0.18625f,
    0.0505908f, 0.0747315f, 0.00737433f, 0.0724239f, 0.031392f, 0.0469711f, 0.021851f, -0.430303f,
    -2.58563f, -1.3329f, 0.606087f, 1.21754f, 10.3281f, 0.529911f, 0.584686f, 6.38808f,
    11087.3f, 2891.38f, 5.0013f, 2.019f, 142.383f, 89.0922f, -1.26611e-05f, 2.35471e-06f,
    -0.0349046f, 0.158857f, 166.624f, 51.0713f,
};
constexpr std::array<float, size> scale {
    0.162832f, 0.479648f, 0.799683f, 1.49313f, 1.33063f, 1.79129f, 2.39678f, 1.99276f,
    1.63999f, 1.51435f, 1.3681f, 2.45418f, 1.79363f, 0.316121f, 0.741873f, 1.5973f,
    1.8934f, 3.42595f, 3.49053f, 6.13259f, 6.16728f, 7.37461f, 6.87413f, 8.37665f,
    8.52249f, 9.10901f, 0.18484f, 0.459578f, 0.60932f, 1.38632f, 1.30402f, 1.88208f,
    2.12058f, 2.30485f, 1.71233f, 1.86772f, 1.54744f, 2.46329f, 1.69911f, 0.902044f,
    1.04468f, 0.854408f, 2.28574f, 1.08493f, 0.829382f, 1.33335f, 4.55421f, 0.279345f,
    0.000152493f, 0.000120985f, 0.0867829f, 0.195788f, 0.000558336f, 0.00103222f, 185397.0f, 292851.0f,
    0.436856f, 0.774564f, 0.00862654f, 0.0126132f,
};
// clang-format on

/** (value - mean) * scale, in place. */
inline void standardise (std::vector<float>& features)
{
    for (size_t i = 0; i < features.size() && i < (size_t) size; ++i)
        features[i] = (features[i] - mean[i]) * (scale[i] > 0.0f ? scale[i] : 1.0f);
}
} // namespace FeatureScaling

} // namespace tarvelo
