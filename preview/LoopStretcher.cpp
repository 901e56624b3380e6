#include "preview/LoopStretcher.h"

#include "core/DiagnosticLog.h"
#include "preview/BeatSlicer.h"

#include <rubberband/RubberBandStretcher.h>
#include <soxr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <new>

namespace tarvelo
{

namespace
{
constexpr double kLeadSeconds = 1.0; // stretched ahead of the start place
constexpr double kQuickLeadSeconds = 0.25; // the same when partial loops are wanted soon
constexpr double kTailSeconds = 1.0; // stretched after the cycle's end
constexpr double kFirstPartialSeconds = 0.15; // the cycle stretched before the first partial loop
constexpr double kPartialStepSeconds = 2.0; // the most of the cycle stretched between two partial loops
constexpr int kJoinFrames = 1024; // the cross-fades of partial loops and of the seam
constexpr int kBlock = 8192;
constexpr int kCancelBlock = 2048; // the input handed to the stretcher between two cancelled() calls

// The cycle read through its seam, with its first frame again at its end: read straight, with
// no call or modulo per frame (a preview waits for the reads below).
juce::AudioBuffer<float> seamed (const LoopBuffer& source)
{
    const auto cycle = source.effectiveLoop;
    juce::AudioBuffer<float> out (source.numChannels, (int) cycle + 1);
    for (int ch = 0; ch < source.numChannels; ++ch)
    {
        auto* y = out.getWritePointer (ch);
        std::copy_n (source.buffer.getReadPointer (ch), cycle, y);
        for (int i = 0; i < source.fadeLen && i < cycle; ++i)
            y[i] = source.seamSample (ch, i);
        y[cycle] = y[0];
    }
    return out;
}

// The cycle played faster or slower into target frames, as an unstretched loop plays.
juce::AudioBuffer<float> sped (const juce::AudioBuffer<float>& cycle, std::int64_t target)
{
    const auto frames = (std::int64_t) cycle.getNumSamples() - 1;
    juce::AudioBuffer<float> out (cycle.getNumChannels(), (int) target + 1);
    const double step = (double) frames / (double) target;
    for (int ch = 0; ch < cycle.getNumChannels(); ++ch)
    {
        const auto* x = cycle.getReadPointer (ch);
        auto* y = out.getWritePointer (ch);
        for (std::int64_t i = 0; i <= target; ++i)
        {
            const double at = (double) i * step;
            const auto i0 = std::min ((std::int64_t) at, frames - 1);
            const auto t = (float) (at - (double) i0);
            y[i] = x[i0] + t * (x[i0 + 1] - x[i0]);
        }
    }
    return out;
}

// How many frames longer (or shorter) than target the run's cycle is best taken so that its end
// meets its beginning in phase: the stretcher's phases drift, and where the run comes round a
// tone would jump in phase (a second around it read 7-15 cents off). The lag, within 10 ms,
// at which what the run made past the cycle's end is most like the lead before its start; 0
// where nothing is alike enough to tell (noise, a change of chord at the join).
std::int64_t phaseLag (const juce::AudioBuffer<float>& output,
                       std::int64_t outLead,
                       std::int64_t target,
                       std::int64_t produced,
                       double rate)
{
    constexpr double kAlikeEnough = 0.9;
    const auto width = std::min<std::int64_t> (4096, outLead);
    const auto reach = std::min<std::int64_t> ((std::int64_t) (0.01 * rate), produced - outLead - target);
    if (width < 256 || reach < 1)
        return 0;
    std::int64_t best = 0;
    double bestLikeness = kAlikeEnough;
    for (auto lag = -reach; lag <= reach; ++lag)
    {
        double dot = 0.0, lead = 0.0, end = 0.0;
        for (int ch = 0; ch < output.getNumChannels(); ++ch)
        {
            const auto* x = output.getReadPointer (ch) + outLead;
            for (auto j = -width; j < 0; ++j)
            {
                const auto a = (double) x[j], b = (double) x[target + lag + j];
                dot += a * b;
                lead += a * a;
                end += b * b;
            }
        }
        const auto likeness = lead > 0.0 && end > 0.0 ? dot / std::sqrt (lead * end) : 0.0;
        if (likeness > bestLikeness)
        {
            bestLikeness = likeness;
            best = lag;
        }
    }
    return best;
}

// Resamples a cycle (read round its end) to `length` frames with libsoxr, in place.
bool resampleCycle (juce::AudioBuffer<float>& cycle, std::int64_t length)
{
    const auto frames = (std::int64_t) cycle.getNumSamples();
    const int channels = cycle.getNumChannels();
    const auto pad = std::min<std::int64_t> (8192, frames);
    const double ratio = (double) length / (double) frames;
    juce::AudioBuffer<float> padded (channels, (int) (frames + 2 * pad));
    for (int ch = 0; ch < channels; ++ch)
        for (std::int64_t i = 0; i < frames + 2 * pad; ++i)
            padded.setSample (ch, (int) i, cycle.getSample (ch, (int) (((i - pad) % frames + frames) % frames)));
    const auto outFrames = (std::int64_t) std::ceil ((double) (frames + 2 * pad) * ratio) + 16;
    juce::AudioBuffer<float> out (channels, (int) outFrames);
    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const auto quality = soxr_quality_spec (SOXR_VHQ, 0);
    size_t used = 0, made = 0;
    const auto error = soxr_oneshot ((double) frames,
                                     (double) length,
                                     (unsigned) channels,
                                     padded.getArrayOfReadPointers(),
                                     (size_t) padded.getNumSamples(),
                                     &used,
                                     static_cast<soxr_out_t> (const_cast<float**> (out.getArrayOfWritePointers())),
                                     (size_t) outFrames,
                                     &made,
                                     &io,
                                     &quality,
                                     nullptr);
    const auto first = (std::int64_t) std::llround ((double) pad * ratio);
    if (error != nullptr || (std::int64_t) made < first + length)
    {
        diagLog ("[STRETCH] the cycle's join could not be resampled: "
                 + juce::String (error != nullptr ? error : "too little output"));
        return false;
    }
    cycle.setSize (channels, (int) length);
    for (int ch = 0; ch < channels; ++ch)
        cycle.copyFrom (ch, 0, out, ch, (int) first, (int) length);
    return true;
}
} // namespace

bool LoopStretcher::isMusical (double renderBpm, double targetBpm) noexcept
{
    // Written so that a NaN fails every comparison.
    return renderBpm > 0.0 && targetBpm >= kMinTempo && targetBpm <= kMaxTempo
           && targetBpm <= renderBpm * kMaxSpeedRatio && targetBpm * kMaxSpeedRatio >= renderBpm;
}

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
    return stretch (source, targetBpm, semitones, engine, cancelled, Progressive {});
}

namespace
{
std::atomic<int> previewsUnderWay { 0 };

// Counts a preview's stretch for as long as it runs.
struct PreviewUnderWay
{
    explicit PreviewUnderWay (bool counts) : counted (counts)
    {
        if (counted)
            previewsUnderWay.fetch_add (1);
    }
    ~PreviewUnderWay()
    {
        if (counted)
            previewsUnderWay.fetch_sub (1);
    }
    const bool counted;
};
} // namespace

bool LoopStretcher::previewUnderWay() noexcept { return previewsUnderWay.load() > 0; }

std::unique_ptr<LoopBuffer> LoopStretcher::stretch (const LoopBuffer& source,
                                                    double targetBpm,
                                                    double semitones,
                                                    Engine engine,
                                                    const Cancelled& cancelled,
                                                    const Progressive& progressive)
{
    const PreviewUnderWay underWay (progressive.partial != nullptr);
    const auto cycle = source.effectiveLoop;
    const auto target = cycleLength (source.sampleRate, targetBpm);
    const int channels = source.numChannels;
    if (cycle < 2 || target < 2 || channels < 1 || ! std::isfinite (semitones) || std::abs (semitones) > 12.0
        || ! isMusical (source.bpm, targetBpm))
        return {};

    try
    {
        // A render cut short of its 32 beats has a short cycle: made into 32 beats it would be
        // slowed far beyond the tempos' ratio.
        const double ratio = (double) target / (double) cycle;
        if (ratio > kMaxSpeedRatio || ratio * kMaxSpeedRatio < 1.0)
            return {};

        if (juce::exactlyEqual (semitones, 0.0))
        {
            const auto onsets = BeatSlicer::onsets (source);
            if (BeatSlicer::suits (source, onsets))
            {
                auto loop = BeatSlicer::slice (source, onsets, target);
                if (loop == nullptr || (cancelled && cancelled()))
                    return {};
                loop->bpm = (int) std::lround (targetBpm);
                loop->madeForTempo = targetBpm;
                diagLog ("[STRETCH] the " + juce::String (source.bpm) + " BPM render is percussive: sliced at "
                         + juce::String ((int) onsets.size()) + " onsets for " + juce::String (targetBpm, 2) + " BPM");
                return loop;
            }
        }
        const auto mod = [] (std::int64_t a, std::int64_t m) { return (a % m + m) % m; };
        // The start place, in both cycles; the key frame below ties the two together.
        const auto from = mod (progressive.from, target);
        const auto fromIn = mod ((std::int64_t) std::llround ((double) from / ratio), cycle);
        const auto rate = (double) source.sampleRate;
        const auto lead = std::min<std::int64_t> (
            cycle, (std::int64_t) ((progressive.partial ? kQuickLeadSeconds : kLeadSeconds) * rate));
        const auto tail = std::min<std::int64_t> (cycle, (std::int64_t) (kTailSeconds * rate));
        const auto inputLength = lead + cycle + tail;
        const auto outLead = (std::int64_t) std::llround ((double) lead * ratio);
        const auto outputLength = (std::int64_t) std::llround ((double) inputLength * ratio);
        if (outLead + target + 1 > outputLength)
            return {};

        // The input: once round the cycle from the start place, with what comes before and
        // after it; read through the seam.
        const auto straight = seamed (source);
        juce::AudioBuffer<float> input (channels, (int) inputLength);
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto* read = straight.getReadPointer (ch);
            auto* x = input.getWritePointer (ch);
            for (std::int64_t i = 0, at = mod (fromIn - lead, cycle); i < inputLength;)
            {
                const auto n = std::min (inputLength - i, cycle - at);
                std::copy_n (read + at, n, x + i);
                i += n;
                at = 0;
            }
        }

        // The start place and its return, once round, at exact output frames. (Pinning every
        // beat as well moved R3's onsets further from the beats, by up to 200 frames at 140 BPM.)
        const std::map<size_t, size_t> keyFrames { { (size_t) lead, (size_t) outLead },
                                                   { (size_t) (lead + cycle), (size_t) (outLead + target) } };

        using RB = RubberBand::RubberBandStretcher;
        RB::Options options = RB::OptionProcessOffline | RB::OptionChannelsTogether | RB::OptionThreadingNever;
        options |= engine == Engine::faster ? RB::OptionEngineFaster : RB::OptionEngineFiner;
        if (engine == Engine::quick)
            options |= RB::OptionWindowShort;
        if (! juce::exactlyEqual (semitones, 0.0))
            options |= RB::OptionPitchHighQuality;
        RB stretcher ((size_t) source.sampleRate, (size_t) channels, options, ratio, std::pow (2.0, semitones / 12.0));
        stretcher.setExpectedInputDuration ((size_t) inputLength);
        stretcher.setMaxProcessSize (kBlock);
        stretcher.setKeyFrameMap (keyFrames);

        std::vector<const float*> in ((size_t) channels);
        const auto study = [&]
        {
            for (std::int64_t done = 0; done < inputLength;)
            {
                if (cancelled && cancelled())
                    return false;
                const auto n = std::min<std::int64_t> (kCancelBlock, inputLength - done);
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

        const auto newLoop = [&] (bool withAudio)
        {
            auto loop = std::make_unique<LoopBuffer>();
            loop->sampleRate = source.sampleRate;
            loop->numChannels = channels;
            loop->bpm = (int) std::lround (targetBpm);
            loop->madeForTempo = targetBpm;
            loop->loopLen = target + 1;
            loop->effectiveLoop = target;
            loop->fadeLen = 1;
            if (withAudio)
                loop->buffer.setSize (channels, (int) loop->loopLen);
            return loop;
        };

        // A partial loop: the cycle played faster or slower, with the stretched part let in
        // and out by cross-fades. The part starts before the start place with the stretched
        // lead (all but its first fifth, where the stretcher settles), so a play head that
        // has not reached the start place when the part comes is in key already.
        const auto partialLoop = [&] (std::int64_t covered)
        {
            // Made afresh for each part rather than copied from one kept: the first part, which
            // a preview waits for, then fills one loop's memory instead of two.
            auto loop = newLoop (false);
            loop->buffer = sped (straight, target);
            const auto first = -std::min<std::int64_t> (outLead - outLead / 5, target - covered);
            const auto join = std::min<std::int64_t> ({ (std::int64_t) kJoinFrames, -first, covered / 2 });
            for (int ch = 0; ch < channels; ++ch)
            {
                auto* y = loop->buffer.getWritePointer (ch);
                const auto* stretched = output.getReadPointer (ch) + outLead;
                for (std::int64_t k = first; k < covered; ++k)
                {
                    const auto g = k < first + join      ? (float) (k - first) / (float) join
                                   : k >= covered - join ? (float) (covered - k) / (float) join
                                                         : 1.0f;
                    auto& v = y[mod (from + k, target)];
                    v += g * (stretched[k] - v);
                }
                y[target] = y[0];
            }
            return loop;
        };

        if (! study())
            return {};
        auto nextPartial = (std::int64_t) (kFirstPartialSeconds * rate);
        const auto partialStep = (std::int64_t) (kPartialStepSeconds * rate);
        for (std::int64_t done = 0; done < inputLength;)
        {
            if (progressive.pace)
                progressive.pace (std::max<std::int64_t> (0, produced - outLead));
            if (cancelled && cancelled())
                return {};
            const auto n = std::min<std::int64_t> (kCancelBlock, inputLength - done);
            for (int ch = 0; ch < channels; ++ch)
                in[(size_t) ch] = input.getReadPointer (ch) + done;
            done += n;
            stretcher.process (in.data(), (size_t) n, done == inputLength);
            drain();

            const auto covered = std::min (produced - outLead, target);
            if (progressive.partial && covered >= nextPartial && covered < target)
            {
                if (cancelled && cancelled())
                    return {};
                auto loop = partialLoop (covered);
                progressive.partial (loop);
                while (nextPartial <= covered)
                    nextPartial = std::min (nextPartial * 2, nextPartial + partialStep);
            }
        }
        while (stretcher.available() >= 0 && produced < (std::int64_t) output.getNumSamples())
        {
            drain();
            if (stretcher.available() == 0)
                break;
        }

        if (cancelled && cancelled())
            return {};
        if (produced < outLead + target + 1)
        {
            diagLog ("[STRETCH] too little output: " + juce::String (produced) + " of "
                     + juce::String (outLead + target + 1) + " frames");
            return {};
        }

        // The whole cycle, laid out from its first frame. The run is taken round at the length
        // where its end meets its beginning in phase (phaseLag), there cross-faded into its
        // beginning (both are that place's music; the beginning is what follows), and that
        // cycle is resampled to the exact length: a tone keeps its pitch across the join.
        const auto lag = phaseLag (output, outLead, target, produced, rate);
        const auto length = target + lag;
        const auto join = std::min<std::int64_t> (kJoinFrames, outLead);
        juce::AudioBuffer<float> run (channels, (int) length);
        for (int ch = 0; ch < channels; ++ch)
        {
            auto* z = run.getWritePointer (ch);
            const auto* stretched = output.getReadPointer (ch) + outLead;
            for (std::int64_t k = 0; k < length; ++k)
            {
                auto v = stretched[k];
                if (k >= length - join)
                {
                    const auto g = (float) (k - (length - join) + 1) / (float) (join + 1);
                    v += g * (stretched[k - length] - v);
                }
                z[k] = v;
            }
        }
        if (lag != 0 && ! resampleCycle (run, target))
            return {};
        auto loop = newLoop (true);
        for (int ch = 0; ch < channels; ++ch)
        {
            auto* y = loop->buffer.getWritePointer (ch);
            const auto* z = run.getReadPointer (ch);
            for (std::int64_t k = 0; k < target; ++k)
                y[mod (from + k, target)] = z[k];
            y[target] = y[0];
        }
        return loop;
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}

} // namespace tarvelo
