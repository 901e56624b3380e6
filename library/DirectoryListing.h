#pragma once

#include <string>
#include <vector>

namespace tarvelo
{

/**
    One-level listings of a folder, for the library scanner and the content
    provider: the entries juce::RangedDirectoryIterator gives for a folder
    without recursion, with the same wildcard test (fnmatch, case ignored), the
    same order (the file system's), hidden entries included, names made of dots
    only left out, and an entry counted as a folder when stat, following
    symbolic links, says it is one (anything else, a broken link included, is a
    file).

    Why not JUCE's iterator itself: on Linux, JUCE 8.0.6 sizes an entry's name
    by decoding it as UTF-8 up to the first decoded NUL, then copies the raw
    bytes up to the real one, so a file name holding an overlong sequence such
    as C0 80 writes past a heap buffer; and it stats, access()es and builds two
    juce::Strings per entry, which makes a large library's scan several times
    slower than reading the names. Here names and paths stay raw bytes, and
    only entries whose type the directory does not tell are stat'ed. On Windows
    the listing is JUCE's.

    Stateless; any thread; allocates (not for the audio thread).
*/
class DirectoryListing
{
public:
    enum class Kind
    {
        folders,
        files,
        foldersAndFiles
    };

    struct Entry
    {
        std::string name; ///< the entry's own name
        std::string path; ///< folder + separator + name
        bool isFolder = false;
    };

    /** The matching entries directly in folder (an absolute path without trailing
        separator), in listing order; empty when the folder cannot be read. */
    static std::vector<Entry> list (const std::string& folder, Kind kind, const char* pattern = "*");

    /** Whether path names a folder, following symbolic links. */
    static bool isFolder (const std::string& path);

    /** folder + separator + name, without doubling a trailing separator. */
    static std::string join (const std::string& folder, const std::string& name);
};

} // namespace tarvelo
