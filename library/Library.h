#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvelo
{

/**
    The scanned library as plain value records.

    LibraryScanner builds them from folder and file names, the content provider
    keeps them (moved in, never shared) and LibraryScanner::toJson turns them
    into the library JSON, their one serialised form. Text is UTF-8; every
    path is absolute, as the directory listing gives it, without a trailing
    separator.
*/

/** One clip of a pack. */
struct Element
{
    std::string name; ///< the clip file's name without its extension
    std::string category; ///< a known category, "Live_Instrument", or empty
    std::string subcategory; ///< words between category and key/tempo/device, space-joined
    std::optional<std::string> key; ///< present only for a known key
    std::int32_t bpm = 0; ///< 0 when the name carries no tempo
    std::string device; ///< the device named at the end of the clip name, or empty
    bool hasProjectFolder = false; ///< the clip's own folder also holds a "Samples" folder
    std::string alcPath; ///< absolute path of the clip file
    std::map<int, std::string> renders; ///< render tempo in BPM -> absolute path of the render, ascending
};

/** One sound pack: a folder directly under the library root. */
struct Pack
{
    std::string id; ///< the pack folder's own name, whole; stem of its _alc/_Render/_Cover folders
    std::string name; ///< display name, the first token of id; never empty once scanned
    std::optional<std::string> key; ///< present only for a known key
    std::int32_t bpm = 0; ///< never 0 once scanned
    std::string version; ///< the last two tokens of id joined by "."
    std::string author;
    std::string checkedBy;
    std::string genre;
    std::string coverPath; ///< absolute path of the cover image, or empty
    std::int64_t modified = 0; ///< the pack folder's last change, seconds since 1970 UTC; 0 when unknown
    std::vector<Element> elements; ///< sorted by name
};

/** The library: its root as given to the scan and its packs sorted by name. */
struct Library
{
    std::string rootPath;
    std::vector<Pack> packs;
};

} // namespace tarvelo
