#include "library/LocalContentProvider.h"

#include "core/DiagnosticLog.h"
#include "library/DirectoryListing.h"
#include "library/LibraryScanner.h"
#include "library/Utf8.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>

#if ! JUCE_WINDOWS
    #include <sys/stat.h>
#endif

namespace tarvelo
{

namespace
{
juce::String fromStd (const std::string& s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); }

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

#if ! JUCE_WINDOWS
// The path with every symbolic link, "." and ".." resolved; nothing when it does not exist.
std::optional<std::string> realPathOf (const std::string& path)
{
    char buffer[PATH_MAX];
    if (realpath (path.c_str(), buffer) == nullptr)
        return std::nullopt;
    return std::string (buffer);
}
#endif
} // namespace

LocalContentProvider::LocalContentProvider (const std::string& rootPathToUse) : rootPath (rootPathToUse) {}

void LocalContentProvider::ensureScanned()
{
    if (scanned)
        return;

    diagLog ("SCAN_START rootPath=" + fromStd (rootPath));

    const auto rootText = fromStd (rootPath);
    const auto root =
        isWellFormedUtf8 (rootPath) && juce::File::isAbsolutePath (rootText) ? juce::File (rootText) : juce::File();
    const bool rootExists = root.isDirectory();
    diagLog (juce::String ("SCAN_ROOT_EXISTS=") + (rootExists ? "YES" : "NO"));

    if (rootExists)
    {
        std::int32_t dirs = 0, files = 0;
        for (const auto& entry :
             DirectoryListing::list (root.getFullPathName().toStdString(), DirectoryListing::Kind::foldersAndFiles))
            ++(entry.isFolder ? dirs : files);

        diagLog ("SCAN_ROOT_CONTENTS dirs=" + juce::String (dirs) + " files=" + juce::String (files));
    }

    LibraryScanner scanner;
    library = scanner.scan (rootPath);
    libraryJson = LibraryScanner::toJson (library);
    scanned = true;

    diagLog ("SCAN_COMPLETE packs=" + juce::String ((juce::int64) library.packs.size())
             + " jsonSize=" + juce::String ((juce::int64) libraryJson.size()));
}

const std::string& LocalContentProvider::getLibraryJson()
{
    ensureScanned();
    return libraryJson;
}

std::optional<juce::WebBrowserComponent::Resource> LocalContentProvider::getCoverData (const std::string& path)
{
    if (const auto file = resolveInsideLibrary (path))
        return loadFileData (*file);
    return std::nullopt;
}

std::optional<juce::WebBrowserComponent::Resource> LocalContentProvider::getAudioFileData (const std::string& path)
{
    if (const auto file = resolveInsideLibrary (path))
        return loadFileData (*file);
    return std::nullopt;
}

std::optional<juce::File> LocalContentProvider::resolveInsideLibrary (const std::string& path) const
{
    return resolveInsideFolder (path, rootPath);
}

std::optional<juce::File> resolveInsideFolder (const std::string& path, const std::string& rootPath)
{
    // The path comes from the page. Only plain absolute spellings are looked at: a
    // relative or "~" path would be resolved against some other folder, ".." segments
    // can climb out, and bytes that are not UTF-8 (an embedded NUL among them) would
    // not reach the file system as they were checked.
    if (path.empty() || rootPath.empty() || ! isWellFormedUtf8 (path) || ! isWellFormedUtf8 (rootPath)
        || hasParentSegment (path) || path[0] == '~')
        return std::nullopt;

    const auto pathText = fromStd (path);
    const auto rootText = fromStd (rootPath);
    if (! juce::File::isAbsolutePath (pathText) || ! juce::File::isAbsolutePath (rootText))
        return std::nullopt;

    // Inside as written: a whole-segment test, so "/lib/Library2/x" is not inside "/lib/Library".
    const juce::File file (pathText);
    if (! file.isAChildOf (juce::File (rootText)))
        return std::nullopt;

#if JUCE_WINDOWS
    return file;
#else
    // Inside for real: a symbolic link on the way may lead anywhere, so both paths are
    // resolved and the file read is the resolved one, which is what was checked.
    const auto realRoot = realPathOf (rootPath);
    const auto realFile = realPathOf (path);
    if (! realRoot || ! realFile)
        return std::nullopt;

    const auto prefix = *realRoot == "/" ? *realRoot : *realRoot + "/";
    if (realFile->size() <= prefix.size() || realFile->compare (0, prefix.size(), prefix) != 0)
        return std::nullopt;

    // Only regular files: a folder has no data, and a FIFO or device would block or never end.
    struct stat info;
    if (stat (realFile->c_str(), &info) != 0 || ! S_ISREG (info.st_mode))
        return std::nullopt;

    return juce::File (fromStd (*realFile));
#endif
}

std::optional<juce::WebBrowserComponent::Resource> LocalContentProvider::loadFileData (const juce::File& file)
{
    if (! file.existsAsFile())
        return std::nullopt;

    juce::MemoryBlock block;
    file.loadFileAsData (block);

    juce::WebBrowserComponent::Resource resource;
    resource.data.resize (block.getSize());
    if (block.getSize() > 0)
        std::memcpy (resource.data.data(), block.getData(), block.getSize());
    resource.mimeType = getMimeType (file.getFullPathName());
    return resource;
}

juce::String getMimeType (const juce::String& path)
{
    struct Row
    {
        const char* extension;
        const char* mimeType;
    };
    static constexpr std::array<Row, 17> table { {
        { ".html", "text/html" },
        { ".css", "text/css" },
        { ".js", "application/javascript" },
        { ".json", "application/json" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".jpg", "image/jpeg" },
        { ".jpeg", "image/jpeg" },
        { ".gif", "image/gif" },
        { ".woff", "font/woff" },
        { ".woff2", "font/woff2" },
        { ".ttf", "font/ttf" },
        { ".ico", "image/x-icon" },
        { ".webp", "image/webp" },
        { ".mp4", "video/mp4" },
        { ".ogg", "audio/ogg" },
        { ".mp3", "audio/mpeg" },
    } };

    for (const auto& row : table)
        if (path.endsWithIgnoreCase (row.extension))
            return row.mimeType;
    return "application/octet-stream";
}

} // namespace tarvelo
