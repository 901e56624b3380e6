#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tarvelo
{

/**
    A cheap test of whether a library folder may have changed since a scan: a
    fingerprint of every folder the scanner reads, taken from their own status
    (stat) and from one listing of each pack's clip folder. No file is stat'ed
    and no other folder is listed.

    Folders covered, for a pack folder named id (every folder directly under the
    root whose name does not begin with a full stop):
        id/                    metadata files and the three folders below
        id/id_Cover/           cover images
        id/id_alc/             loose clips and the clips' own folders
        id/id_alc/<folder>/    a clip file and its "Samples" folder
        id/id_Render/          renders
    Each counts with its path under the root, its device and inode, and its
    modification and status-change times: an entry added to, removed from or
    renamed in any of them changes the folder's times, a folder replaced by
    another changes its inode, and a time set back by a copying tool still
    changes the status-change time.

    Not covered, because the scanner does not read it: a file's contents (a
    render replaced in place keeps its name, so the library does not change;
    the page reads the new bytes on demand), plain files and hidden folders in
    the root, and where a "Samples" link inside a clip's folder points. On a
    file system whose times are coarser than the time between two changes (FAT:
    2 s), a change made in the same tick as the check may go unseen until the
    next change or an explicit refresh.

    The fingerprint is a sum over the pack folders, so it can be kept up to date
    one pack at a time: packPrints() gives each pack folder's share, packPrint()
    one folder's, fingerprintOf() the text of a set of shares. A watcher of the
    library compares shares to find which packs changed.

    The pack folders are divided among up to four threads for a large library.

    Stateless; any thread; allocates (not for the audio thread).
*/
class LibraryChangeCheck
{
public:
    /** One pack folder's share of the fingerprint: the folders of it that count, summed. */
    struct PackPrint
    {
        std::uint64_t sum = 0;
        std::uint64_t folders = 0;

        bool operator== (const PackPrint& other) const { return sum == other.sum && folders == other.folders; }
        bool operator!= (const PackPrint& other) const { return ! (*this == other); }
    };

    /** The shares by the name of the entry in the root; an entry without a folder to count
        (a plain file, a link to a file) has none. */
    using PackPrints = std::map<std::string, PackPrint>;

    /** The fingerprint of the folder: empty for a folder that does not exist or cannot be
        read; otherwise a short text ("folders=N sum=XXXXXXXXXXXXXXXX") that equals an
        earlier one only when every folder above is as it was. */
    static std::string fingerprint (const std::string& rootPath);

    /** Every pack folder's share; nothing for a folder that does not exist or cannot be read. */
    static std::optional<PackPrints> packPrints (const std::string& rootPath);

    /** The share of one entry of the root (a name, not a path); nothing when it has no
        folder to count (gone, a plain file, a name beginning with a full stop). */
    static std::optional<PackPrint> packPrint (const std::string& rootPath, const std::string& packFolder);

    /** The text fingerprint() gives for a root whose packs have these shares. */
    static std::string fingerprintOf (const PackPrints& prints);

    /** The number of threads that fingerprint() uses for a root of so many entries. */
    static int threadsFor (std::size_t rootEntries);
};

} // namespace tarvelo
