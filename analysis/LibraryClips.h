#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace tarvelo
{

/**
    The clips of a library JSON text and the render each is analysed by: its first render
    in the text's order ("renders"' first member). Read from the text as it is, without
    building a document: a library of 200,000 clips is a few hundred megabytes of JSON.

    Stateless; any thread (it allocates).
*/
class LibraryClips
{
public:
    /** Called for each clip with renders, in the text's order: its "alcPath" and its first
        render's path, each with where its string begins in the text (see stringAt). */
    using Visitor = std::function<
        void (const std::string& alcPath, std::size_t alcPathAt, const std::string& render, std::size_t renderAt)>;

    /** Visits the clips; false when the text ends inside a string (what was seen was visited). */
    static bool forEach (const std::string& json, const Visitor& visit);

    /** The same over a library's gzipped compact text (CompactLibraryJson, a pack to a line),
        unpacked a piece at a time and read a line at a time, so that the whole text is never
        held (a library of 200,000 clips is about 150 MB of it). The places given are in the
        clip's pack's line. rootPath is the first line's "rootPath" before any clip is visited
        (empty when it has none). False when the gzip is not whole or a line ends inside a
        string (what was seen was visited). */
    static bool forEachInCompactGzip (const std::string& gzip, std::string& rootPath, const Visitor& visit);

    /** The JSON string that begins at `at` (its opening quote), decoded; nothing when none does. */
    static std::optional<std::string> stringAt (const std::string& json, std::size_t at);
};

} // namespace tarvelo
