#pragma once

#include "library/SharedLibrary.h"

#include <atomic>
#include <memory>
#include <set>
#include <string>

namespace tarvelo
{

/**
    A library made from another by scanning only the pack folders that changed.

    The packs' summary holds one object per pack in the packs' array, each on lines of
    its own at a fixed indent (see LibraryJsonWriter), so a pack's text can be found,
    taken out and put in without reading the rest; the library itself is kept only as
    its compact form (CompactLibraryJson), a pack per line, and is spliced the same way
    line by line:

        {
          "rootPath": "...",
          "packs": [
            {                      <- "\r\n    {" begins a pack, only there
              "id": "<folder>",
              "name": "<name>",    <- the order of the array (by name, as a scan sorts)
              ...
            },                     <- "\r\n    }" ends it, only there
            { ... }
          ]
        }

    For each changed folder the pack's share of the fingerprint is taken first (so a
    change during the scan shows at the next comparison), then the folder is read
    with LibraryScanner::scanPackFolder; its old text goes, its new text (if it is a
    pack now) goes in at its place by name. The result is the text a full scan of
    the folder would give, byte for byte (packs of the same name aside, whose order a
    scan does not fix either), and the compact form is compressed again in pieces side
    by side. The library JSON's length is kept up to date without its text.

    Stateless; any thread but the audio thread (it allocates and reads folders).
*/
class LibraryPatch
{
public:
    /** The library with those entries of the root read again: base itself when nothing it
        holds differs, a library sharing base's texts when only the fingerprint does; nullptr
        when base has no pack shares or its text is not as the writer writes it (then scan the
        whole folder), or when stop (if given) became true. */
    static std::shared_ptr<const ScannedLibrary> apply (const std::shared_ptr<const ScannedLibrary>& baseLibrary,
                                                        const std::string& rootPath,
                                                        const std::set<std::string>& packFolders,
                                                        const std::atomic<bool>* stop = nullptr);
};

} // namespace tarvelo
