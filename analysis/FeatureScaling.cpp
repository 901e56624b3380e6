/*
 * Makes a clip's frames into the vector that sounds are compared by. The features function
 * collects the description, standardises it in place with the stored constants, and lets project
 * reduce it to the discriminants and the weighted summaries. The constants are matched to values
 * by position alone, so the order in which summarise and the codebook append theirs must stay as
 * it was when the constants were written.
 */
#include "analysis/FeatureScaling.h"

#include "analysis/FeatureConstants.h"

namespace tarvelo::FeatureScaling
{

// Compares only the counts: a change that reorders the description or computes a value differently
// still compiles, though the constants no longer fit.
static_assert (FeatureConstants::described == described && FeatureConstants::discriminants == discriminants
                   && FeatureConstants::codewords == codewords,
               "analysis/FeatureConstants.h was written for another description: run benchmarks/analysis again");

// The axes are stored with one row per description value: value 2 of discriminant 3 is at 2 * 9 +
// 3 = 21. A z that is too short counts as zeros at its end. As features is cleared first, it must
// not be the same vector as z.
void project (const std::vector<float>& z, std::vector<float>& features)
{
    features.assign ((size_t) size, 0.0f);
    for (int d = 0; d < discriminants; ++d)
    {
        float sum = 0.0f;
        for (int i = 0; i < described && i < (int) z.size(); ++i)
            sum += FeatureConstants::discriminantAxes[(size_t) (i * discriminants + d)] * z[(size_t) i];
        features[(size_t) d] = sum;
    }
    for (int i = 0; i < summaries && i < (int) z.size(); ++i)
        features[(size_t) (discriminants + i)] =
            summaryWeight * FeatureConstants::summaryWeights[(size_t) i] * z[(size_t) i];
}

void features (const ClipFrames& frames, std::vector<float>& out)
{
    const auto active = FramePooling::activeFrames (frames);
    std::vector<float> description;
    description.reserve ((size_t) described);
    summarise (frames, active, description);
    FramePooling::codebookHistogram (frames,
                                     active,
                                     FeatureConstants::frameMean.data(),
                                     FeatureConstants::frameScale.data(),
                                     FeatureConstants::codebook.data(),
                                     codewords,
                                     description);
    // The scale is a factor, not a divisor. The codebook counts are standardised along with the
    // summaries, since both are in the description by now.
    for (size_t i = 0; i < description.size(); ++i)
        description[i] = (description[i] - FeatureConstants::mean[i]) * FeatureConstants::scale[i];
    project (description, out);
}

} // namespace tarvelo::FeatureScaling
