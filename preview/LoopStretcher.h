#pragma once

#include "preview/AudioPlayer.h"

#include <functional>
#include <memory>

namespace tarvelo
{

/**
    Makes a loop play at another tempo without its pitch moving, and optionally
    moves its pitch by semitones: Rubber Band's offline stretcher on the loop
    as a cycle.

    The cycle (the loop's effectiveLoop frames, read through its seam) is
    stretched from a place in it once round, with a little of the music before
    that place ahead of it and a second of what follows after it; key frames
    pin the start place and its return to exact output frames. So the result
    is exactly 32 beats at the target tempo; where the run comes round to its
    start place it is cross-faded into its beginning (the two meet in time, not
    always in phase). It has one frame past the cycle (its
    continuation), so its effectiveLoop is the whole 32 beats and its seam is
    seamless.

    While it works it can hand out partial loops: the cycle played faster or
    slower (its pitch moved, as an unstretched loop plays) with the part
    stretched so far, from the start place on, let in and out by short
    cross-fades. A player that swaps them in as they come plays in key from the
    first one on, long before the whole cycle is done.

    A percussive loop (BeatSlicer::suits) asked for no shift is sliced at its
    onsets instead (BeatSlicer): its hits keep their attacks and land on the new
    beats, at a hundredth of the cost; the result is the same kind of loop.

    Only within a musical range (isMusical): host tempos from 40 to 300 BPM,
    and at most an octave of speed either way from the render's tempo (half to
    twice it). Further out the loop is no longer the music it was rendered as,
    Rubber Band's quality falls, and the buffers grow with the slowness (at
    2 BPM each would hold 0.37 GB): there a preview plays, and an export is
    written, as with the key off.

    Threads: any thread but the audio thread; allocates, takes 1 to 6 s for
    a 16 s loop (see the README's figures), and asks cancelled() every 2048
    frames of input (a few milliseconds). Stateless.
*/
class LoopStretcher
{
public:
    enum class Engine
    {
        finer, ///< Rubber Band's R3 engine: its best quality
        quick, ///< R3 with its short window: about three times quicker, a little rougher on sustained tones
        faster ///< R2: about three times quicker
    };

    /** The slowest and fastest host tempos a loop is made anew for. */
    static constexpr double kMinTempo = 40.0, kMaxTempo = 300.0;
    /** The most a stretch changes a loop's speed, either way: an octave. */
    static constexpr double kMaxSpeedRatio = 2.0;

    /** Whether a render at renderBpm is made anew for targetBpm: both are tempos and the
        target lies in [kMinTempo, kMaxTempo] and within kMaxSpeedRatio of the render's.
        Any thread; real-time safe. */
    [[nodiscard]] static bool isMusical (double renderBpm, double targetBpm) noexcept;

    /** Asked between blocks: true ends the stretch, which then gives nothing. */
    using Cancelled = std::function<bool()>;

    /** Receives each partial loop; it may keep it (move from it) or leave it. */
    using Partial = std::function<void (std::unique_ptr<LoopBuffer>&)>;

    /** Where the stretch starts and what it hands out on its way. */
    struct Progressive
    {
        /** The place in the result's cycle (target frames) that is made first. */
        std::int64_t from = 0;
        /** Called when 0.15 s of the cycle is stretched, then each time that doubles, and every
            two seconds from two seconds on. */
        Partial partial;
        /** Called between pieces with the frames of the cycle made so far (from `from`): it may
            wait there while the play head is far enough behind, asking the stretch's cancelled()
            as it waits (the stretch asks it again when this returns). */
        std::function<void (std::int64_t made)> pace;
    };

    /** The loop stretched to targetBpm (32 beats at the source's rate) and shifted by
        semitones; nothing when the source has no cycle, the target is outside the
        musical range (isMusical, from the source's bpm), the cycle would change its
        length by more than kMaxSpeedRatio (a render cut short of its 32 beats), the
        memory runs out, or it was cancelled. bpm of the result is targetBpm rounded, its madeForTempo targetBpm. */
    [[nodiscard]] static std::unique_ptr<LoopBuffer> stretch (const LoopBuffer& source,
                                                              double targetBpm,
                                                              double semitones,
                                                              Engine engine = Engine::finer,
                                                              const Cancelled& cancelled = {});

    /** The same, from a place in the cycle, handing out partial loops on its way. */
    [[nodiscard]] static std::unique_ptr<LoopBuffer> stretch (const LoopBuffer& source,
                                                              double targetBpm,
                                                              double semitones,
                                                              Engine engine,
                                                              const Cancelled& cancelled,
                                                              const Progressive& progressive);

    /** Whether a stretch that hands out partial loops (a preview's) is under way in this
        process: work that can wait, such as a loop prepared for a drag that may never come,
        gives way to it. Any thread; lock-free. */
    [[nodiscard]] static bool previewUnderWay() noexcept;

    /** The frames of 32 beats at a tempo and rate (fractional tempos allowed). */
    [[nodiscard]] static std::int64_t cycleLength (double rate, double bpm) noexcept;
};

} // namespace tarvelo
