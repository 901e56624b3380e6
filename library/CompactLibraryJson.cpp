/*
 * Builds the page's form of the library JSON in one pass over its characters, then compresses it.
 * Nothing is parsed into values: only strings and bracket depth are tracked. An empty string means
 * refusal and passes from the first function through the second.
 */
#include "library/CompactLibraryJson.h"

#include <juce_core/juce_core.h>

#include <string_view>

namespace tarvelo
{

std::string CompactLibraryJson::fromLibraryJson (const std::string& text)
{
    const std::string_view json (text);
    std::string out;
    out.reserve (json.size() * 4 / 5);

    // Depth of the objects and arrays around the current place: the packs are the objects
    // at depth 2, in the root object's "packs" array.
    int depth = 0;
    for (std::size_t i = 0; i < json.size(); ++i)
    {
        const char c = json[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c != '"')
        {
            // Closers lower the depth before the test below and openers raise it after, so a
            // pack's "{" is seen at depth 2 and the "]" of the packs array at depth 1.
            if (c == '}' || c == ']')
                --depth;
            if ((c == '{' && depth == 2) || (c == ']' && depth == 1))
                out += '\n';
            if (c == '{' || c == '[')
                ++depth;
            out += c;
            continue;
        }
        // A string literal, copied whole.
        auto end = i + 1;
        // A backslash takes the next character with it, so an escaped quote does not end the
        // string.
        while (end < json.size() && json[end] != '"')
            end += json[end] == '\\' ? 2u : 1u;
        if (end >= json.size())
            return {};
        out.append (json.substr (i, end - i + 1));
        i = end;
    }
    return out;
}

std::string CompactLibraryJson::gzippedFromLibraryJson (const std::string& json)
{
    const auto compact = fromLibraryJson (json);
    if (compact.empty())
        return {};

    juce::MemoryOutputStream packed (compact.size() / 10 + 1024);
    {
        juce::GZIPCompressorOutputStream gzip (packed, 1, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        gzip.write (compact.data(), compact.size());
        // The compressor holds data back, so it must finish before packed is read.
        gzip.flush();
    }
    return { static_cast<const char*> (packed.getData()), packed.getDataSize() };
}

} // namespace tarvelo
