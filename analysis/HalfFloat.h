#pragma once

#include <cstdint>
#include <cstring>

namespace tarvelo
{

/**
    IEEE 754 half precision (binary16) kept in a std::uint16_t: how the library's analysis
    keeps its features, half the bytes of floats. The features are standardised values of a
    few units, so the 11 bits of a half's significand keep them to a few parts in ten
    thousand, far below the distance between sounds that differ.

    toHalf rounds to nearest even and saturates to the largest finite half (features have no
    infinities); fromHalf is exact for every finite half, with no branch, so a scan of rows
    of halves vectorises.
*/
namespace HalfFloat
{
inline std::uint16_t toHalf (float value) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    const auto sign = (std::uint16_t) ((bits >> 16) & 0x8000u);
    bits &= 0x7fffffffu;
    if (bits > 0x7f800000u)
        return (std::uint16_t) (sign | 0x7e00u); // NaN
    if (bits >= 0x477ff000u)
        return (std::uint16_t) (sign | 0x7bffu); // at or past 65520: the largest finite half
    if (bits < 0x38800000u)
    {
        // Below the smallest normal half: a subnormal, rounded by the float addition.
        float magnitude;
        std::memcpy (&magnitude, &bits, sizeof bits);
        const float rounded = magnitude + 0.5f; // 0.5 has the exponent that leaves 2^-24 steps
        std::uint32_t r;
        std::memcpy (&r, &rounded, sizeof r);
        return (std::uint16_t) (sign | (std::uint16_t) (r - 0x3f000000u));
    }
    // Normal: rebias the exponent and round the 13 dropped bits to nearest even.
    const std::uint32_t odd = (bits >> 13) & 1u;
    bits += 0xc8000fffu + odd; // -(112 << 23) + 0xfff
    return (std::uint16_t) (sign | (std::uint16_t) (bits >> 13));
}

inline float fromHalf (std::uint16_t half) noexcept
{
    // The half's exponent and significand shifted into a float's, then scaled by 2^112 to
    // rebias: exact for normals and subnormals alike.
    const std::uint32_t shifted = (std::uint32_t) (half & 0x7fffu) << 13;
    float magnitude;
    std::memcpy (&magnitude, &shifted, sizeof shifted);
    magnitude *= 0x1p112f;
    std::uint32_t bits;
    std::memcpy (&bits, &magnitude, sizeof bits);
    bits |= (std::uint32_t) (half & 0x8000u) << 16;
    float value;
    std::memcpy (&value, &bits, sizeof bits);
    return value;
}

/** The value a float keeps once made a half. */
inline float rounded (float value) noexcept { return fromHalf (toHalf (value)); }
} // namespace HalfFloat

} // namespace tarvelo
