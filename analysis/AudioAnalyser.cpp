/*
 * Turns a render into 16 plain features, a loudness and a 64-point waveform. The file overload
 * decodes the render and hands the samples to the buffer overload, which does the work. That one
 * measures loudness first, because a feature is made from it, then mixes the channels to mono and
 * walks the mix in frames of 2048 samples. Each frame gives one value to each of several lists,
 * and the means and deviations of these lists become most of the features. The mono mix lives in
 * the scratch that the instance owns, so two threads must not analyse with the same instance.
 */
#include "analysis/AudioAnalyser.h"

#include "core/DiagnosticLog.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <ebur128.h>

#include <algorithm>
#include <cmath>

namespace tarvelo
{

namespace
{
constexpr int kFrame = 2048;
constexpr int kFeatures = 16;

float meanOf (const std::vector<float>& values)
{
    if (values.empty())
        return 0.0f;
    double sum = 0.0;
    for (auto v : values)
        sum += v;
    return (float) (sum / (double) values.size());
}

// The root of the mean squared distance from the given mean, divided by the count and not by the
// count less one: a single value gives 0. The caller passes the mean of the same values.
float deviationOf (const std::vector<float>& values, float mean)
{
    if (values.empty())
        return 0.0f;
    double sum = 0.0;
    for (auto v : values)
        sum += (double) (v - mean) * (double) (v - mean);
    return (float) std::sqrt (sum / (double) values.size());
}
} // namespace

struct AudioAnalyser::Scratch
{
    juce::AudioFormatManager formats;
    std::vector<float> mono;
};

AudioAnalyser::AudioAnalyser() : scratch (std::make_unique<Scratch>()) { scratch->formats.registerBasicFormats(); }

AudioAnalyser::~AudioAnalyser() = default;

int AudioAnalyser::featureSize() { return kFeatures; }

// AnalysisStore writes this number in its header and refuses a file with another. It has to go up
// with any change to how the features below are computed, or old and new vectors would be compared
// with each other.
int AudioAnalyser::version() { return 1; }

// Left without a square root, which would not change which of two sounds is nearer. Both pointers
// must lead to at least 16 values.
float AudioAnalyser::distance (const float* a, const float* b) noexcept
{
    float sum = 0.0f;
    for (int i = 0; i < kFeatures; ++i)
    {
        const auto d = a[i] - b[i];
        sum += d * d;
    }
    return sum;
}

std::optional<ClipAnalysis> AudioAnalyser::analyse (const juce::File& render)
{
    std::unique_ptr<juce::AudioFormatReader> reader (scratch->formats.createReaderFor (render));
    // The whole clip is decoded into memory, so it is limited to 8 channels and 600 seconds: at 48
    // kHz that is 28,800,000 samples per channel.
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->numChannels <= 0
        || reader->lengthInSamples > (juce::int64) (reader->sampleRate * 600.0) || reader->numChannels > 8)
    {
        diagLog ("[ANALYSIS] cannot read " + render.getFullPathName());
        return std::nullopt;
    }
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    if (! reader->read (&audio, 0, audio.getNumSamples(), 0, true, true))
    {
        diagLog ("[ANALYSIS] cannot decode " + render.getFullPathName());
        return std::nullopt;
    }
    return analyse (audio, reader->sampleRate);
}

std::optional<ClipAnalysis> AudioAnalyser::analyse (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    const int channels = audio.getNumChannels(), frames = audio.getNumSamples();
    // Written as a negated range so that a sample rate that is not a number is refused too.
    if (channels <= 0 || frames <= 0 || ! (sampleRate >= 8000.0 && sampleRate <= 768000.0))
        return std::nullopt;

    ClipAnalysis result;

    // Loudness: EBU R128 integrated, all channels as they are.
    if (auto* state = ebur128_init ((unsigned) channels, (unsigned long) sampleRate, EBUR128_MODE_I))
    {
        // The library takes interleaved samples while JUCE keeps each channel apart, so they are
        // rearranged in blocks of 4096 frames. The last block may be shorter.
        std::vector<float> interleaved ((size_t) channels * 4096);
        for (int start = 0; start < frames; start += 4096)
        {
            const int n = std::min (4096, frames - start);
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c)
                    interleaved[(size_t) (i * channels + c)] = audio.getSample (c, start + i);
            ebur128_add_frames_float (state, interleaved.data(), (size_t) n);
        }
        double lufs = -70.0;
        // Silence has no finite loudness. It stays at -70, as does a clip whose state could not be
        // made, and quieter results are raised to -70.
        if (ebur128_loudness_global (state, &lufs) == EBUR128_SUCCESS && std::isfinite (lufs))
            result.loudnessLufs = (float) std::max (-70.0, lufs);
        ebur128_destroy (&state);
    }

    // The channels' mean, for the waveform and the plain statistics below.
    auto& mono = scratch->mono;
    mono.assign ((size_t) frames, 0.0f);
    for (int c = 0; c < channels; ++c)
    {
        const auto* in = audio.getReadPointer (c);
        for (int i = 0; i < frames; ++i)
            mono[(size_t) i] += in[i] / (float) channels;
    }

    for (int p = 0; p < ClipAnalysis::waveformPoints; ++p)
    {
        // Multiplied in 64 bits, as frames * 64 no longer fits an int from 33,554,432 frames on. A
        // clip shorter than 64 frames repeats samples: with 16 frames, points 0 to 3 all show
        // frame 0.
        const auto from = (int) ((juce::int64) frames * p / ClipAnalysis::waveformPoints);
        const auto to = std::max (from + 1, (int) ((juce::int64) frames * (p + 1) / ClipAnalysis::waveformPoints));
        float peak = 0.0f;
        // Looks at each channel and not at the mean, where channels of opposite sign would cancel
        // out. A peak of 0.5 is stored as 128, one above full scale as 255.
        for (int i = from; i < std::min (to, frames); ++i)
            for (int c = 0; c < channels; ++c)
                peak = std::max (peak, std::abs (audio.getSample (c, i)));
        result.waveform[(size_t) p] = (std::uint8_t) std::lround (std::clamp (peak, 0.0f, 1.0f) * 255.0f);
    }

    // Frame statistics: level, zero crossings, brightness (the first difference's share of
    // the level) and the share of a low band (a one-pole low-pass near 200 Hz).
    std::vector<float> level, crossings, brightness, lowShare, rise;
    const auto lowCoefficient = (float) std::exp (-2.0 * juce::MathConstants<double>::pi * 200.0 / sampleRate);
    // The filter and the previous sample run on across frames, so a frame's start makes no false
    // jump. lastLevel starts at -100 dB, so a clip that begins with sound counts its first frame
    // as a rise.
    float low = 0.0f, previous = 0.0f, lastLevel = -100.0f;
    int silent = 0;
    double peakAll = 0.0, sumSquares = 0.0;
    for (int start = 0; start < frames; start += kFrame)
    {
        const int n = std::min (kFrame, frames - start);
        double energy = 0.0, diffEnergy = 0.0, lowEnergy = 0.0;
        int zc = 0;
        for (int i = 0; i < n; ++i)
        {
            const auto x = mono[(size_t) (start + i)];
            energy += (double) x * x;
            diffEnergy += (double) (x - previous) * (x - previous);
            low = (1.0f - lowCoefficient) * x + lowCoefficient * low;
            lowEnergy += (double) low * low;
            if ((x >= 0.0f) != (previous >= 0.0f))
                ++zc;
            previous = x;
            peakAll = std::max (peakAll, (double) std::abs (x));
        }
        sumSquares += energy;
        // Divided by the frame's own length, so that a short last frame compares with full ones.
        // The small term keeps the logarithm finite: digital silence gives -180 dB, stored below
        // as -3.
        const auto rms = std::sqrt (energy / n);
        const auto db = (float) (20.0 * std::log10 (rms + 1.0e-9));
        if (db < -60.0f)
            ++silent;
        level.push_back (db / 60.0f);
        crossings.push_back ((float) zc / (float) n);
        // The ratios are taken only where there is energy to divide by; a silent frame counts as
        // 0.
        brightness.push_back (energy > 1.0e-12 ? (float) std::sqrt (diffEnergy / energy) : 0.0f);
        lowShare.push_back (energy > 1.0e-12 ? (float) (lowEnergy / energy) : 0.0f);
        // Marks a frame more than 6 dB louder than the one before: -30 to -20 dB counts, -30 to
        // -25 dB does not.
        rise.push_back (std::max (0.0f, db - lastLevel) > 6.0f ? 1.0f : 0.0f);
        lastLevel = db;
    }

    const auto rmsAll = std::sqrt (sumSquares / frames);
    const auto frameCount = (float) level.size();
    // The order is the meaning of each feature, and the factors bring the values to similar sizes
    // so that none rules the distance. A loudness of -14 LUFS gives (-14 + 70) / 70 = 0.8. The
    // four zeros hold the places of the quarters filled in below, and the list must keep kFeatures
    // entries.
    result.features = {
        meanOf (level),
        deviationOf (level, meanOf (level)),
        meanOf (crossings) * 10.0f,
        deviationOf (crossings, meanOf (crossings)) * 10.0f,
        meanOf (brightness),
        deviationOf (brightness, meanOf (brightness)),
        meanOf (lowShare),
        deviationOf (lowShare, meanOf (lowShare)),
        meanOf (rise) * 4.0f,
        (float) silent / frameCount,
        rmsAll > 1.0e-9 ? (float) (std::log10 (peakAll / rmsAll + 1.0e-9)) : 0.0f,
        (result.loudnessLufs + 70.0f) / 70.0f,
        0.0f,
        0.0f,
        0.0f,
        0.0f,
    };
    // The level's course over the clip in four quarters: a swell and a fade differ.
    for (int q = 0; q < 4; ++q)
    {
        // Whole-number division shares out the frames without gaps: 6 frames give quarters of 1,
        // 2, 1 and 2. With fewer than 4 frames some quarters are empty and stay 0.
        const auto from = level.size() * (size_t) q / 4, to = level.size() * (size_t) (q + 1) / 4;
        double sum = 0.0;
        for (auto i = from; i < to; ++i)
            sum += level[i];
        result.features[(size_t) (12 + q)] = to > from ? (float) (sum / (double) (to - from)) : 0.0f;
    }
    // One value that is not a number would make every distance to this clip not a number, so such
    // values become 0.
    for (auto& f : result.features)
        if (! std::isfinite (f))
            f = 0.0f;
    return result;
}

} // namespace tarvelo
