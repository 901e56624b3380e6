#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace tarvelo
{

/** What an entry named by the page may be. */
enum class EntryKind
{
    file, ///< a regular file (covers, renders: bytes that are read)
    fileOrFolder ///< a regular file or a folder (what a drag may carry)
};

/**
    The one rule that decides whether a path the page sends names something the
    plug-in may read or hand on: the entry that path names inside folder, or
    nothing.

    The path is judged as written, because that is how the library names its
    entries: absolute, well-formed UTF-8 without NUL, no ".." segment, no "~",
    and inside folder by whole path segments ("/lib/Library2" is not inside
    "/lib/Library"). Symbolic links on the way are followed, so packs and clips
    that the user linked into the library (which the scanner lists) can be
    served, played and dragged like any other; the link is the user's own choice
    inside the user's own folder. Only regular files (and folders, when kind
    allows them) pass: a FIFO or device would block a reader or never end.

    The file returned names the entry as written. Touches the file system (one
    stat, no reading); any thread except the audio thread.
*/
std::optional<juce::File> confineToFolder (const std::string& path,
                                           const std::string& folder,
                                           EntryKind kind = EntryKind::file);

} // namespace tarvelo
