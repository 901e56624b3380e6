#include "library/LibraryChangeCheck.h"

#include "library/DirectoryListing.h"

#include <algorithm>
#include <sys/stat.h>
#include <vector>

namespace tarvelo
{

std::string LibraryChangeCheck::fingerprint (const std::string& rootPath)
{
    struct stat rootInfo
    {
    };
    if (::stat (rootPath.c_str(), &rootInfo) != 0 || ! S_ISDIR (rootInfo.st_mode))
        return {};

    std::vector<std::string> lines;
    for (const auto& entry : DirectoryListing::list (rootPath, DirectoryListing::Kind::foldersAndFiles))
    {
        struct stat info
        {
        };
        std::string line = entry.name;
        line += '\0';
        if (::stat (entry.path.c_str(), &info) == 0)
        {
#if defined(__APPLE__)
            const auto& time = info.st_mtimespec;
#else
            const auto& time = info.st_mtim;
#endif
            line += std::to_string ((long long) time.tv_sec) + "." + std::to_string ((long) time.tv_nsec);
        }
        line += '\n';
        lines.push_back (std::move (line));
    }
    std::sort (lines.begin(), lines.end());

    std::string result = "root\n";
    for (const auto& line : lines)
        result += line;
    return result;
}

} // namespace tarvelo
