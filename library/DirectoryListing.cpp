/*
 * Lists one level of a folder and tells folders from files, through JUCE on Windows and through
 * readdir elsewhere. The readdir version tests the name first, then settles the type, asking stat
 * only where the directory entry does not decide it, and filters by kind last.
 */
#include "library/DirectoryListing.h"

#include <juce_core/juce_core.h>

#include <string_view>

#if ! JUCE_WINDOWS
    #include <dirent.h>
    #include <fnmatch.h>
    #include <sys/stat.h>
#endif

namespace tarvelo
{

namespace
{
// For a single kind the two booleans must agree: folders wants isFolder true, files wants it
// false.
bool wanted (DirectoryListing::Kind kind, bool isFolder)
{
    return kind == DirectoryListing::Kind::foldersAndFiles || isFolder == (kind == DirectoryListing::Kind::folders);
}

// True for "." and "..", but also for "..." and an empty name.
bool onlyDots (const char* name)
{
    for (; *name != 0; ++name)
        if (*name != '.')
            return false;
    return true;
}
} // namespace

// The root folder is why the last character is tested: "/" and "a" give "/a", not "//a".
std::string DirectoryListing::join (const std::string& folder, const std::string& name)
{
    const auto separator = juce::File::getSeparatorChar();
    if (! folder.empty() && folder.back() == separator)
        return folder + name;
    return folder + (char) separator + name;
}

#if JUCE_WINDOWS

std::vector<DirectoryListing::Entry> DirectoryListing::list (const std::string& folder, Kind kind, const char* pattern)
{
    std::vector<Entry> entries;
    for (const auto& entry :
         juce::RangedDirectoryIterator (juce::File (juce::String::fromUTF8 (folder.data(), (int) folder.size())),
                                        false,
                                        pattern,
                                        juce::File::findFilesAndDirectories,
                                        juce::File::FollowSymlinks::yes))
        if (wanted (kind, entry.isDirectory()))
            entries.push_back ({ entry.getFile().getFileName().toStdString(),
                                 entry.getFile().getFullPathName().toStdString(),
                                 entry.isDirectory() });
    return entries;
}

bool DirectoryListing::isFolder (const std::string& path)
{
    return juce::File (juce::String::fromUTF8 (path.data(), (int) path.size())).isDirectory();
}

#else

std::vector<DirectoryListing::Entry> DirectoryListing::list (const std::string& folder, Kind kind, const char* pattern)
{
    std::vector<Entry> entries;
    auto* dir = opendir (folder.c_str());
    if (dir == nullptr)
        return entries;

    // The default pattern takes every name, so fnmatch need not run for each entry.
    const bool matchAll = std::string_view (pattern) == "*";
    while (const auto* entry = readdir (dir))
    {
        const char* name = entry->d_name;
        if (onlyDots (name) || (! matchAll && fnmatch (pattern, name, FNM_CASEFOLD) != 0))
            continue;

        auto path = join (folder, name);
        bool folderEntry = false;
        switch (entry->d_type)
        {
            case DT_DIR:
                folderEntry = true;
                break;
            case DT_LNK:
            case DT_UNKNOWN:
                // A broken link makes stat fail and so counts as a file.
                folderEntry = isFolder (path);
                break;
            default:
                break; // regular files, pipes, devices, sockets: files, as stat would say
        }

        // The name is copied into the entry because readdir may reuse its buffer at the next call;
        // path is moved from and must not be read after this.
        if (wanted (kind, folderEntry))
            entries.push_back ({ name, std::move (path), folderEntry });
    }

    closedir (dir);
    return entries;
}

bool DirectoryListing::isFolder (const std::string& path)
{
    struct stat info;
    return stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode);
}

#endif

} // namespace tarvelo
