#pragma once

#include <cstddef>
#include <string>

namespace tarvelo::bench
{

/**
    Writes a library tree of empty files for the scan benchmarks: per pack, three
    metadata files, a cover folder with one image, a clip folder with clips in
    folders of their own (every third with a "Samples" folder) and loose clips,
    and a render folder with three renders per clip.

    The default, 1,000 packs of 40 clips (30 in folders, 10 loose), gives
    208,000 entries below the root.
*/
struct BenchmarkLibrary
{
    int numPacks = 1000;
    int clipsInFolders = 30;
    int looseClips = 10;

    /** Creates the tree under root (which must not exist yet); returns the number of
        entries written below it, or 0 on failure. */
    std::size_t writeTo (const std::string& root) const;

    /** The name of pack number i. */
    static std::string packId (int i);
};

} // namespace tarvelo::bench
