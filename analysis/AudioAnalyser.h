#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarvelo
{

/** What the analysis keeps of one render: how it sounds (a vector compared by
    squared Euclidean distance: near means alike), how loud it is and the shape
    of its waveform for the page's rows. */
struct ClipAnalysis
{
    static constexpr int waveformPoints = 64;

    /** AudioAnalyser::featureSize() values; alike sounds are near in squared L2. */
    std::vector<float> features;
    /** EBU R128 integrated loudness, LUFS; -70 for silence. */
    float loudnessLufs = -70.0f;
    /** The loudest sample's magnitude in each 64th of the clip, 0 (silence) to 255 (full scale). */
    std::array<std::uint8_t, waveformPoints> waveform {};
};

/**
    Analyses a render for similar sounds, even loudness and the rows' waveforms.

    Threads: any thread but the audio thread and the message thread; allocates.
    One instance per thread (it may keep scratch buffers).
*/
class AudioAnalyser
{
public:
    AudioAnalyser();
    ~AudioAnalyser();

    /** The length of ClipAnalysis::features, fixed for a version. */
    [[nodiscard]] static int featureSize();
    /** Changes whenever the features change meaning: analyses stored by another version are made again. */
    [[nodiscard]] static int version();

    /** Decodes a render (OGG, WAV, FLAC) and analyses it; nothing, with a log line, for a file it cannot read. */
    [[nodiscard]] std::optional<ClipAnalysis> analyse (const juce::File& render);
    /** Analyses decoded audio, any channel count; nothing for an empty buffer or a sample rate out of range. */
    [[nodiscard]] std::optional<ClipAnalysis> analyse (const juce::AudioBuffer<float>& audio, double sampleRate);

    /** Squared Euclidean distance of two feature vectors of featureSize() values. */
    [[nodiscard]] static float distance (const float* a, const float* b) noexcept;

private:
    struct Scratch;
    std::unique_ptr<Scratch> scratch;
};

} // namespace tarvelo
