#pragma once

#include <string>

namespace tarvelo
{

/**
    The library JSON in the page's compact form ("api/library-compact.json"): the same
    document, byte for byte in its strings, on one line without the whitespace between
    its tokens. About four fifths of the bytes of the library JSON's layout (its indents
    and line breaks), which the web view hands to the page at about 40 MB/s here.

    (Paths written relative to the library folder made it two thirds, but the page's
    memory grew by a quarter: each path joined again in the page is two strings held
    together, and joined in the text before the parse it grew more.)

    Made from the library JSON's text, not from the scan's records: a library read from
    the index has only the text. A text that ends inside a string gives an empty string.

    Stateless; any thread but the audio thread (it allocates).
*/
class CompactLibraryJson
{
public:
    static std::string fromLibraryJson (const std::string& json);
};

} // namespace tarvelo
