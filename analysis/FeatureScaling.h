#pragma once

#include "analysis/FrameAnalyser.h"

#include <vector>

namespace tarvelo
{

/**
    How a clip's frames become its features. First the description: summaries of the
    frames (MFCC mean and deviation, the attack's MFCCs, the envelope, onsets, centroid,
    tonality, aubio's spectral shape) and the frames counted against a codebook of MFCC
    frames. Each value is standardised over a labelled set of real recordings. The
    features are then the description's 9 linear discriminants (the directions that best
    told the set's classes apart), followed by the summaries at a small weight (each by how
    well it told the classes apart), so that sounds of other kinds still compare by timbre.

    The constants (analysis/FeatureConstants.h) are written by benchmarks/analysis
    (VOKEL_CONSTANTS_OUT; see docs/performance.md, "Similar sounds").
*/
namespace FeatureScaling
{
/** The attack: this many frames (23 ms each) from the first that sounds. */
constexpr int attackFrames = 3;
constexpr int summaries =
    2 * ClipFrames::coefficients + ClipFrames::coefficients + 4 + 3 + 3 + 2 * ClipFrames::shapeDescriptors;
constexpr int codewords = 64;
constexpr int described = summaries + codewords;
constexpr int discriminants = 9;
constexpr int size = discriminants + summaries;
constexpr float summaryWeight = 0.05f;
constexpr int version = 4;

/** The summaries of the frames: `summaries` values. */
inline void summarise (const ClipFrames& frames, const std::vector<bool>& active, std::vector<float>& out)
{
    FramePooling::mfccMeanAndDeviation (frames, active, out);
    FramePooling::segmentMfcc (frames, active, 0, attackFrames, out);
    FramePooling::envelope (frames, out);
    FramePooling::rhythmAndBrightness (frames, active, out);
    FramePooling::tonality (frames, active, out);
    FramePooling::spectralShape (frames, active, out);
}

/** The standardised description (`described` values) made into `size` features. */
void project (const std::vector<float>& standardisedDescription, std::vector<float>& features);

/** A clip's features from its frames. */
void features (const ClipFrames& frames, std::vector<float>& out);
} // namespace FeatureScaling

} // namespace tarvelo
