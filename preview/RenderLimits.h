#pragma once

#include <cstdint>

namespace tarvelo
{

/**
    The limits a render's header must keep before anything is decoded or written
    for it. Its length, channels and rate come from the header: a small crafted
    file can claim billions of frames or a rate of billions of hertz, and a loop
    cut from it would be as large.
*/
struct RenderLimits
{
    static constexpr double kMaxSeconds = 600.0;
    static constexpr int kMaxChannels = 8;
    static constexpr double kMaxRate = 768000.0;
    // Samples (frames x channels) one buffer of a load may hold: ten minutes of stereo
    // at 192 kHz, about 0.9 GB of floats.
    static constexpr std::int64_t kMaxBufferSamples = (std::int64_t) (kMaxSeconds * 192000.0) * 2;

    /** True when a render of this rate, length and channel count may be read. Any thread. */
    static constexpr bool allow (double rate, std::int64_t frames, std::int64_t channels) noexcept
    {
        return rate >= 1.0 && rate <= kMaxRate && frames >= 0 && (double) frames <= kMaxSeconds * rate && channels >= 1
               && channels <= kMaxChannels && (double) frames * (double) channels <= (double) kMaxBufferSamples;
    }
};

} // namespace tarvelo
