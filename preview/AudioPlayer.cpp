// Playback side of the player: set-up, the real-time entry points, the audio
// thread's rendering and its diagnostic lines. Loading lives in
// AudioPlayerLoading.cpp.
#include "preview/AudioPlayer.h"

#include "core/DiagnosticLog.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace tarvelo
{

namespace
{
constexpr double kLoopQuarterNotes = 32.0;
constexpr double kGapFactor = 2.5;
constexpr double kSyncCrossfadeSeconds = 0.08;
// The cross-fade from where a synced preview was to where the host's position jumped.
constexpr double kJumpFadeSeconds = 0.02;
// A position that differs from the one expected by more than this (in frames of the loop)
// is a jump; less is a host's rounding.
constexpr double kJumpFrames = 1.0;
constexpr float kQuarterTurn = 1.5707964f; // pi/2 in single precision
constexpr std::int64_t kWrapWindow = 4096;
constexpr std::size_t kMaxLine = 640;

std::atomic<int> liveLoops { 0 };

// Writes one diagnostic line formatted on the stack, cut at capacity bytes
// (terminator included). Real-time safe.
#if defined(__GNUC__)
__attribute__ ((format (printf, 2, 3)))
#endif
void logLine (std::size_t capacity, const char* format, ...) noexcept
{
    char line[kMaxLine];
    va_list args;
    va_start (args, format);
    std::vsnprintf (line, std::min (capacity, kMaxLine), format, args);
    va_end (args);
    diagLog (line);
}

// The position q in quarter notes as a fraction of the 32-beat loop. For
// q >= 0 the remainder is found with one truncation: q / 32 and 32 * k are
// exact and so is q - 32 * k, so the result equals fmod's bit for bit while
// costing a fraction of it; the audio thread runs this once per frame.
inline double loopFraction (double q) noexcept
{
    double r;
    if (q >= 0.0 && q < 9.0e15)
        r = q - kLoopQuarterNotes * (double) (std::int64_t) (q * 0.03125);
    else
    {
        r = std::fmod (q, kLoopQuarterNotes);
        if (r < 0.0)
            r += kLoopQuarterNotes;
    }

    // A tiny negative position rounds up to exactly 32 above, and a host may
    // send a position that is not a number: both belong to the loop's start.
    if (! (r >= 0.0 && r < kLoopQuarterNotes))
        r = 0.0;

    return r * 0.03125;
}

inline std::int64_t positiveMod (std::int64_t value, std::int64_t modulus) noexcept
{
    const auto r = value % modulus;
    return r < 0 ? r + modulus : r;
}

// Frame p of a playback cycle: the first fadeLen frames are blended with the
// frames just past the cycle's end, so that the cycle joins itself.
inline float seamRead (const float* x, int p, int eLoop, int fadeLen) noexcept
{
    if (p < fadeLen)
    {
        const float t = (float) p / (float) fadeLen;
        return t * x[p] + (1.0f - t) * x[p + eLoop];
    }
    return x[p];
}

// Sine and cosine of an angle, in single precision (one sincosf call).
inline void quarterTurnSinCos (float angle, float& sine, float& cosine) noexcept
{
    sine = std::sin (angle);
    cosine = std::cos (angle);
}

// The two neighbouring frames of the cycle around framePos (>= 0, so that
// truncation is the floor) and the position between them.
struct Neighbours
{
    int i0, i1;
    float fraction;
};

inline Neighbours neighboursAt (double framePos, int eLoop) noexcept
{
    auto i0 = (int) framePos;
    const auto fraction = (float) (framePos - (double) i0);
    if (i0 >= eLoop) // a phase just below 1 can round up to the cycle's end
        i0 -= eLoop;
    return { i0, i0 + 1 >= eLoop ? 0 : i0 + 1, fraction };
}

// The reader between frames of synced playback: a 16-tap Kaiser-windowed sinc (beta 6)
// at 256 phases, linearly interpolated between them. Flat within 0.01 dB to 0.34 of the
// rate (15 kHz at 44.1 kHz) at every fraction, and exact on whole frames. Linear
// interpolation between two frames, which a synced loop at its own tempo reads at every
// fraction as the host's 32 beats pass its cycle, lost up to 5 dB at 15 kHz and 48 kHz.
struct SincTable
{
    static constexpr int taps = 16, before = 7, phases = 256;
    float h[phases + 1][taps];

    SincTable() noexcept
    {
        constexpr double beta = 6.0, half = taps / 2;
        const auto i0 = [] (double x) { return std::cyl_bessel_i (0.0, x); };
        for (int row = 0; row <= phases; ++row)
        {
            const double fraction = (double) row / phases;
            double weights[taps], total = 0.0;
            for (int k = 0; k < taps; ++k)
            {
                const double d = k - before - fraction;
                const double sinc = std::abs (d) < 1.0e-12 ? 1.0
                                                           : std::sin (juce::MathConstants<double>::pi * d)
                                                                 / (juce::MathConstants<double>::pi * d);
                const double w = 1.0 - (d / half) * (d / half);
                weights[k] = sinc * i0 (beta * std::sqrt (std::max (0.0, w))) / i0 (beta);
                total += weights[k];
            }
            for (int k = 0; k < taps; ++k)
                h[row][k] = (float) (weights[k] / total);
        }
        // Whole frames are read as they are.
        for (int k = 0; k < taps; ++k)
        {
            h[0][k] = k == before ? 1.0f : 0.0f;
            h[phases][k] = k == before + 1 ? 1.0f : 0.0f;
        }
    }
};

// Built when the library is loaded, long before an audio thread reads it.
const SincTable sincTable;

// The cycle read between frames, around the two neighbouring frames.
inline float interpolatedRead (const float* x, const Neighbours& n, int eLoop, int fadeLen) noexcept
{
    const float scaled = n.fraction * (float) SincTable::phases;
    const int row = std::clamp ((int) scaled, 0, SincTable::phases - 1);
    const float t = scaled - (float) row;
    const float* h0 = sincTable.h[row];
    const float* h1 = sincTable.h[row + 1];
    const int first = n.i0 - SincTable::before;

    float sum = 0.0f;
    if (first >= fadeLen && first + SincTable::taps <= eLoop)
    {
        for (int k = 0; k < SincTable::taps; ++k)
            sum += (h0[k] + (h1[k] - h0[k]) * t) * x[first + k];
    }
    else
    {
        // Near the seam the taps go round the cycle, through its blended frames.
        for (int k = 0; k < SincTable::taps; ++k)
        {
            auto p = (first + k) % eLoop;
            if (p < 0)
                p += eLoop;
            sum += (h0[k] + (h1[k] - h0[k]) * t) * seamRead (x, p, eLoop, fadeLen);
        }
    }
    return sum;
}

// The frame-wise values of up to 64 frames of a block.
struct FrameChunk
{
    static constexpr int size = 64;

    Neighbours at[size]; // synced: the frames around the position; free-running: the frame (i0)
    Neighbours prevAt[size]; // the same in the loop that fades out after a swap
    int handOverIndex[size]; // the free-running frame that fades out after a hand-over
    float volume[size], crossfade[size], stopGain[size];
    bool swapping[size];
    float swapIn[size], swapOut[size]; // sin and cos of the swap's cross-fade
    float syncedIn[size], freeOut[size]; // sin and cos of the hand-over's cross-fade
    bool jumping; // the whole chunk lies in a jump's cross-fade
    Neighbours jumpFrom[size], prevJumpFrom[size]; // synced: the place before the jump, in each loop
    float jumpIn[size], jumpOut[size]; // sin and cos of the jump's cross-fade
};

struct ChannelSource
{
    const float* x;
    int eLoop, fadeLen;
};

// One loop's frame j of a chunk: synced, read between frames at `at` and, during a
// jump's cross-fade, blended with the place before the jump (`from`); free-running, the
// frame at.i0.
template <bool synced>
inline float loopSample (const FrameChunk& c,
                         int j,
                         const ChannelSource& loop,
                         const Neighbours& at,
                         const Neighbours& from) noexcept
{
    if (! synced)
        return seamRead (loop.x, at.i0, loop.eLoop, loop.fadeLen);
    const float s = interpolatedRead (loop.x, at, loop.eLoop, loop.fadeLen);
    if (! c.jumping)
        return s;
    return s * c.jumpIn[j] + interpolatedRead (loop.x, from, loop.eLoop, loop.fadeLen) * c.jumpOut[j];
}

// Adds one output channel's share of a chunk: the new loop's sample times the
// volume, blended with the free-running signal after a hand-over, then mixed
// with the loop that fades out after a swap, under the stop gain.
template <bool synced, bool handOver>
void renderChannel (const FrameChunk& c, int count, ChannelSource current, ChannelSource previous, float* dest) noexcept
{
    for (int j = 0; j < count; ++j)
    {
        float s = loopSample<synced> (c, j, current, c.at[j], c.jumpFrom[j]) * c.volume[j];

        if (handOver)
        {
            const float f = c.volume[j] * seamRead (current.x, c.handOverIndex[j], current.eLoop, current.fadeLen);
            s = s * c.syncedIn[j] + f * c.freeOut[j];
        }

        if (c.swapping[j])
        {
            const float o = loopSample<synced> (c, j, previous, c.prevAt[j], c.prevJumpFrom[j]) * c.volume[j];
            dest[j] += c.stopGain[j] * (s * c.swapIn[j] + o * c.swapOut[j]);
        }
        else
        {
            dest[j] += c.stopGain[j] * s * c.crossfade[j];
        }
    }
}

// One loop as the frames of a block read it (an unusable previous loop keeps the defaults).
struct LoopView
{
    const float* const* channels = nullptr;
    int numChannels = 1;
    int eLoop = 1;
    int fadeLen = 0;
};

// What the frame-wise values of a block are made from.
struct BlockFrames
{
    bool synced = false;
    double ppq = 0.0, ppqPerSample = 0.0;
    LoopView current, previous;
    bool prevUsable = false;
    int handOverLength = 0, handOverRemaining = 0;
    bool jumping = false;
    int jumpLength = 1, jumpRemaining = 0;
    double jumpFromPpq = 0.0;
};

// Where a block's frames are read, moved on frame by frame.
struct FrameCursor
{
    std::int64_t pos = 0; // the free-running position
    int freeIndex = 0, handOverIndex = 0, prevIndex = 0;
    std::int64_t wrapIndex = -1; // the last free-running frame, for the wrap's log line
};

using Ramp = juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear>;

struct Ramps
{
    Ramp& volume;
    Ramp& crossfade;
    Ramp& stopFade;
};

// The cursor's free-running frame, which it then moves on; logs the cycle's wrap.
inline int nextFreeFrame (const LoopView& loop, FrameCursor& cursor) noexcept
{
    const int index = cursor.freeIndex;
    if (cursor.wrapIndex >= 0 && index < cursor.wrapIndex && cursor.wrapIndex > loop.eLoop - kWrapWindow)
    {
        const auto before = seamRead (loop.channels[0], (int) cursor.wrapIndex, loop.eLoop, loop.fadeLen);
        const auto after = seamRead (loop.channels[0], index, loop.eLoop, loop.fadeLen);
        logLine (256,
                 "[LOOP_WRAP] preIdx=%d postIdx=%d | delta=%.6f | effectiveLoop=%d",
                 (int) cursor.wrapIndex,
                 index,
                 (double) std::abs (after - before),
                 loop.eLoop);
        cursor.wrapIndex = -1;
    }
    else
    {
        cursor.wrapIndex = index;
    }

    if (++cursor.freeIndex == loop.eLoop)
        cursor.freeIndex = 0;
    ++cursor.pos;
    return index;
}

// The synced place of the block's frame i (the chunk's frame j) and, in a jump's
// cross-fade, the place before the jump; gives the place as a fraction of the loop.
inline double syncedFrame (FrameChunk& chunk, int j, int i, const BlockFrames& b) noexcept
{
    const double phase = loopFraction (b.ppq + i * b.ppqPerSample);
    chunk.at[j] = neighboursAt (phase * b.current.eLoop, b.current.eLoop);
    if (b.jumping)
    {
        const float p = (float) (i + b.jumpLength - b.jumpRemaining) / (float) b.jumpLength;
        quarterTurnSinCos (std::min (p, 1.0f) * kQuarterTurn, chunk.jumpIn[j], chunk.jumpOut[j]);
        const double before = loopFraction (b.jumpFromPpq + i * b.ppqPerSample);
        chunk.jumpFrom[j] = neighboursAt (before * b.current.eLoop, b.current.eLoop);
        chunk.prevJumpFrom[j] = neighboursAt (before * b.previous.eLoop, b.previous.eLoop);
    }
    return phase;
}

// Fills the frame-wise values of the block's frames [start, start + count); true when any
// of them lies in a swap's cross-fade.
bool fillChunk (FrameChunk& chunk,
                int start,
                int count,
                const BlockFrames& b,
                Ramps& ramps,
                FrameCursor& cursor) noexcept
{
    bool anySwap = false;
    const bool volumeRamping = ramps.volume.isSmoothing();
    const bool crossfadeRamping = ramps.crossfade.isSmoothing();
    const bool stopRamping = ramps.stopFade.isSmoothing();
    const auto restingVolume = (float) ramps.volume.getTargetValue();
    const auto restingCrossfade = (float) ramps.crossfade.getTargetValue();
    const auto restingStopGain = (float) ramps.stopFade.getTargetValue();

    for (int j = 0; j < count; ++j)
    {
        const int i = start + j;
        double phase = 0.0;
        if (b.synced)
        {
            phase = syncedFrame (chunk, j, i, b);
        }
        else
        {
            const int index = nextFreeFrame (b.current, cursor);
            chunk.at[j] = { index, index, 0.0f };
            chunk.prevAt[j] = { cursor.prevIndex, cursor.prevIndex, 0.0f };
        }

        // A ramp at rest returns its target and does not move.
        chunk.volume[j] = volumeRamping ? (float) ramps.volume.getNextValue() : restingVolume;
        const auto x = crossfadeRamping ? (float) ramps.crossfade.getNextValue() : restingCrossfade;
        chunk.stopGain[j] = stopRamping ? (float) ramps.stopFade.getNextValue() : restingStopGain;
        chunk.crossfade[j] = x;

        chunk.swapping[j] = x < 1.0f && b.prevUsable;
        if (chunk.swapping[j])
        {
            anySwap = true;
            quarterTurnSinCos (x * kQuarterTurn, chunk.swapIn[j], chunk.swapOut[j]);
            if (b.synced)
                chunk.prevAt[j] = neighboursAt (phase * b.previous.eLoop, b.previous.eLoop);
        }

        if (b.handOverRemaining > 0)
        {
            const float p = (float) (i - b.handOverRemaining + b.handOverLength) / (float) b.handOverLength;
            const float theta = p > 1.0f ? kQuarterTurn : p * kQuarterTurn;
            quarterTurnSinCos (theta, chunk.syncedIn[j], chunk.freeOut[j]);
            chunk.handOverIndex[j] = cursor.handOverIndex;
        }

        if (++cursor.handOverIndex == b.current.eLoop)
            cursor.handOverIndex = 0;
        if (++cursor.prevIndex == b.previous.eLoop)
            cursor.prevIndex = 0;
    }
    return anySwap;
}

// Adds a chunk to every output channel; an output beyond the loop's channels plays its last.
void mixChunk (const FrameChunk& chunk,
               int start,
               int count,
               const BlockFrames& b,
               bool anySwap,
               juce::AudioBuffer<float>& buffer) noexcept
{
    const bool handOver = b.handOverRemaining > 0;
    float* const* const out = buffer.getArrayOfWritePointers();
    for (int k = 0; k < buffer.getNumChannels(); ++k)
    {
        const ChannelSource current { b.current.channels[std::min (k, b.current.numChannels - 1)],
                                      b.current.eLoop,
                                      b.current.fadeLen };
        const ChannelSource previous { anySwap ? b.previous.channels[std::min (k, b.previous.numChannels - 1)]
                                               : nullptr,
                                       b.previous.eLoop,
                                       b.previous.fadeLen };
        float* const dest = out[k] + start;

        if (b.synced)
        {
            if (handOver)
                renderChannel<true, true> (chunk, count, current, previous, dest);
            else
                renderChannel<true, false> (chunk, count, current, previous, dest);
        }
        else
        {
            if (handOver)
                renderChannel<false, true> (chunk, count, current, previous, dest);
            else
                renderChannel<false, false> (chunk, count, current, previous, dest);
        }
    }
}
} // namespace

//==============================================================================
LoopBuffer::LoopBuffer() noexcept { liveLoops.fetch_add (1); }

LoopBuffer::~LoopBuffer() { liveLoops.fetch_sub (1); }

int LoopBuffer::getNumAlive() noexcept { return liveLoops.load(); }

float LoopBuffer::seamSample (int channel, std::int64_t p) const noexcept
{
    return seamRead (buffer.getReadPointer (channel), (int) p, (int) effectiveLoop, fadeLen);
}

float LoopBuffer::syncedSample (int channel, double framePos) const noexcept
{
    return interpolatedRead (
        buffer.getReadPointer (channel), neighboursAt (framePos, (int) effectiveLoop), (int) effectiveLoop, fadeLen);
}

//==============================================================================
AudioPlayer::AudioPlayer() { formatManager.registerBasicFormats(); }

AudioPlayer::~AudioPlayer()
{
    freeRetiredLoop();
    std::unique_ptr<LoopBuffer> (offeredLoop.exchange (nullptr)).reset();
    std::unique_ptr<LoopBuffer> (refusedLoop.exchange (nullptr)).reset();
    {
        const juce::SpinLock::ScopedLockType lock (peaksLock);
        peaks = {};
    }
    previousLoop.reset();
    currentLoop.reset();
    formatManager.clearFormats();
}

void AudioPlayer::prepare (double newSampleRate, int newSamplesPerBlock)
{
    const double oldRate = sampleRate.exchange (newSampleRate);
    const int oldBlock = samplesPerBlock;
    samplesPerBlock = newSamplesPerBlock;

    diagLog ("[PREPARE] sampleRate: " + juce::String (oldRate) + " -> " + juce::String (newSampleRate)
             + ", samplesPerBlock: " + juce::String (oldBlock) + " -> " + juce::String (newSamplesPerBlock));

    // The lock keeps a load from swapping the loops or resetting the ramps
    // below at the same time; the audio thread is not running.
    const juce::SpinLock::ScopedLockType lock (bufferLock);

    if (std::abs (oldRate - newSampleRate) > 1.0 && currentLoop != nullptr)
        diagLog ("[PREPARE] WARNING: sample rate changed while buffer loaded! Buffer SR="
                 + juce::String (currentLoop->sampleRate) + ", New host SR=" + juce::String (newSampleRate));

    srMismatchLogged = false;

    constexpr double initialVolume = (double) 0.8f;
    volume.reset ((int) std::floor (0.01 * newSampleRate));
    volume.setCurrentAndTargetValue (initialVolume);
    volumeTarget.store (initialVolume);

    crossfadeGain.reset ((int) std::floor (0.08 * newSampleRate));
    crossfadeGain.setCurrentAndTargetValue (1.0);

    stopFadeGain.reset ((int) std::floor (0.05 * newSampleRate));
    stopFadeGain.setCurrentAndTargetValue (1.0);
}

void AudioPlayer::stop() noexcept
{
    if (playing.load())
        stopping.exchange (true);
}

void AudioPlayer::setVolume (float value) noexcept
{
    const float limited = value >= 0.0f ? std::min (value, 1.0f) : 0.0f; // NaN becomes 0 too
    volumeTarget.store ((double) limited);
}

void AudioPlayer::setLoudnessGain (float gain) noexcept
{
    const float limited = gain >= 0.0f ? std::min (gain, 4.0f) : 0.0f; // NaN becomes 0 too
    loudnessGainTarget.store ((double) limited);
}

double AudioPlayer::ppqToLoopFraction (double ppq) noexcept { return loopFraction (ppq); }

void AudioPlayer::freeRetiredLoop() noexcept { std::unique_ptr<LoopBuffer> retired (retiredLoop.exchange (nullptr)); }

//==============================================================================
void AudioPlayer::processBlock (juce::AudioBuffer<float>& buffer,
                                juce::AudioPlayHead* playHead,
                                double hostBpm) noexcept
{
    // A target equal to the current one changes nothing; a new one starts the 10 ms ramp.
    volume.setTargetValue (volumeTarget.load() * loudnessGainTarget.load());

    juce::Optional<juce::AudioPlayHead::PositionInfo> info;
    if (playHead != nullptr)
        info = playHead->getPosition();
    if (info.hasValue())
        hostPlaying.store (info->getIsPlaying());

    if (! playing.load())
        return;

    const int numSamples = buffer.getNumSamples();
    const double now = juce::Time::getMillisecondCounterHiRes() / 1000.0;
    if (lastBlockTime > 0.0)
    {
        const double elapsed = now - lastBlockTime;
        const double expected = numSamples / sampleRate.load();
        if (elapsed > kGapFactor * expected)
            logLine (256,
                     "[AUDIO_GAP] elapsed=%.1fms expected=%.1fms (%.1fx) | numSamples=%d",
                     elapsed * 1000.0,
                     expected * 1000.0,
                     elapsed / expected,
                     numSamples);
    }
    lastBlockTime = now;

    if (! bufferLock.tryEnter())
    {
        diagLog ("[SPINLOCK_FAIL] processBlock skipped — buffer lock busy");
        return;
    }

    answerOffer (hostBpm);
    renderLocked (buffer, playHead, info, hostBpm);
    bufferLock.exit();
}

void AudioPlayer::answerOffer (double hostBpm) noexcept
{
    auto* offer = offeredLoop.load();
    if (offer == nullptr)
        return;

    // The loop the last swap or load replaced is still fading out (or parked): the offer waits
    // for the next block rather than cut it off where nothing may free it.
    if (previousLoop != nullptr && retiredLoop.load() != nullptr)
        return;
    if (! offeredLoop.compare_exchange_strong (offer, nullptr))
        return; // taken back

    const bool fits =
        ! stopping.load() && currentLoop != nullptr && offer->remadeFromLoad == loadCount.load()
        && (juce::exactlyEqual (offer->madeForTempo, 0.0) || std::abs (offer->madeForTempo - hostBpm) < kSameTempo);
    if (! fits)
    {
        refusedLoop.store (offer);
        offerAnswer.store (refused);
        return;
    }

    // The same place in the cycle: the new loop's position is the old one's scaled by the
    // ratio of their cycles (a synced loop takes its place from the host).
    const auto oldCycle = std::max<std::int64_t> (1, currentLoop->effectiveLoop);
    const auto position =
        (std::int64_t) ((double) (nextFramePos % oldCycle) * (double) offer->effectiveLoop / (double) oldCycle);
    if (previousLoop != nullptr)
        retiredLoop.store (previousLoop.release());
    fadeOutPos = nextFramePos;
    previousLoop = std::move (currentLoop);
    currentLoop.reset (offer);
    playingTempo.store (offer->madeForTempo);

    crossfadeGain.reset ((int) std::floor (sampleRate.load() * kSwapFadeSeconds));
    crossfadeGain.setCurrentAndTargetValue (0.0);
    crossfadeGain.setTargetValue (1.0);
    playPosition.store (position);
    nextFramePos = position;
    lastLoopIndex = -1;
    offerAnswer.store (takenIn);
}

// The audio thread's block, in three steps: the transport moves on (from the host's
// play head, between free-running, handing over and synced), the frames are rendered
// in chunks, and the positions, fades and notices move on.
void AudioPlayer::renderLocked (juce::AudioBuffer<float>& buffer,
                                juce::AudioPlayHead* playHead,
                                const juce::Optional<juce::AudioPlayHead::PositionInfo>& info,
                                double hostBpm) noexcept
{
    LoopBuffer* const loop = currentLoop.get();
    if (loop == nullptr || loop->buffer.getNumSamples() == 0)
        return;

    beginStopFadeIfAsked();
    if (loop->loopLen <= 0 || loop->effectiveLoop <= 0)
        return;

    BlockPlan plan;
    plan.numSamples = buffer.getNumSamples();
    plan.hostBpm = hostBpm;
    if (info.hasValue())
        followTransport (*info, *loop, plan);
    beginStopFadeIfAsked();

    logBlockState (plan.synced, plan.ppq, plan.hostBpm, plan.numSamples, playHead);
    plan.ppqPerSample = plan.hostBpm / (60.0 * (double) loop->sampleRate);
    if (plan.synced)
    {
        logSyncDiag (plan.ppq, plan.hostBpm, plan.ppqPerSample, plan.numSamples, playHead);
    }
    else
    {
        syncDiagStarted = false;
        syncDiagCounter = 0;
        nextSyncedPpqKnown = false;
        jumpFadeRemaining = 0;
    }

    renderFrames (buffer, *loop, plan);
    finishBlock (buffer, *loop, plan);
}

void AudioPlayer::beginStopFadeIfAsked() noexcept
{
    if (stopping.load() && ! juce::exactlyEqual (stopFadeGain.getTargetValue(), 0.0))
        stopFadeGain.setTargetValue (0.0);
}

void AudioPlayer::followTransport (const juce::AudioPlayHead::PositionInfo& info,
                                   const LoopBuffer& loop,
                                   BlockPlan& plan) noexcept
{
    if (const auto bpm = info.getBpm())
        plan.hostBpm = *bpm;

    const bool isHostPlaying = info.getIsPlaying();
    hostPlaying.store (isHostPlaying);
    const double ppqNow = info.getPpqPosition().orFallback (0.0);

    if (! isHostPlaying)
        hostStopped (ppqNow, loop, plan.numSamples);
    else if (transport == Transport::freeRunning && loadedWhileHostPlaying)
        syncAtOnce (ppqNow, plan);
    else if (transport == Transport::freeRunning)
        beginHandOver (ppqNow, loop, plan.numSamples);
    else
        playSynced (ppqNow, loop, plan);
}

void AudioPlayer::hostStopped (double ppqNow, const LoopBuffer& loop, int numSamples) noexcept
{
    // A loop handed over while the host played has now met a stopped host: it plays
    // free-running, so the host's next start must cross-fade into the synced position
    // (hand-over), not jump to it.
    loadedWhileHostPlaying = false;

    if (transport != Transport::freeRunning && ! freeRunning.load())
    {
        // The host stopped under a synced preview: go on from the synced frame,
        // free-running, and fade out; the host's stop ends the preview.
        const auto eLoop = (int) loop.effectiveLoop;
        const double fraction = loopFraction (ppqNow);
        const auto syncedPos = (std::int64_t) (fraction * eLoop);
        const double prevProgress = progress.load();
        const auto prevPos = (std::int64_t) (eLoop * prevProgress);
        const auto delta = std::abs (syncedPos - prevPos);
        logLine (384,
                 "[MODE_SWITCH] synced->free | syncedPos=%lld (ppq=%.4f, frac=%.6f) | prevProgress=%.6f "
                 "(pos=%lld) | delta=%lld samples (%.2fms) | numSamples=%d | stopFadeGain=%.4f",
                 (long long) syncedPos,
                 ppqNow,
                 fraction,
                 prevProgress,
                 (long long) prevPos,
                 (long long) delta,
                 (double) delta * 1000.0 / (double) loop.sampleRate,
                 numSamples,
                 stopFadeGain.getCurrentValue());

        playPosition.store (syncedPos);
        freeRunning.store (true);
        stopping.store (true);
        firstFreeAfterSyncPending = true;
    }
    transport = Transport::freeRunning;
}

void AudioPlayer::syncAtOnce (double ppqNow, BlockPlan& plan) noexcept
{
    // Loaded while the host plays: start synced at once.
    loadedWhileHostPlaying = false;
    transport = Transport::synced;
    plan.ppq = ppqNow;
    plan.synced = true;
    freeRunning.store (false);
    logLine (
        256, "[MODE_SWITCH] DIRECT_SYNC | ppq=%.4f | skipped first-buffer quirk (loaded while host playing)", plan.ppq);
}

void AudioPlayer::beginHandOver (double ppqNow, const LoopBuffer& loop, int numSamples) noexcept
{
    // The host started under a free-running preview: this block is still free-running;
    // the next one is synced and cross-fades from where this one ends.
    const auto eLoop = (int) loop.effectiveLoop;
    const double bufRate = (double) loop.sampleRate;
    const auto freePos = playPosition.load();
    transport = Transport::handingOver;
    fadeoutBufferLogPending = true;
    freeFadePos = freePos + numSamples;
    syncCrossfadeLength = (int) (kSyncCrossfadeSeconds * bufRate);
    syncCrossfadeRemaining = 0;

    if (stopping.load())
        logLine (256,
                 "[MODE_SWITCH] RAPID_RESTART | stopping=true, stopFadeGain=%.4f, freeRunning=%d, "
                 "playPos=%lld",
                 stopFadeGain.getCurrentValue(),
                 freeRunning.load() ? 1 : 0,
                 (long long) freePos);

    const auto inLoop = positiveMod (freePos, eLoop);
    const auto syncTarget = (std::int64_t) (eLoop * loopFraction (ppqNow));
    const auto delta = std::abs (syncTarget - inLoop);
    logLine (384,
             "[MODE_SWITCH] free->synced | freePos=%lld (inLoop=%lld) | syncTarget=%lld (ppq=%.4f) | "
             "delta=%lld samples (%.2fms) | numSamples=%d (fadeOut=%.2fms) | stopping=%d | "
             "stopFadeGain=%.4f",
             (long long) freePos,
             (long long) inLoop,
             (long long) syncTarget,
             ppqNow,
             (long long) delta,
             (double) delta * 1000.0 / bufRate,
             numSamples,
             numSamples * 1000.0 / bufRate,
             stopping.load() ? 1 : 0,
             stopFadeGain.getCurrentValue());

    lastFreePos = freePos;
    freeRunning.store (false);
}

void AudioPlayer::playSynced (double ppqNow, const LoopBuffer& loop, BlockPlan& plan) noexcept
{
    const auto eLoop = (int) loop.effectiveLoop;
    plan.ppq = followJump (ppqNow, eLoop);
    plan.synced = true;
    freeRunning.store (false);
    if (transport != Transport::handingOver)
        return;

    // The first synced block after the host started: the hand-over's cross-fade begins.
    transport = Transport::synced;
    syncCrossfadeRemaining = syncCrossfadeLength;

    const auto syncedPos = (std::int64_t) (eLoop * loopFraction (plan.ppq));
    const auto inLoop = positiveMod (lastFreePos, eLoop);
    const auto jump = std::abs (syncedPos - inLoop);
    logLine (384,
             "[MODE_SWITCH] FIRST_SYNCED_BUFFER | syncedPos=%lld (ppq=%.4f) | lastFreePos=%lld "
             "(inLoop=%lld) | PHASE_JUMP=%lld samples (%.2fms) | numSamples=%d",
             (long long) syncedPos,
             plan.ppq,
             (long long) lastFreePos,
             (long long) inLoop,
             (long long) jump,
             (double) jump * 1000.0 / (double) loop.sampleRate,
             plan.numSamples);
}

// Rendering, in chunks of frames: first the frame-wise values (positions, the three
// ramps, the fades' gains) for the chunk, then each output channel in one tight loop
// over them.
void AudioPlayer::renderFrames (juce::AudioBuffer<float>& buffer, const LoopBuffer& loop, BlockPlan& plan) noexcept
{
    const LoopBuffer* const prev = previousLoop.get();
    const bool prevUsable =
        prev != nullptr && prev->buffer.getNumSamples() > 0 && prev->effectiveLoop > 0 && prev->numChannels > 0;

    BlockFrames frames;
    frames.synced = plan.synced;
    frames.ppq = plan.ppq;
    frames.ppqPerSample = plan.ppqPerSample;
    frames.current = { loop.buffer.getArrayOfReadPointers(), loop.numChannels, (int) loop.effectiveLoop, loop.fadeLen };
    if (prevUsable)
        frames.previous = {
            prev->buffer.getArrayOfReadPointers(), prev->numChannels, (int) prev->effectiveLoop, prev->fadeLen
        };
    frames.prevUsable = prevUsable;
    frames.handOverLength = syncCrossfadeLength;
    frames.handOverRemaining = syncCrossfadeRemaining;
    frames.jumping = plan.synced && jumpFadeRemaining > 0;
    frames.jumpLength = jumpFadeLength;
    frames.jumpRemaining = jumpFadeRemaining;
    frames.jumpFromPpq = jumpFromPpq;

    const int eLoop = frames.current.eLoop;
    FrameCursor cursor;
    cursor.pos = playPosition.load();
    cursor.freeIndex = (int) positiveMod (cursor.pos, eLoop);
    cursor.handOverIndex = (int) positiveMod (freeFadePos, eLoop);
    cursor.prevIndex = (int) positiveMod (fadeOutPos, frames.previous.eLoop);
    // The last index belongs to the loop it was read from: one past this loop's
    // end (left by a longer loop) is no position here and must not be read.
    cursor.wrapIndex = lastLoopIndex < eLoop ? lastLoopIndex : -1;

    Ramps ramps { volume, crossfadeGain, stopFadeGain };
    FrameChunk chunk;
    chunk.jumping = frames.jumping;
    for (int start = 0; start < plan.numSamples; start += FrameChunk::size)
    {
        const int count = std::min (FrameChunk::size, plan.numSamples - start);
        const bool anySwap = fillChunk (chunk, start, count, frames, ramps, cursor);
        mixChunk (chunk, start, count, frames, anySwap, buffer);
    }

    lastLoopIndex = cursor.wrapIndex;
    plan.endFreePos = cursor.pos;
}

// After the frames: the clipping line, the positions and the hand-over's counter move on.
void AudioPlayer::finishBlock (const juce::AudioBuffer<float>& buffer,
                               const LoopBuffer& loop,
                               const BlockPlan& plan) noexcept
{
    const int numSamples = plan.numSamples;
    const auto eLoop = (int) loop.effectiveLoop;
    if (numSamples > 0 && buffer.getNumChannels() > 0)
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax (buffer.getReadPointer (0), numSamples);
        const float peak = std::max (std::abs (range.getStart()), std::abs (range.getEnd()));
        if (peak > 1.0f)
            logLine (128, "[OUTPUT_PEAK] CLIPPING peak=%.4f, numSamples=%d", (double) peak, numSamples);
    }

    if (plan.synced)
    {
        const double next = loopFraction (plan.ppq + numSamples * plan.ppqPerSample);
        progress.store (next);
        nextFramePos = (std::int64_t) (next * eLoop);
        nextSyncedPpq = plan.ppq + numSamples * plan.ppqPerSample;
        nextSyncedPpqKnown = true;
        if (jumpFadeRemaining > 0)
        {
            jumpFromPpq += numSamples * plan.ppqPerSample;
            jumpFadeRemaining = std::max (0, jumpFadeRemaining - numSamples);
        }
    }
    else
    {
        playPosition.store (plan.endFreePos);
        progress.store ((double) positiveMod (plan.endFreePos, eLoop) / (double) eLoop);
        nextFramePos = plan.endFreePos;
    }

    if (syncCrossfadeRemaining > 0)
    {
        freeFadePos += numSamples;
        syncCrossfadeRemaining = std::max (0, syncCrossfadeRemaining - numSamples);
    }

    logBlockOutput (buffer, plan.synced);
    endFinishedFades (plan);
}

// A swap's loop that faded out is retired, a stop's fade that ended ends playback.
void AudioPlayer::endFinishedFades (const BlockPlan& plan) noexcept
{
    if (previousLoop != nullptr && ! plan.synced)
        fadeOutPos += plan.numSamples;

    // The faded-out loop is parked for another thread to free: freeing memory
    // here could block the audio thread.
    if (previousLoop != nullptr && ! crossfadeGain.isSmoothing() && retiredLoop.load() == nullptr)
        retiredLoop.store (previousLoop.release());

    if (stopping.load() && ! stopFadeGain.isSmoothing())
    {
        playing.store (false);
        stopping.store (false);
        playPosition.store (0);
        stopNotificationPending.store (true);
    }
}

double AudioPlayer::followJump (double ppq, int eLoop) noexcept
{
    if (! nextSyncedPpqKnown)
        return ppq;

    // Positions compare as places in the loop: a jump by whole loops is heard as none.
    const double apart = std::abs (loopFraction (ppq) - loopFraction (nextSyncedPpq)) * eLoop;
    const double frames = std::min (apart, eLoop - apart);
    if (! (frames > kJumpFrames))
        return ppq;

    // A jump during a jump's fade waits for its end (one fade's time at most): cutting
    // either side of it short would click. Until then the place faded in plays on.
    if (jumpFadeRemaining > 0)
        return nextSyncedPpq;

    jumpFromPpq = nextSyncedPpq;
    jumpFadeLength = std::max (1, (int) (kJumpFadeSeconds * sampleRate.load()));
    jumpFadeRemaining = jumpFadeLength;
    logLine (256,
             "[SYNC_JUMP] ppq=%.4f -> %.4f | %.0f frames apart in the loop | fade=%d frames",
             nextSyncedPpq,
             ppq,
             frames,
             jumpFadeLength);
    return ppq;
}

//==============================================================================
std::int64_t AudioPlayer::timeInSamples (juce::AudioPlayHead* playHead) noexcept
{
    if (playHead != nullptr)
        if (const auto info = playHead->getPosition())
            if (const auto time = info->getTimeInSamples())
                return *time;
    return -1;
}

void AudioPlayer::logBlockState (bool synced,
                                 double ppq,
                                 double hostBpm,
                                 int numSamples,
                                 juce::AudioPlayHead* playHead) noexcept
{
    const int loopRate = currentLoop->sampleRate;
    const double hostRate = sampleRate.load();

    // A block rendered free-running while freeRunning is clear (the hand-over
    // block) counts as inactive, so STOP marks a hand-over and START the first
    // synced block.
    const bool active = synced || freeRunning.load();
    if (active && ! transportActive)
    {
        logLine (384,
                 "[TRANSPORT] START, ppq=%.4f, bpm=%.2f, bufferSR=%d, hostSR=%.0f, numSamples=%d, timeInSamples=%lld",
                 ppq,
                 hostBpm,
                 loopRate,
                 hostRate,
                 numSamples,
                 (long long) timeInSamples (playHead));
        srMismatchLogged = false;
    }
    else if (! active && transportActive)
    {
        logLine (128, "[TRANSPORT] STOP, ppq=%.4f, bpm=%.2f", ppq, hostBpm);
    }
    transportActive = active;

    const bool isFreeRunning = freeRunning.load();
    if (! isFreeRunning && wasFreeRunning)
        diagLog ("[MODE] free -> synced");
    wasFreeRunning = isFreeRunning;

    if (loopRate != (int) hostRate && ! srMismatchLogged)
    {
        logLine (128, "[WARNING] SR mismatch! buffer=%d, host=%.0f", loopRate, hostRate);
        srMismatchLogged = true;
    }

    if (numSamples != samplesPerBlock)
    {
        if (! bufferSplitLogged)
        {
            logLine (128, "[BUFFER_SPLIT] numSamples=%d, expected=%d", numSamples, samplesPerBlock);
            bufferSplitLogged = true;
        }
    }
    else
    {
        bufferSplitLogged = false;
    }

    if (std::abs (hostBpm - lastLoggedBpm) > 0.5)
    {
        logLine (64, "[BPM] %.1f -> %.1f", lastLoggedBpm, hostBpm);
        lastLoggedBpm = hostBpm;
    }
}

void AudioPlayer::logSyncDiag (double ppq,
                               double hostBpm,
                               double ppqPerSample,
                               int numSamples,
                               juce::AudioPlayHead* playHead) noexcept
{
    const auto& loop = *currentLoop;
    const double bufRate = (double) loop.sampleRate;
    const auto eLoop = (int) loop.effectiveLoop;
    const auto loopLen = (int) loop.loopLen;
    const double fraction = loopFraction (ppq);
    const double frame0 = eLoop * fraction;
    const double frame0Full = loopLen * fraction;
    const double mapOffset = frame0Full - frame0;

    if (! syncDiagStarted)
    {
        const auto tis = timeInSamples (playHead);
        const double expectedTis = ppq / hostBpm * 60.0 * bufRate;
        const double compensation = (double) tis - expectedTis;
        logLine (512,
                 "[SYNC_DIAG] FIRST | ppq=%.6f | frame0=%.2f | frame0_fullLoop=%.2f | mappingOffset=%.2f (%.3fms) | "
                 "bufSize=%d | bpm=%.2f | eLoop=%d | fadeLen=%d | loopLen=%d | sampleRate=%.0f | timeInSamples=%lld | "
                 "expectedTIS=%.0f | compensation=%.1f samples (%.3fms)",
                 ppq,
                 frame0,
                 frame0Full,
                 mapOffset,
                 mapOffset / bufRate * 1000.0,
                 numSamples,
                 hostBpm,
                 eLoop,
                 loop.fadeLen,
                 loopLen,
                 bufRate,
                 (long long) tis,
                 expectedTis,
                 compensation,
                 compensation / bufRate * 1000.0);
        syncDiagStarted = true;
    }
    else if (syncDiagCounter % 100 == 0)
    {
        const auto tis = timeInSamples (playHead);
        const double expected = lastSyncNumSamples * ppqPerSample + lastSyncPpq;
        const double deltaPpq = ppq - expected;
        const double compensation = (double) tis - ppq / hostBpm * 60.0 * bufRate;
        const auto playPos = playPosition.load();
        const auto posInLoop = positiveMod (playPos, eLoop);
        const double drift = (double) posInLoop - frame0;
        logLine (640,
                 "[SYNC_DIAG] ppq=%.6f | expected=%.6f | deltaPPQ=%.9f | deltaSamples=%.4f | frame0=%.2f | "
                 "frame0_fullLoop=%.2f | mappingOffset=%.2f (%.3fms) | bufSize=%d | bpm=%.2f | eLoop=%d | fadeLen=%d | "
                 "loopLen=%d | TIS=%lld | comp=%.1f(%.3fms) | playPos=%lld | posInLoop=%lld | drift=%.1f(%.3fms)",
                 ppq,
                 expected,
                 deltaPpq,
                 deltaPpq / ppqPerSample,
                 frame0,
                 frame0Full,
                 mapOffset,
                 mapOffset / bufRate * 1000.0,
                 numSamples,
                 hostBpm,
                 eLoop,
                 loop.fadeLen,
                 loopLen,
                 (long long) tis,
                 compensation,
                 compensation / bufRate * 1000.0,
                 (long long) playPos,
                 (long long) posInLoop,
                 drift,
                 drift / bufRate * 1000.0);
    }

    lastSyncPpq = ppq;
    lastSyncNumSamples = numSamples;
    ++syncDiagCounter;
}

void AudioPlayer::logBlockOutput (const juce::AudioBuffer<float>& buffer, bool synced) noexcept
{
    // A block without frames or channels has no first and last sample; the
    // lines then report 0 so that their one-shot order is kept.
    const int numSamples = buffer.getNumSamples();
    const bool hasSamples = numSamples > 0 && buffer.getNumChannels() > 0;
    const double first = hasSamples ? (double) buffer.getSample (0, 0) : 0.0;
    const double last = hasSamples ? (double) buffer.getSample (0, numSamples - 1) : 0.0;

    if (fadeoutBufferLogPending)
        logLine (256,
                 "[MODE_SWITCH] FADEOUT_BUFFER | first=%.6f | last=%.6f | numSamples=%d | stopGain=%.4f | xfade=%.4f",
                 first,
                 last,
                 numSamples,
                 (double) (float) stopFadeGain.getCurrentValue(),
                 (double) (float) crossfadeGain.getCurrentValue());

    if (synced)
    {
        if (lastFreePos > 0)
        {
            logLine (256,
                     "[MODE_SWITCH] FIRST_SYNCED_OUTPUT | first=%.6f | last=%.6f | numSamples=%d",
                     first,
                     last,
                     numSamples);
            lastFreePos = 0;
        }
    }
    else if (firstFreeAfterSyncPending)
    {
        logLine (256,
                 "[MODE_SWITCH] FIRST_FREE_AFTER_SYNC | first=%.6f | last=%.6f | numSamples=%d | stopGain=%.4f | "
                 "freePos=%lld",
                 first,
                 last,
                 numSamples,
                 (double) (float) stopFadeGain.getCurrentValue(),
                 (long long) playPosition.load());
        firstFreeAfterSyncPending = false;
    }

    fadeoutBufferLogPending = false;
}

} // namespace tarvelo
