#include "library/LibraryChangeCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarvelo
{

namespace
{
// Folders of the fingerprint, added up: the sum does not depend on the order in which
// listings give the entries or threads finish, so nothing is sorted.
struct FolderSum
{
    std::uint64_t sum = 0;
    std::uint64_t folders = 0;

    static std::uint64_t mix (std::uint64_t x)
    {
        // splitmix64's finaliser: every input bit reaches every output bit.
        x ^= x >> 30;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 27;
        x *= 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }

    void add (const std::string& relativePath, const struct stat& info)
    {
        std::uint64_t h = 0xCBF29CE484222325ull; // FNV-1a over the path
        for (const auto c : relativePath)
            h = (h ^ (unsigned char) c) * 0x100000001B3ull;
#if defined(__APPLE__)
        const auto &modified = info.st_mtimespec, &changed = info.st_ctimespec;
#else
        const auto &modified = info.st_mtim, &changed = info.st_ctim;
#endif
        for (const auto value : { (std::uint64_t) info.st_dev,
                                  (std::uint64_t) info.st_ino,
                                  (std::uint64_t) modified.tv_sec,
                                  (std::uint64_t) modified.tv_nsec,
                                  (std::uint64_t) changed.tv_sec,
                                  (std::uint64_t) changed.tv_nsec })
            h = mix (h ^ value);
        sum += mix (h);
        ++folders;
    }

    void add (const FolderSum& other)
    {
        sum += other.sum;
        folders += other.folders;
    }
};

bool folderAt (int parent, const std::string& name, struct stat& info)
{
    return ::fstatat (parent, name.c_str(), &info, 0) == 0 && S_ISDIR (info.st_mode);
}

// The clip folder and every folder directly in it (the clips' own folders).
void addClipFolder (int packFd, const std::string& packName, FolderSum& sum)
{
    const auto name = packName + "_alc";
    const int fd = ::openat (packFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info
    {
    };
    if (fd < 0)
    {
        // Not there, or not readable: its own status still counts when it is a folder.
        if (folderAt (packFd, name, info))
            sum.add (packName + "/" + name, info);
        return;
    }
    if (::fstat (fd, &info) == 0)
        sum.add (packName + "/" + name, info);

    DIR* dir = ::fdopendir (fd); // takes fd
    if (dir == nullptr)
    {
        ::close (fd);
        return;
    }
    const auto prefix = packName + "/" + name + "/";
    while (const auto* entry = ::readdir (dir))
    {
        if (entry->d_name[0] == '.' || entry->d_type == DT_REG)
            continue;
        if (folderAt (::dirfd (dir), entry->d_name, info))
            sum.add (prefix + entry->d_name, info);
    }
    ::closedir (dir);
}

void addPack (int rootFd, const std::string& packName, FolderSum& sum)
{
    struct stat info
    {
    };
    const int fd = ::openat (rootFd, packName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
    {
        if (folderAt (rootFd, packName, info))
            sum.add (packName, info);
        return;
    }
    if (::fstat (fd, &info) == 0)
        sum.add (packName, info);
    for (const char* suffix : { "_Cover", "_Render" })
    {
        const auto name = packName + suffix;
        if (folderAt (fd, name, info))
            sum.add (packName + "/" + name, info);
    }
    addClipFolder (fd, packName, sum);
    ::close (fd);
}
} // namespace

int LibraryChangeCheck::threadsFor (std::size_t rootEntries)
{
    // A thread costs about what a few dozen packs do; the stats are the cost, and they
    // run side by side on as many cores as there are.
    if (rootEntries < 256)
        return 1;
    return (int) std::clamp (std::thread::hardware_concurrency(), 1u, 4u);
}

std::optional<LibraryChangeCheck::PackPrints> LibraryChangeCheck::packPrints (const std::string& rootPath)
{
    const int rootFd = ::open (rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return std::nullopt;

    std::vector<std::string> packs;
    {
        DIR* dir = ::fdopendir (::dup (rootFd));
        if (dir == nullptr)
        {
            ::close (rootFd);
            return std::nullopt;
        }
        // The scanner's candidates: folders (or links, or entries of unknown type, which may
        // be folders) not beginning with a full stop.
        while (const auto* entry = ::readdir (dir))
            if (entry->d_name[0] != '.' && entry->d_type != DT_REG)
                packs.emplace_back (entry->d_name);
        ::closedir (dir);
    }

    const auto threads = threadsFor (packs.size());
    std::vector<FolderSum> sums (packs.size());
    const auto work = [&] (int t)
    {
        for (auto i = (std::size_t) t; i < packs.size(); i += (std::size_t) threads)
            addPack (rootFd, packs[i], sums[i]);
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t)
    {
        try
        {
            helpers.emplace_back (work, t);
        }
        catch (const std::system_error&)
        {
            work (t); // no thread to be had: this one does its share
        }
    }
    work (0);
    for (auto& helper : helpers)
        helper.join();
    ::close (rootFd);

    PackPrints prints;
    for (std::size_t i = 0; i < packs.size(); ++i)
        if (sums[i].folders > 0)
            prints.emplace_hint (prints.end(), std::move (packs[i]), PackPrint { sums[i].sum, sums[i].folders });
    return prints;
}

std::optional<LibraryChangeCheck::PackPrint> LibraryChangeCheck::packPrint (const std::string& rootPath,
                                                                            const std::string& packFolder)
{
    if (packFolder.empty() || packFolder[0] == '.' || packFolder.find ('/') != std::string::npos)
        return std::nullopt;
    const int rootFd = ::open (rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return std::nullopt;
    FolderSum sum;
    struct stat info
    {
    };
    // A plain file is no candidate of the listing above.
    if (::fstatat (rootFd, packFolder.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && ! S_ISREG (info.st_mode))
        addPack (rootFd, packFolder, sum);
    ::close (rootFd);
    if (sum.folders == 0)
        return std::nullopt;
    return PackPrint { sum.sum, sum.folders };
}

std::string LibraryChangeCheck::fingerprintOf (const PackPrints& prints)
{
    FolderSum total;
    for (const auto& [name, print] : prints)
    {
        total.sum += print.sum;
        total.folders += print.folders;
    }
    char text[64];
    std::snprintf (text,
                   sizeof (text),
                   "folders=%llu sum=%016llx",
                   (unsigned long long) total.folders,
                   (unsigned long long) total.sum);
    return text;
}

std::string LibraryChangeCheck::fingerprint (const std::string& rootPath)
{
    const auto prints = packPrints (rootPath);
    return prints ? fingerprintOf (*prints) : std::string();
}

} // namespace tarvelo
