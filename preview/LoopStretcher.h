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
    stretched with a stretch of its own end ahead of its start and of its start
    after its end, and key frames pin the cycle's first frame and the frame
    after its last to exact output frames. So the result is exactly 32 beats at
    the target tempo and joins itself at the wrap as the music does, without a
    step. It has one frame past the cycle (its continuation), so its
    effectiveLoop is the whole 32 beats and its seam is seamless.

    Threads: any thread but the audio thread; allocates, takes 0.1 to 2 s for
    a 16 s loop (see the README's figures). Stateless.
*/
class LoopStretcher
{
public:
    enum class Engine
    {
        finer, ///< Rubber Band's R3 engine: its best quality
        faster ///< R2: about five times quicker, for a first stretch while R3 works
    };

    /** Asked between blocks: true ends the stretch, which then gives nothing. */
    using Cancelled = std::function<bool()>;

    /** The loop stretched to targetBpm (32 beats at the source's rate) and shifted by
        semitones; nothing when the source has no cycle, the target is not a tempo,
        or it was cancelled. bpm of the result is targetBpm rounded. */
    [[nodiscard]] static std::unique_ptr<LoopBuffer> stretch (const LoopBuffer& source,
                                                              double targetBpm,
                                                              double semitones,
                                                              Engine engine = Engine::finer,
                                                              const Cancelled& cancelled = {});

    /** The frames of 32 beats at a tempo and rate (fractional tempos allowed). */
    [[nodiscard]] static std::int64_t cycleLength (double rate, double bpm) noexcept;
};

} // namespace tarvelo
