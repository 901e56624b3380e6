#include "preview/LoopStretcher.h"

#include "core/DiagnosticLog.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace tarvelo
{

namespace
{
constexpr double kContextSeconds = 1.0; // stretched ahead of the start and after the end
constexpr int kBlock = 8192;
} // namespace

std::int64_t LoopStretcher::cycleLength (double rate, double bpm) noexcept
{
    if (! (bpm > 0.0) || ! std::isfinite (bpm) || ! (rate > 0.0))
        return 0;
    return (std::int64_t) std::llround (rate * 1920.0 / bpm);
}

std::unique_ptr<LoopBuffer> LoopStretcher::stretch (const LoopBuffer& source,
                                                    double targetBpm,
                                                    double semitones,
                                                    Engine engine,
                                                    const Cancelled& cancelled)
{
    const auto cycle = source.effectiveLoop;
    const auto target = cycleLength (source.sampleRate, targetBpm);
    const int channels = source.numChannels;
    if (cycle < 2 || target < 2 || channels < 1 || ! std::isfinite (semitones) || std::abs (semitones) > 12.0)
        return {};

    try
    {
        const double ratio = (double) target / (double) cycle;
        // The context around the cycle: a second, or the whole cycle when it is shorter.
        const auto context = std::min<std::int64_t> (cycle, (std::int64_t) (kContextSeconds * source.sampleRate));
        const auto inputLength = context + cycle + context;
        const auto outputStart = (std::int64_t) std::llround ((double) context * ratio);
        const auto outputLength = (std::int64_t) std::llround ((double) inputLength * ratio);
        if (outputStart + target + 1 > outputLength)
            return {};

        // The input: the cycle's end, the cycle, the cycle's start; read through the seam.
        juce::AudioBuffer<float> input (channels, (int) inputLength);
        for (int ch = 0; ch < channels; ++ch)
        {
            auto* x = input.getWritePointer (ch);
            for (std::int64_t i = 0; i < inputLength; ++i)
                x[i] = source.seamSample (ch, ((i - context) % cycle + cycle) % cycle);
        }

        using RB = RubberBand::RubberBandStretcher;
        RB::Options options = RB::OptionProcessOffline | RB::OptionChannelsTogether | RB::OptionThreadingNever;
        options |= engine == Engine::finer ? RB::OptionEngineFiner : RB::OptionEngineFaster;
        if (! juce::exactlyEqual (semitones, 0.0))
            options |= RB::OptionPitchHighQuality;
        RB stretcher ((size_t) source.sampleRate, (size_t) channels, options, ratio, std::pow (2.0, semitones / 12.0));
        stretcher.setExpectedInputDuration ((size_t) inputLength);
        stretcher.setMaxProcessSize (kBlock);
        stretcher.setKeyFrameMap ({ { (size_t) context, (size_t) outputStart },
                                    { (size_t) (context + cycle), (size_t) (outputStart + target) } });

        std::vector<const float*> in ((size_t) channels);
        const auto study = [&]
        {
            for (std::int64_t done = 0; done < inputLength;)
            {
                if (cancelled && cancelled())
                    return false;
                const auto n = std::min<std::int64_t> (kBlock, inputLength - done);
                for (int ch = 0; ch < channels; ++ch)
                    in[(size_t) ch] = input.getReadPointer (ch) + done;
                done += n;
                stretcher.study (in.data(), (size_t) n, done == inputLength);
            }
            return true;
        };

        juce::AudioBuffer<float> output (channels, (int) outputLength + kBlock);
        std::int64_t produced = 0;
        std::vector<float*> out ((size_t) channels);
        const auto drain = [&]
        {
            for (int available; (available = stretcher.available()) > 0;)
            {
                const auto room = (std::int64_t) output.getNumSamples() - produced;
                const auto n = std::min<std::int64_t> (available, room);
                if (n <= 0)
                    return;
                for (int ch = 0; ch < channels; ++ch)
                    out[(size_t) ch] = output.getWritePointer (ch) + produced;
                produced += (std::int64_t) stretcher.retrieve (out.data(), (size_t) n);
            }
        };

        if (! study())
            return {};
        for (std::int64_t done = 0; done < inputLength;)
        {
            if (cancelled && cancelled())
                return {};
            const auto n = std::min<std::int64_t> (kBlock, inputLength - done);
            for (int ch = 0; ch < channels; ++ch)
                in[(size_t) ch] = input.getReadPointer (ch) + done;
            done += n;
            stretcher.process (in.data(), (size_t) n, done == inputLength);
            drain();
        }
        while (stretcher.available() >= 0 && produced < (std::int64_t) output.getNumSamples())
        {
            drain();
            if (stretcher.available() == 0)
                break;
        }

        if (produced < outputStart + target + 1)
        {
            diagLog ("[STRETCH] too little output: " + juce::String (produced) + " of "
                     + juce::String (outputStart + target + 1) + " frames");
            return {};
        }

        auto loop = std::make_unique<LoopBuffer>();
        loop->sampleRate = source.sampleRate;
        loop->numChannels = channels;
        loop->bpm = (int) std::lround (targetBpm);
        loop->loopLen = target + 1;
        loop->effectiveLoop = target;
        loop->fadeLen = 1;
        loop->buffer.setSize (channels, (int) loop->loopLen);
        for (int ch = 0; ch < channels; ++ch)
            loop->buffer.copyFrom (ch, 0, output, ch, (int) outputStart, (int) loop->loopLen);
        return loop;
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}

} // namespace tarvelo
