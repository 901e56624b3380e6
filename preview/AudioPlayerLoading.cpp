// Loading side of the player: decoding a render, wrap-padded resampling to the
// host rate, the loop's length and seam, the waveform peaks, and the hand-over
// of a finished loop to the audio thread. Runs on the loading thread only.
#include "preview/AudioPlayer.h"
#include "preview/RenderLimits.h"

#include "core/DiagnosticLog.h"
#include "preview/BpmSelector.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <numeric>

namespace tarvelo
{

namespace
{
// Fewer frames than this cannot be measured at the seam (the jump across it is
// taken over 4 frames either side).
constexpr int kPadSamples = 4;
// How far libsoxr's high-quality filter reaches either side of an output frame, in
// input frames when the rate goes up (about 100 measured, with a margin), and as
// many times that as the rate falls by when it goes down.
constexpr int kFilterReachFrames = 256;
constexpr int kNumPeaks = 128;
constexpr double kBeatsPerLoopTimesSecondsPerMinute = 1920.0; // 32 beats x 60 s
constexpr double kFreshStartFadeSeconds = 0.001;

// The wrap padding and the resampled copy, which grows with the ratio of the rates,
// count against the same bound as the render itself.
constexpr std::int64_t kMaxBufferSamples = RenderLimits::kMaxBufferSamples;

juce::String pathText (const std::string& path) { return juce::String::fromUTF8 (path.c_str(), (int) path.size()); }

juce::String rateText (double rate) { return juce::String (rate); }
} // namespace

std::unique_ptr<LoopBuffer> AudioPlayer::loadOgg (const std::string& path, int bpm)
{
    return loadOgg (path, bpm, [this] { return loadsAbandoned.load (std::memory_order_relaxed); });
}

std::unique_ptr<LoopBuffer>
    AudioPlayer::loadOgg (const std::string& path, int bpm, const std::function<bool()>& cancelled)
{
    // Memory exhaustion while decoding or resampling a long or corrupt file
    // fails the load like an unreadable file; the plug-in goes on.
    try
    {
        const auto pathString = pathText (path);
        if (bpm <= 0 || ! juce::File::isAbsolutePath (pathString))
            return {};

        const std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (juce::File (pathString)));

        // Fewer than 4 frames cannot be wrap-padded or measured at the seam.
        if (reader == nullptr || reader->lengthInSamples < kPadSamples || reader->numChannels < 1
            || ! (reader->sampleRate >= 1.0) || ! std::isfinite (reader->sampleRate))
            return {};

        const double fileRate = reader->sampleRate;
        const double hostRate = sampleRate.load();
        const bool resample = std::abs (fileRate - hostRate) > 1.0;
        if (resample && ! (hostRate >= 1.0 && std::isfinite (hostRate)))
            return {};

        const auto channels = (std::int64_t) reader->numChannels;
        const auto claimedFrames = reader->lengthInSamples;
        const double outputFrames = resample ? (double) claimedFrames * hostRate / fileRate : (double) claimedFrames;
        if (! RenderLimits::allow (fileRate, claimedFrames, channels)
            || (double) (claimedFrames + 2 * kPadSamples) * (double) channels > (double) kMaxBufferSamples
            || outputFrames * (double) channels > (double) kMaxBufferSamples)
        {
            diagLog ("[LOAD] refused: " + pathString + " claims " + juce::String (claimedFrames) + " frames of "
                     + juce::String (channels) + " channels at " + rateText (fileRate)
                     + " Hz (limits: 10 minutes, 8 channels, 768000 Hz)");
            return {};
        }

        auto loop = std::make_unique<LoopBuffer>();
        loop->sampleRate = (int) fileRate;
        loop->numChannels = (int) reader->numChannels;
        loop->bpm = bpm;

        const auto numFrames = (int) reader->lengthInSamples;
        juce::AudioBuffer<float> decoded (loop->numChannels, numFrames);
        // In pieces, so that a load nobody waits for any more (the plug-in is being deleted)
        // ends within one of them.
        constexpr int kPieceFrames = 1 << 17;
        for (int done = 0; done < numFrames;)
        {
            if (cancelled && cancelled())
                return {};
            const auto n = std::min (kPieceFrames, numFrames - done);
            if (! reader->read (&decoded, done, n, done, true, true))
                return {};
            done += n;
        }

        if (resample)
        {
            if (! resampleInto (*loop, decoded, fileRate, hostRate, cancelled))
                return {};
            loop->sampleRate = (int) hostRate;
        }
        else
        {
            loop->buffer = std::move (decoded);
            diagLog (juce::String::fromUTF8 ("[RESAMPLE] NONE \xe2\x80\x94 file SR matches host SR (")
                     + rateText (fileRate) + ")");
        }
        decoded.setSize (0, 0);

        const double loopSeconds = kBeatsPerLoopTimesSecondsPerMinute / bpm;
        const auto frames = (std::int64_t) loop->buffer.getNumSamples();
        loop->loopLen = std::min (frames, loopLength (loop->sampleRate, bpm));

        // A cycle needs at least one frame besides the seam's, or a stop could never finish.
        if (loop->loopLen < 2)
            return {};

        // The jump across the seam is reported only; the seam is fixed at one frame.
        float jump = 0.0f;
        const auto lastFrame = loop->loopLen - 1;
        for (int ch = 0; ch < loop->numChannels; ++ch)
        {
            const float* x = loop->buffer.getReadPointer (ch);
            for (std::int64_t k = 0; k < std::min<std::int64_t> (kPadSamples, loop->loopLen); ++k)
                jump = std::max (jump, std::abs (x[k] - x[lastFrame - k]));
        }
        diagLog ("[ADAPTIVE_FADE] jump=" + juce::String (jump, 6) + ", fadeLen=1"
                 + " (wrap-padded resample, minimal overlap-add)");

        loop->fadeLen = 1;
        loop->effectiveLoop = loop->loopLen - 1;

        if (loop->loopLen >= kNumPeaks)
        {
            const auto chunk = loop->loopLen / kNumPeaks;
            const float* x = loop->buffer.getReadPointer (0);
            std::vector<float> newPeaks ((size_t) kNumPeaks, 0.0f);

            for (int i = 0; i < kNumPeaks; ++i)
            {
                const auto start = i * chunk;
                const auto end = std::min (start + chunk, loop->loopLen);
                if (end > start)
                {
                    const auto range = juce::FloatVectorOperations::findMinAndMax (x + start, (int) (end - start));
                    newPeaks[(size_t) i] = std::max (std::abs (range.getStart()), std::abs (range.getEnd()));
                }
            }

            const juce::SpinLock::ScopedLockType lock (peaksLock);
            peaks.swap (newPeaks);
        }

        const double expectedLoopLen = loopSeconds * hostRate;
        const double loopDelta = (double) loop->loopLen - expectedLoopLen;
        diagLog ("[LOAD] file: " + pathString + ", fileSR: " + rateText (fileRate) + ", hostSR: " + rateText (hostRate)
                 + ", resampled: " + (resample ? "yes" : "no") + ", loopLen: " + juce::String (loop->loopLen)
                 + " frames" + ", expectedLoopLen: " + juce::String (expectedLoopLen, 1) + ", loopDelta: "
                 + juce::String (loopDelta, 1) + " (" + juce::String (loopDelta / hostRate * 1000.0, 3) + "ms)"
                 + ", effectiveLoop: " + juce::String (loop->effectiveLoop)
                 + ", fadeLen: " + juce::String (loop->fadeLen) + ", BPM: " + juce::String (bpm));

        return loop;
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}

namespace
{
// The frames of the loop's continuation fed on either side of the render: enough to fill
// the filter, and when both rates are whole numbers of hertz a whole number of their
// common periods, so that the render's first frame falls exactly on an output frame.
std::int64_t wrapPadFrames (double fileRate, double hostRate)
{
    auto pad = (std::int64_t) std::ceil (kFilterReachFrames * std::max (1.0, fileRate / hostRate));
    if (juce::exactlyEqual (fileRate, std::floor (fileRate)) && juce::exactlyEqual (hostRate, std::floor (hostRate)))
    {
        const auto step = (std::int64_t) fileRate / std::gcd ((std::int64_t) fileRate, (std::int64_t) hostRate);
        if (step <= 4 * pad)
            pad = (pad + step - 1) / step * step;
    }
    return pad;
}

// One libsoxr stream at high quality (linear phase, flat to 91 % of the lower
// Nyquist frequency, images 120 dB down) on the calling thread, over split channels.
struct SoxrStream
{
    SoxrStream (double fileRate, double hostRate, int numChannels)
    {
        const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
        const auto quality = soxr_quality_spec (SOXR_HQ, 0);
        const auto runtime = soxr_runtime_spec (1);
        soxr = soxr_create (fileRate, hostRate, (unsigned) numChannels, &error, &io, &quality, &runtime);
    }
    ~SoxrStream() { soxr_delete (soxr); }

    soxr_t soxr = nullptr;
    soxr_error_t error = nullptr;

    JUCE_DECLARE_NON_COPYABLE (SoxrStream)
};
} // namespace

bool AudioPlayer::resampleInto (LoopBuffer& loop,
                                const juce::AudioBuffer<float>& input,
                                double fileRate,
                                double hostRate,
                                const std::function<bool()>& cancelled)
{
    const double ratio = fileRate / hostRate;
    const int numChannels = input.getNumChannels();
    const int inputLen = input.getNumSamples();
    const auto pad = wrapPadFrames (fileRate, hostRate);

    const auto outputLen = (std::int64_t) std::ceil (inputLen / ratio);
    const auto padOutputSkip = (std::int64_t) std::round ((double) pad / ratio);
    if (std::ceil ((double) (inputLen + 2 * pad) / ratio) > std::numeric_limits<int>::max() || outputLen < 1
        || inputLen < 1)
        return false;

    SoxrStream stream (fileRate, hostRate, numChannels);
    if (stream.error != nullptr)
    {
        diagLog (juce::String ("[RESAMPLE] libsoxr refused ") + rateText (fileRate) + " -> " + rateText (hostRate)
                 + ": " + stream.error);
        return false;
    }

    // The pads hold what lies across the loop's seam on either side (the render's end
    // before its start, its start after its end, round it again for a render shorter than
    // a pad), so that the filter sees the loop's own continuation at both ends instead of
    // silence, and the loop stays seamless.
    juce::AudioBuffer<float> lead (numChannels, (int) pad), trail (numChannels, (int) pad);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* x = input.getReadPointer (ch);
        for (std::int64_t i = 0; i < pad; ++i)
        {
            lead.setSample (ch, (int) i, x[(inputLen - (pad - i) % inputLen) % inputLen]);
            trail.setSample (ch, (int) i, x[i % inputLen]);
        }
    }

    // Output frames come as the filter fills: those of the leading pad are dropped, the
    // next outputLen go into the loop, the rest (the trailing pad's) are dropped.
    loop.buffer.setSize (numChannels, (int) outputLen, false, false, false);
    constexpr int kPieceFrames = 1 << 14;
    juce::AudioBuffer<float> made (numChannels, kPieceFrames);
    std::vector<float*> madePointers ((size_t) numChannels);
    std::vector<const float*> inPointers ((size_t) numChannels);
    std::int64_t produced = 0;

    const auto keep = [&] (std::int64_t n)
    {
        const auto from = std::max (produced, padOutputSkip);
        const auto to = std::min (produced + n, padOutputSkip + outputLen);
        for (int ch = 0; to > from && ch < numChannels; ++ch)
            std::copy (made.getReadPointer (ch) + (from - produced),
                       made.getReadPointer (ch) + (to - produced),
                       loop.buffer.getWritePointer (ch) + (from - padOutputSkip));
        produced += n;
    };

    // Feeds frames [start, start + count) of source; a null source ends the input and
    // takes what the filter still holds.
    const auto feed = [&] (const juce::AudioBuffer<float>* source, int start, int count)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            madePointers[(size_t) ch] = made.getWritePointer (ch);
        while (source == nullptr || count > 0)
        {
            if (source != nullptr)
                for (int ch = 0; ch < numChannels; ++ch)
                    inPointers[(size_t) ch] = source->getReadPointer (ch) + start;
            size_t used = 0, out = 0;
            if (soxr_process (stream.soxr,
                              source != nullptr ? inPointers.data() : nullptr,
                              source != nullptr ? (size_t) count : 0,
                              &used,
                              madePointers.data(),
                              (size_t) kPieceFrames,
                              &out)
                != nullptr)
                return false;
            keep ((std::int64_t) out);
            if (source != nullptr && used == 0 && out == 0)
                return false; // no progress: never expected, but never a hang
            start += (int) used;
            count -= (int) used;
            if (source == nullptr && out == 0)
                break;
        }
        return true;
    };

    if (! feed (&lead, 0, (int) pad))
        return false;
    for (int done = 0; done < inputLen; done += kPieceFrames)
    {
        if (cancelled && cancelled())
            return false;
        if (! feed (&input, done, std::min (kPieceFrames, inputLen - done)))
            return false;
    }
    if (! feed (&trail, 0, (int) pad) || ! feed (nullptr, 0, 0))
        return false;

    // Should rounding leave the filter a frame short, the loop ends in silence.
    const auto filled = std::clamp<std::int64_t> (produced - padOutputSkip, 0, outputLen);
    for (int ch = 0; ch < numChannels; ++ch)
        std::fill (loop.buffer.getWritePointer (ch) + filled, loop.buffer.getWritePointer (ch) + outputLen, 0.0f);

    diagLog ("[RESAMPLE] ratio=" + juce::String (ratio, 8) + ", inputLen=" + juce::String (inputLen)
             + ", outputLen=" + juce::String (outputLen) + ", padSamples=" + juce::String (pad) + ", padOutputSkip="
             + juce::String (padOutputSkip) + ", fileSR=" + rateText (fileRate) + ", hostSR=" + rateText (hostRate));
    return true;
}

std::int64_t AudioPlayer::loopLength (int rate, int bpm) noexcept
{
    return bpm <= 0 ? 0 : (std::int64_t) ((double) rate * (kBeatsPerLoopTimesSecondsPerMinute / bpm));
}

bool AudioPlayer::loadAndPlay (const std::map<int, std::string>& renders, double hostBpm)
{
    return loadAndPlayIfWanted (renders, hostBpm, {}) == LoadOutcome::started;
}

AudioPlayer::LoadOutcome AudioPlayer::loadAndPlayIfWanted (const std::map<int, std::string>& renders,
                                                           double hostBpm,
                                                           const std::function<bool()>& stillWanted,
                                                           std::unique_ptr<LoopBuffer>* copyOfLoop)
{
    const auto wanted = [&stillWanted] { return ! stillWanted || stillWanted(); };
    freeRetiredLoop();

    const int selected = BpmSelector::selectBpm (renders, hostBpm);
    if (selected <= 0 || renders.count (selected) == 0)
        return LoadOutcome::failed;

    if (! juce::exactlyEqual (std::round (hostBpm), (double) selected))
        diagLog ("[RENDER_MISMATCH] hostBpm=" + juce::String (hostBpm) + ", selectedRender=" + juce::String (selected)
                 + " (available: " + juce::String ((int) renders.size()) + " renders)");

    auto loop = loadOgg (renders.at (selected), selected);
    if (loop == nullptr)
        return LoadOutcome::failed;

    if (copyOfLoop != nullptr)
        *copyOfLoop = loop->copy();

    // Replaced loops are freed after the lock is left, so that the audio
    // thread's try-lock is blocked for pointer moves only.
    std::unique_ptr<LoopBuffer> replaced, replacedPrevious;
    bool cancelled = false;
    {
        const juce::SpinLock::ScopedLockType lock (bufferLock);

        // A stop made while this loop was decoded wins: what plays fades out as asked.
        if (! wanted())
        {
            replaced = std::move (loop);
            cancelled = true;
        }
        else if (playing.load())
        {
            // Where the playing loop goes on: a synced loop's own counter stands
            // still, and a fall-back to free-running must not jump.
            fadeOutPos = nextFramePos;
            replacedPrevious = std::move (previousLoop);
            previousLoop = std::move (currentLoop);

            char line[128];
            std::snprintf (
                line, sizeof (line), "[CROSSFADE] swap while playing, fadeOutPos=%lld", (long long) fadeOutPos);
            diagLog (line);
        }
        else
        {
            replacedPrevious = std::move (previousLoop);
            replaced = std::move (currentLoop);
        }

        if (! cancelled)
            handOver (std::move (loop));
    }

    if (! cancelled)
    {
        playing.store (true);
        // A stop that came after the check above found nothing playing yet; it is
        // seen here instead (both sides store, then load, sequentially consistent).
        if (! wanted())
            stop();
    }

    replaced.reset();
    replacedPrevious.reset();
    freeRetiredLoop();
    return cancelled ? LoadOutcome::cancelled : LoadOutcome::started;
}

void AudioPlayer::handOver (std::unique_ptr<LoopBuffer> loop)
{
    currentLoop = std::move (loop);
    ++loadCount;
    playingTempo.store (0.0);

    const double rate = sampleRate.load();
    const auto steps = (int) std::floor (rate * (previousLoop != nullptr ? kSwapFadeSeconds : kFreshStartFadeSeconds));
    crossfadeGain.reset (steps);
    crossfadeGain.setCurrentAndTargetValue (0.0);
    if (steps > 0)
        crossfadeGain.setTargetValue (1.0);
    else
        crossfadeGain.setCurrentAndTargetValue (1.0);

    playPosition.store (0);
    nextFramePos = 0;
    // Positions kept by the audio thread belong to the loop they were read
    // from; the new loop starts its own, and where the host was when the last
    // one played (it may have stopped since) is no place to fade from.
    lastLoopIndex = -1;
    nextSyncedPpqKnown = false;
    jumpFadeRemaining = 0;
    freeRunning.store (true);
    stopping.store (false);

    stopFadeGain.setCurrentAndTargetValue (1.0);

    if (hostPlaying.load())
        loadedWhileHostPlaying = true;
}

bool AudioPlayer::swapInRemade (std::unique_ptr<LoopBuffer>& loop, int timeoutMs)
{
    if (loop == nullptr || loop->effectiveLoop < 1)
        return false;

    freeRetiredLoop();
    offerAnswer.store (noAnswerYet);
    offeredLoop.store (loop.release());

    // The answer comes with the next block, within a block's time; a host that stops
    // calling (or a stop) leaves the offer to be taken back.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (offerAnswer.load() == noAnswerYet)
    {
        if (! playing.load() || juce::Time::getMillisecondCounterHiRes() > deadline)
            if (auto* back = offeredLoop.exchange (nullptr))
            {
                loop.reset (back);
                return false;
            }
        // Not taken back: the audio thread owns the offer, and its answer is on its way.
        juce::Thread::sleep (1);
    }

    if (offerAnswer.load() == refused)
    {
        loop.reset (refusedLoop.exchange (nullptr));
        return false;
    }
    freeRetiredLoop();
    return true;
}

std::unique_ptr<LoopBuffer> LoopBuffer::copy() const
{
    auto loop = std::make_unique<LoopBuffer>();
    loop->buffer.makeCopyOf (buffer);
    loop->sampleRate = sampleRate;
    loop->numChannels = numChannels;
    loop->loopLen = loopLen;
    loop->effectiveLoop = effectiveLoop;
    loop->fadeLen = fadeLen;
    loop->bpm = bpm;
    loop->remadeFromLoad = remadeFromLoad;
    loop->madeForTempo = madeForTempo;
    return loop;
}

std::vector<float> AudioPlayer::extractPeaks() const
{
    const juce::SpinLock::ScopedLockType lock (peaksLock);
    return peaks;
}

} // namespace tarvelo
