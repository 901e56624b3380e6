#pragma once

#include "library/Library.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarvelo
{

/**
    Writes the library JSON straight into one std::string, byte for byte as
    juce::JSON::toString writes the same document in its multi-line layout
    (two-space indents, CR LF line breaks, "{\r\n<indent>}" for an empty object,
    "[]" for an empty array, control characters as \uXXXX).

    juce::JSON's writer emits every character of every string as a separate
    juce::String, one heap allocation per character, which makes it several
    times slower than the directory walk it follows on a large library. Here
    text that is well-formed UTF-8 without NUL is escaped and copied directly;
    any other text goes through juce::String and juce::JSON exactly as the
    library JSON is defined, so the two can never differ.

    Stateless; any thread. Not for the audio thread (it allocates).
*/
class LibraryJsonWriter
{
public:
    /** The library JSON text of the library. */
    static std::string write (const Library& library);

    /** The packs' summary: the library JSON with each pack's "elements" replaced by
        "elementCount", the number of its clips. A page can show the packs from it long
        before a large library's whole text has arrived. */
    static std::string writePacks (const Library& library);

    /** The packs' summary with the given clip counts, one per pack in order, in place of the
        packs' own (a scan gives the summary before it has read the clips). */
    static std::string writePacks (const Library& library, const std::vector<std::size_t>& elementCounts);

    /** One pack's object as write() places it in the packs' array (indented as an item of
        it, no separator): a library kept current one pack at a time splices it in. */
    static std::string writePack (const Pack& pack);

    /** The same for the packs' summary (writePacks). */
    static std::string writePackSummary (const Pack& pack);

    /** The JSON string literal (quotes included) that juce::JSON writes for the
        juce::String built from these UTF-8 bytes. */
    static void appendString (std::string& out, const std::string& text);

    /** The JSON string literal whose opening quote is at `at`, decoded (escapes, \\u with
        surrogate pairs, to UTF-8) into out; the index after its closing quote, or npos when
        the text ends inside it or an escape is broken. */
    static std::size_t readString (std::string_view json, std::size_t at, std::string& out);
};

} // namespace tarvelo
