#include "library/FolderConfinement.h"

#include "library/Utf8.h"

#if ! JUCE_WINDOWS
    #include <sys/stat.h>
#endif

namespace tarvelo
{

namespace
{
bool hasParentSegment (const std::string& path)
{
    std::size_t start = 0;
    while (start <= path.size())
    {
        auto end = path.find_first_of ("/\\", start);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare (start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}
} // namespace

std::optional<juce::File> confineToFolder (const std::string& path, const std::string& folder, EntryKind kind)
{
    // A relative or "~" path would be resolved against some other folder, ".."
    // climbs out, and bytes that are not UTF-8 (NUL among them) would not reach
    // the file system as they were checked.
    if (path.empty() || folder.empty() || ! isWellFormedUtf8 (path) || ! isWellFormedUtf8 (folder)
        || hasParentSegment (path) || hasParentSegment (folder) || path[0] == '~')
        return std::nullopt;

    const auto pathText = fromStd (path);
    const auto folderText = fromStd (folder);
    if (! juce::File::isAbsolutePath (pathText) || ! juce::File::isAbsolutePath (folderText))
        return std::nullopt;

    const juce::File file (pathText);
    if (! file.isAChildOf (juce::File (folderText)))
        return std::nullopt;

#if JUCE_WINDOWS
    if (file.existsAsFile() || (kind == EntryKind::fileOrFolder && file.isDirectory()))
        return file;
    return std::nullopt;
#else
    struct stat info;
    if (stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return std::nullopt;
    if (S_ISREG (info.st_mode) || (kind == EntryKind::fileOrFolder && S_ISDIR (info.st_mode)))
        return file;
    return std::nullopt;
#endif
}

} // namespace tarvelo
