// Loading side of the player: decoding a render, wrap-padded resampling to the
// host rate, the loop's length and seam, the waveform peaks, and the hand-over
// of a finished loop to the audio thread. Runs on the loading thread only.
#include "preview/AudioPlayer.h"

#include "core/DiagnosticLog.h"
#include "preview/BpmSelector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

namespace tarvelo
{

namespace
{
constexpr int kPadSamples = 4;
constexpr int kNumPeaks = 128;
constexpr double kBeatsPerLoopTimesSecondsPerMinute = 1920.0; // 32 beats x 60 s
constexpr double kSwapFadeSeconds = 0.08;
constexpr double kFreshStartFadeSeconds = 0.001;

// JUCE's buffers count frames in int; the padded copy adds 2 x kPadSamples.
constexpr std::int64_t kMaxFrames = std::numeric_limits<int>::max() - 2 * kPadSamples;

juce::String pathText (const std::string& path) { return juce::String::fromUTF8 (path.c_str(), (int) path.size()); }

juce::String rateText (double rate) { return juce::String (rate); }
} // namespace

std::unique_ptr<LoopBuffer> AudioPlayer::loadOgg (const std::string& path, int bpm)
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
        if (reader == nullptr || reader->lengthInSamples < kPadSamples || reader->lengthInSamples > kMaxFrames
            || reader->numChannels < 1 || ! (reader->sampleRate >= 1.0) || ! std::isfinite (reader->sampleRate))
            return {};

        const double fileRate = reader->sampleRate;
        const double hostRate = sampleRate.load();
        const bool resample = std::abs (fileRate - hostRate) > 1.0;
        if (resample && ! (hostRate >= 1.0 && std::isfinite (hostRate)))
            return {};

        auto loop = std::make_unique<LoopBuffer>();
        loop->sampleRate = (int) fileRate;
        loop->numChannels = (int) reader->numChannels;
        loop->bpm = bpm;

        const auto numFrames = (int) reader->lengthInSamples;
        juce::AudioBuffer<float> decoded (loop->numChannels, numFrames);
        if (! reader->read (&decoded, 0, numFrames, 0, true, true))
            return {};

        if (resample)
        {
            if (! resampleInto (*loop, decoded, fileRate, hostRate))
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
        loop->loopLen = std::min (frames, (std::int64_t) ((double) loop->sampleRate * loopSeconds));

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

bool AudioPlayer::resampleInto (LoopBuffer& loop,
                                const juce::AudioBuffer<float>& source,
                                double fileRate,
                                double hostRate)
{
    const double ratio = fileRate / hostRate;
    const int numChannels = source.getNumChannels();
    const int inputLen = source.getNumSamples();
    const int paddedLen = inputLen + 2 * kPadSamples;

    const auto paddedOutLen = (std::int64_t) std::ceil (paddedLen / ratio);
    const auto outputLen = (std::int64_t) std::ceil (inputLen / ratio);
    const auto padOutputSkip = (std::int64_t) std::round (kPadSamples / ratio);
    if (paddedOutLen > std::numeric_limits<int>::max() || outputLen < 1)
        return false;

    // Each channel is extended by the 4 samples that lie across the loop seam on
    // either side, so that the interpolator sees the loop's own continuation at
    // both ends instead of silence.
    std::vector<float> padded ((size_t) paddedLen);
    std::vector<float> resampled ((size_t) paddedOutLen);
    loop.buffer.setSize (numChannels, (int) outputLen, false, false, false);

    const auto available = (int) std::min<std::int64_t> (outputLen, paddedOutLen - padOutputSkip);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* x = source.getReadPointer (ch);
        std::copy (x + inputLen - kPadSamples, x + inputLen, padded.begin());
        std::copy (x, x + inputLen, padded.begin() + kPadSamples);
        std::copy (x, x + kPadSamples, padded.begin() + kPadSamples + inputLen);

        // The count of available input samples makes the interpolator feed
        // zeros rather than read past the copy, should rounding ask for more.
        juce::Interpolators::Lagrange interpolator;
        interpolator.process (ratio, padded.data(), resampled.data(), (int) paddedOutLen, paddedLen, 0);

        float* dest = loop.buffer.getWritePointer (ch);
        if (available > 0)
            std::copy (resampled.begin() + padOutputSkip, resampled.begin() + padOutputSkip + available, dest);
        std::fill (dest + std::max (available, 0), dest + outputLen, 0.0f);
    }

    diagLog ("[RESAMPLE] ratio=" + juce::String (ratio, 8) + ", inputLen=" + juce::String (inputLen) + ", outputLen="
             + juce::String (outputLen) + ", padSamples=" + juce::String (kPadSamples) + ", padOutputSkip="
             + juce::String (padOutputSkip) + ", fileSR=" + rateText (fileRate) + ", hostSR=" + rateText (hostRate));
    return true;
}

void AudioPlayer::loadAndPlay (const std::map<int, std::string>& renders, double hostBpm)
{
    freeRetiredLoop();

    const int selected = BpmSelector::selectBpm (renders, hostBpm);
    if (selected <= 0 || renders.count (selected) == 0)
        return;

    if (! juce::exactlyEqual (std::round (hostBpm), (double) selected))
        diagLog ("[RENDER_MISMATCH] hostBpm=" + juce::String (hostBpm) + ", selectedRender=" + juce::String (selected)
                 + " (available: " + juce::String ((int) renders.size()) + " renders)");

    auto loop = loadOgg (renders.at (selected), selected);
    if (loop == nullptr)
        return;

    // Replaced loops are freed after the lock is left, so that the audio
    // thread's try-lock is blocked for pointer moves only.
    std::unique_ptr<LoopBuffer> replaced, replacedPrevious;
    {
        const juce::SpinLock::ScopedLockType lock (bufferLock);

        if (playing.load())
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

        currentLoop = std::move (loop);

        const double rate = sampleRate.load();
        const auto steps =
            (int) std::floor (rate * (previousLoop != nullptr ? kSwapFadeSeconds : kFreshStartFadeSeconds));
        crossfadeGain.reset (steps);
        crossfadeGain.setCurrentAndTargetValue (0.0);
        if (steps > 0)
            crossfadeGain.setTargetValue (1.0);
        else
            crossfadeGain.setCurrentAndTargetValue (1.0);

        playPosition.store (0);
        nextFramePos = 0;
        freeRunning.store (true);
        stopping.store (false);

        stopFadeGain.setCurrentAndTargetValue (1.0);

        if (hostPlaying.load())
            loadedWhileHostPlaying = true;
    }

    playing.store (true);

    replaced.reset();
    replacedPrevious.reset();
    freeRetiredLoop();
}

std::vector<float> AudioPlayer::extractPeaks() const
{
    const juce::SpinLock::ScopedLockType lock (peaksLock);
    return peaks;
}

} // namespace tarvelo
