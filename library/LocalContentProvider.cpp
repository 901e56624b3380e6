#include "library/LocalContentProvider.h"

#include "core/DiagnosticLog.h"
#include "library/DirectoryListing.h"
#include "library/FolderConfinement.h"
#include "library/LibraryScanner.h"
#include "library/Utf8.h"

#include <array>
#include <cstring>
#include <new>

namespace tarvelo
{

namespace
{
juce::String fromStd (const std::string& s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); }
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
    return confineToFolder (path, rootPath, EntryKind::file);
}

std::optional<juce::WebBrowserComponent::Resource> LocalContentProvider::loadFileData (const juce::File& file)
{
    if (! file.existsAsFile())
        return std::nullopt;

    // The answer is read whole on the message thread and copied again on its way
    // to the page: a huge file would freeze or kill the host.
    const auto size = file.getSize();
    if (size > kMaxServedFileBytes)
    {
        diagLog ("[CONTENT] file too large, not served: " + file.getFullPathName() + " (" + juce::String (size)
                 + " bytes, limit " + juce::String (kMaxServedFileBytes) + ")");
        return std::nullopt;
    }

    try
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);

        juce::WebBrowserComponent::Resource resource;
        resource.data.resize (block.getSize());
        if (block.getSize() > 0)
            std::memcpy (resource.data.data(), block.getData(), block.getSize());
        resource.mimeType = getMimeType (file.getFullPathName());
        return resource;
    }
    catch (const std::bad_alloc&)
    {
        diagLog ("[CONTENT] out of memory reading " + file.getFullPathName() + ", not served");
        return std::nullopt;
    }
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
