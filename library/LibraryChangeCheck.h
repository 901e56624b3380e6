#pragma once

#include <string>

namespace tarvelo
{

/**
    A cheap test of whether a library folder's packs may have changed since a
    scan: a fingerprint of the names and modification times of the root's
    entries, taken from one listing of the root and one stat per entry (no pack
    folder is opened). A pack added, removed or renamed changes the root's
    listing; a file added to or removed from a pack folder changes that
    folder's time. Changes deeper down (a render added to a pack's render
    folder) are left to an explicit refresh, which scans everything.

    Stateless; any thread; allocates (not for the audio thread).
*/
class LibraryChangeCheck
{
public:
    /** The fingerprint of the folder: empty for a folder that does not exist or cannot be
        read; otherwise the sorted entries, each "name NUL seconds.nanoseconds LF". */
    static std::string fingerprint (const std::string& rootPath);
};

} // namespace tarvelo
