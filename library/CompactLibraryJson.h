#pragma once

#include <string>

namespace tarvelo
{

/**
    The library JSON in the page's own compact form ("api/library-compact.json"): the
    same document on one line, without the whitespace between its tokens, and with every
    path of a clip ("alcPath", the values of "renders") and of a pack ("coverPath") that
    lies in the library folder written relative to it: the document's "rootPath" and the
    "/" after it are replaced by "~/". An absolute path never begins with "~/", so a page
    tells the two apart; a path outside the folder stays as it is.

    About two thirds of the bytes of the library JSON, which the web view hands to the
    page at about 40 MB/s on this machine, and less for the page to parse.

    Made from the library JSON's text (as LibraryJsonWriter writes it), not from the
    scan's records: a library read from the index has only the text. A text that ends
    inside a string gives an empty string.

    Stateless; any thread but the audio thread (it allocates).
*/
class CompactLibraryJson
{
public:
    static std::string fromLibraryJson (const std::string& json);
};

} // namespace tarvelo
