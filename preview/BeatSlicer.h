#pragma once

#include "preview/AudioPlayer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tarvelo
{

/**
    Makes a percussive loop play at another tempo by cutting it at its onsets and
    placing each slice where the new tempo puts its onset, as a sampler replays a
    sliced break. Every hit keeps its attack whole and lands on its new time to
    within a frame or two; nothing is stretched, so the loop keeps its key.

    Slowing down leaves each slice more room than its audio: the slice plays on
    to just before the next onset and then ping-pongs over its last part (the
    decay) until the next slice comes, so no gap opens. Speeding up cuts each
    slice short. Every cut is a short cross-fade into the next slice, which
    enters a few frames before its onset.

    Onsets are aubio's, each moved back to the first frame of its attack: aubio
    places them within a hop (512 frames), and a slice that starts late would
    both cut the attack and shift its loudest frame by the stretch's share of
    the distance.

    Suited only to loops whose hits die away (drums, percussion): a tonal loop
    (a pad, a bass) would ping-pong audibly, and is left to Rubber Band.

    Threads: any thread but the audio thread; allocates. A 16 s loop takes a
    few milliseconds. Stateless.
*/
class BeatSlicer
{
public:
    /** The onsets of the loop's cycle (effectiveLoop frames, read through its seam),
        in frames from its start, ascending, each at the first frame of its attack. */
    [[nodiscard]] static std::vector<std::int64_t> onsets (const LoopBuffer& source);

    /** Whether slicing suits the loop: it has hits enough, and most of them rise
        sharply and die away within a tenth of a second. */
    [[nodiscard]] static bool suits (const LoopBuffer& source, const std::vector<std::int64_t>& onsets);

    /** The loop's cycle made targetFrames long, its onsets at their places scaled to
        that length: a loop of the source's rate whose effectiveLoop is targetFrames
        with one frame of continuation, or nothing without onsets or memory. bpm and
        madeForTempo are left to the caller. */
    [[nodiscard]] static std::unique_ptr<LoopBuffer>
        slice (const LoopBuffer& source, const std::vector<std::int64_t>& onsets, std::int64_t targetFrames);
};

} // namespace tarvelo
