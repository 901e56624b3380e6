#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

namespace tarvelo::test
{

/** A play head whose answer the test sets before each block, as a host would. */
class ScriptedPlayHead : public juce::AudioPlayHead
{
public:
    /** When false, getPosition() gives no position at all. */
    bool hasPosition = true;
    bool playing = false;
    std::optional<double> bpm;
    std::optional<double> ppq;
    std::optional<juce::int64> timeInSamples;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};

        PositionInfo info;
        info.setIsPlaying (playing);
        if (bpm)
            info.setBpm (*bpm);
        if (ppq)
            info.setPpqPosition (*ppq);
        if (timeInSamples)
            info.setTimeInSamples (*timeInSamples);
        return info;
    }

    /** Moves the transport on by one block of the given length at the current tempo. */
    void advance (int numSamples, double sampleRate)
    {
        if (! playing)
            return;
        if (timeInSamples)
            *timeInSamples += numSamples;
        if (ppq && bpm)
            *ppq += numSamples / sampleRate * (*bpm / 60.0);
    }
};

} // namespace tarvelo::test
