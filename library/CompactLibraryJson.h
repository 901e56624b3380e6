#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvelo
{

/**
    The library JSON in the page's compact form (gzipped, "api/library-compact.json.gz"): the same
    document, byte for byte in its strings, without the whitespace between its tokens
    but for a line break before each pack and before the end of the packs' array:

        {"rootPath":"/music","packs":[
        {"id":"A",...},
        {"id":"B",...}
        ]}

    About four fifths of the bytes of the library JSON's layout (its indents and line
    breaks), which the web view hands to the page at about 40 MB/s here. A string holds
    no raw line break, so the page can parse the packs that have come while the rest
    still comes: every line break in the text ends a pack's line.

    (Paths written relative to the library folder made it two thirds, but the page's
    memory grew by a quarter: each path joined again in the page is two strings held
    together, and joined in the text before the parse it grew more.)

    Made from the library JSON's text, not from the scan's records: a library read from
    the index has only the text. A text that ends inside a string gives an empty string.

    The library JSON can be made again from it (toLibraryJson): its layout is a function of
    the document's tokens alone (see LibraryJsonWriter), so a host keeps the gzipped compact
    form only and writes the library JSON's text when something asks for it.

    Stateless; any thread but the audio thread (it allocates).
*/
class CompactLibraryJson
{
public:
    static std::string fromLibraryJson (const std::string& json);

    /** The compact form in gzip's format, as the page is sent it: a fifteenth of its bytes
        (a tenth of a second instead of four to receive at 5,000 packs; the page unpacks it
        with the engine's own DecompressionStream as it arrives). zlib at its fastest
        level: 0.2 s a library of 1,000 packs. Empty for a text fromLibraryJson refuses.
        A large text is cut where packs begin into piecesFor() pieces, each made compact and
        compressed side by side without the ones before it, joined as one stream of one gzip
        member. */
    static std::string gzippedFromLibraryJson (const std::string& json);

    /** The same from a compact text (fromLibraryJson's), cut where lines begin. */
    static std::string gzipped (const std::string& compact);

    /** The text a gzipped form holds (one member, as gzipped() writes it); empty when it is
        not whole. */
    static std::string gunzip (const std::string& gzip);

    /** The library JSON whose compact form this is, byte for byte: two-space indents, CR LF
        line breaks, "name": value, "{\r\n<indent>}" for an empty object, "[]" for an empty
        array. Empty for a text that ends inside a string. */
    static std::string toLibraryJson (const std::string& compact);

    /** The length of the text toLibraryJson makes of a compact text that begins at the given
        depth of objects and arrays (a pack's line: 2), without making it. */
    static std::size_t libraryJsonSize (std::string_view compact, int depth = 0);

    /** A pack's compact line (without the line break before it or the comma after it) from its
        text as LibraryJsonWriter::writePack writes it. */
    static std::string packLine (const std::string& packText);

    /** The pieces a compact text of so many bytes is compressed in: one per core (four at
        most), none under 4 MiB. */
    static int piecesFor (std::size_t bytes);
};

} // namespace tarvelo
