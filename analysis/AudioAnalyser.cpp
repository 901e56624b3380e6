// A render's analysis: decoded once (JUCE's readers), its loudness measured by
// libebur128, its waveform's peaks, and its features pooled from aubio's frames
// (analysis/FrameAnalyser), then standardised so that squared L2 compares them.
#include "analysis/AudioAnalyser.h"

#include "analysis/FeatureScaling.h"
#include "analysis/FrameAnalyser.h"
#include "core/DiagnosticLog.h"
#include "preview/RenderLimits.h"

#include <ebur128.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>

namespace tarvelo
{

namespace
{
constexpr double kMinRate = 8000.0;
// libebur128 reads interleaved audio: in pieces of this many frames.
constexpr int kLoudnessPieceFrames = 4096;
// Decoded audio kept between renders: a minute of stereo at 48 kHz.
constexpr std::int64_t kKeptScratchSamples = 60 * 48000 * 2;

juce::String pathText (const juce::File& f) { return f.getFullPathName(); }

float integratedLoudness (const juce::AudioBuffer<float>& audio, double sampleRate, std::vector<float>& interleaved)
{
    const int channels = audio.getNumChannels();
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> state (
        ebur128_init ((unsigned) channels, (unsigned long) sampleRate, EBUR128_MODE_I),
        [] (ebur128_state* s) { ebur128_destroy (&s); });
    if (state == nullptr)
        return -70.0f;
    // A mono render plays on both sides of a stereo bus: libebur128 counts a lone channel as
    // one of two (its default map is left, right, centre...), so a mono file and the same
    // audio as stereo measure alike.
    if (channels == 1)
        ebur128_set_channel (state.get(), 0, EBUR128_DUAL_MONO);
    else
        for (int c = 5; c < channels; ++c)
            ebur128_set_channel (state.get(), (unsigned) c, EBUR128_UNUSED);

    interleaved.resize ((size_t) kLoudnessPieceFrames * (size_t) channels);
    for (int start = 0; start < audio.getNumSamples(); start += kLoudnessPieceFrames)
    {
        const int n = std::min (kLoudnessPieceFrames, audio.getNumSamples() - start);
        for (int c = 0; c < channels; ++c)
        {
            const float* in = audio.getReadPointer (c, start);
            for (int i = 0; i < n; ++i)
                interleaved[(size_t) (i * channels + c)] = in[i];
        }
        if (ebur128_add_frames_float (state.get(), interleaved.data(), (size_t) n) != EBUR128_SUCCESS)
            return -70.0f;
    }
    double lufs = -HUGE_VAL;
    if (ebur128_loudness_global (state.get(), &lufs) != EBUR128_SUCCESS || ! std::isfinite (lufs))
        return -70.0f;
    return (float) std::max (lufs, -70.0);
}

std::array<std::uint8_t, ClipAnalysis::waveformPoints> waveformPeaks (const juce::AudioBuffer<float>& audio)
{
    std::array<std::uint8_t, ClipAnalysis::waveformPoints> peaks {};
    const auto frames = (std::int64_t) audio.getNumSamples();
    for (int p = 0; p < ClipAnalysis::waveformPoints; ++p)
    {
        const auto start = (int) (frames * p / ClipAnalysis::waveformPoints);
        const auto end =
            std::min ((int) frames, std::max (start + 1, (int) (frames * (p + 1) / ClipAnalysis::waveformPoints)));
        float peak = 0.0f;
        for (int c = 0; c < audio.getNumChannels() && end > start; ++c)
        {
            const auto range =
                juce::FloatVectorOperations::findMinAndMax (audio.getReadPointer (c, start), end - start);
            peak = std::max ({ peak, -range.getStart(), range.getEnd() });
        }
        peaks[(size_t) p] = (std::uint8_t) std::lround (std::clamp (peak, 0.0f, 1.0f) * 255.0f);
    }
    return peaks;
}
} // namespace

struct AudioAnalyser::Scratch
{
    juce::AudioFormatManager formats;
    FrameAnalyser frames;
    std::vector<float> interleaved;
    juce::AudioBuffer<float> decoded;
};

AudioAnalyser::AudioAnalyser() : scratch (std::make_unique<Scratch>()) { scratch->formats.registerBasicFormats(); }
AudioAnalyser::~AudioAnalyser() = default;

int AudioAnalyser::featureSize() { return FeatureScaling::size; }
int AudioAnalyser::version() { return FeatureScaling::version; }

float AudioAnalyser::distance (const float* a, const float* b) noexcept
{
    float sum = 0.0f;
    for (int i = 0; i < FeatureScaling::size; ++i)
    {
        const float d = a[i] - b[i];
        sum += d * d;
    }
    return sum;
}

std::optional<ClipAnalysis> AudioAnalyser::analyse (const juce::File& render)
{
    try
    {
        const std::unique_ptr<juce::AudioFormatReader> reader (scratch->formats.createReaderFor (render));
        if (reader == nullptr)
        {
            diagLog ("[ANALYSIS] cannot read " + pathText (render));
            return std::nullopt;
        }
        const auto channels = (std::int64_t) reader->numChannels;
        if (! RenderLimits::allow (reader->sampleRate, reader->lengthInSamples, channels) || reader->lengthInSamples < 1
            || reader->lengthInSamples * channels > RenderLimits::kMaxBufferSamples)
        {
            diagLog ("[ANALYSIS] refused " + pathText (render) + ": " + juce::String (reader->lengthInSamples)
                     + " frames of " + juce::String (channels) + " channels at " + juce::String (reader->sampleRate)
                     + " Hz");
            return std::nullopt;
        }
        auto& decoded = scratch->decoded;
        decoded.setSize ((int) channels, (int) reader->lengthInSamples, false, false, true);
        if (! reader->read (&decoded, 0, decoded.getNumSamples(), 0, true, true))
        {
            diagLog ("[ANALYSIS] cannot decode " + pathText (render));
            return std::nullopt;
        }
        auto result = analyse (decoded, reader->sampleRate);
        if (! result)
            diagLog ("[ANALYSIS] nothing to analyse in " + pathText (render));
        // The buffer is kept for the next render, unless this one was long.
        if ((std::int64_t) decoded.getNumSamples() * decoded.getNumChannels() > kKeptScratchSamples)
            decoded.setSize (0, 0);
        return result;
    }
    catch (const std::bad_alloc&)
    {
        diagLog ("[ANALYSIS] out of memory reading " + pathText (render));
        return std::nullopt;
    }
}

std::optional<ClipAnalysis> AudioAnalyser::analyse (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    if (audio.getNumChannels() < 1 || audio.getNumSamples() < 1 || ! std::isfinite (sampleRate) || sampleRate < kMinRate
        || sampleRate > RenderLimits::kMaxRate)
        return std::nullopt;

    ClipAnalysis result;
    result.loudnessLufs = integratedLoudness (audio, sampleRate, scratch->interleaved);
    result.waveform = waveformPeaks (audio);

    const auto& frames = scratch->frames.analyse (audio, sampleRate);
    FeatureScaling::features (frames, result.features);
    for (auto& v : result.features)
        if (! std::isfinite (v))
            v = 0.0f;
    return result;
}

} // namespace tarvelo
