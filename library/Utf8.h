#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

namespace tarvelo
{

/** Whether the bytes are well-formed UTF-8 (shortest forms, no surrogates, at most
    U+10FFFF) without NUL. Such text passes through juce::String unchanged; other bytes
    may not (JUCE decodes them leniently, and an overlong NUL such as C0 80 ends the
    text). Pure C++; any thread; allocates nothing. */
inline bool isWellFormedUtf8 (const std::string& text) noexcept
{
    const auto* s = reinterpret_cast<const unsigned char*> (text.data());
    const auto n = text.size();

    for (std::size_t i = 0; i < n;)
    {
        const auto c = s[i];
        if (c == 0)
            return false;
        if (c < 0x80)
        {
            ++i;
            continue;
        }

        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xbf; // allowed range of the second byte
        if (c >= 0xc2 && c <= 0xdf)
            length = 2;
        else if (c >= 0xe0 && c <= 0xef)
        {
            length = 3;
            if (c == 0xe0)
                low = 0xa0;
            else if (c == 0xed)
                high = 0x9f;
        }
        else if (c >= 0xf0 && c <= 0xf4)
        {
            length = 4;
            if (c == 0xf0)
                low = 0x90;
            else if (c == 0xf4)
                high = 0x8f;
        }
        else
            return false;

        if (i + length > n || s[i + 1] < low || s[i + 1] > high)
            return false;
        for (std::size_t k = 2; k < length; ++k)
            if ((s[i + k] & 0xc0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

/** A std::string of UTF-8 bytes as a juce::String (any thread; allocates). */
inline juce::String fromStd (const std::string& s)
{
    return juce::String::fromUTF8 (s.data(), (int) s.size());
}

} // namespace tarvelo
