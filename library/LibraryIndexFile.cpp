/*
 * Keeps a scanned library on disk, one binary file per library root, so that a later start can
 * load it instead of scanning. The file is a fixed header followed by the fingerprint, the packs
 * JSON and the gzipped compact form, with no separators: the sizes in the header are the only map.
 * write() fills a temporary file beside the index and renames it into place under a folder lock,
 * unless the index there comes from a later scan. A Reader takes the same parts in the same order
 * from one descriptor, so readCompact() depends on a successful readHead() before it. A failed
 * check gives up the file with a log line, and removeStaleTemporaries() clears away what
 * interrupted writes left.
 */
#include "library/LibraryIndexFile.h"

#include "core/DiagnosticLog.h"
#include "library/Utf8.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvelo
{

namespace
{
// Exactly eight characters without a closing NUL, so it is compared and copied by size, never as a
// C string.
constexpr char kMagic[8] = { 'V', 'O', 'K', 'E', 'L', 'I', 'D', 'X' };

// Written in the machine's own byte order: the file never leaves the machine.
struct Header
{
    // The struct's bytes go to the file as they lie in memory. A changed field order or meaning
    // can leave the size the same and pass the headerSize test, so it needs a new kVersion.
    char magic[8];
    std::uint32_t version;
    std::uint32_t headerSize;
    std::uint64_t fingerprintSize, packsSize, compactSize;
    std::uint64_t jsonSize; // not in the file: the length of the JSON the compact form holds
    std::int64_t packCount;
    std::int64_t scanStarted;
    // headChecksum covers the fingerprint and the packs together. headerChecksum has to stay the
    // last field, because it is taken over the bytes in front of it.
    std::uint64_t headChecksum, compactChecksum, headerChecksum;
};

std::uint64_t headerChecksum (const Header& header)
{
    return LibraryIndexFile::checksum (
        std::string (reinterpret_cast<const char*> (&header), offsetof (Header, headerChecksum)));
}

void logIndex (const std::string& path, const char* what)
{
    diagLog ("[LIBRARY] index not used: " + fromStd (path) + " (" + what + "), scanning");
}

bool readFully (int fd, char* data, std::uint64_t size)
{
    // One read may give fewer bytes than asked for, so the loop goes on until size is used up. The
    // end of the file before that counts as failure; a size of 0 succeeds without reading.
    while (size > 0)
    {
        const auto got = ::read (fd, data, size > (1u << 30) ? (1u << 30) : (size_t) size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= (std::uint64_t) got;
    }
    return true;
}

bool writeFully (int fd, const char* data, std::uint64_t size, const std::atomic<bool>* stop = nullptr)
{
    // Pieces of 4 MB: a stop asked for during a write of 150 MB is seen within milliseconds.
    constexpr std::uint64_t piece = 4u << 20;
    while (size > 0)
    {
        // The flag is looked at before each piece only. False means stopped or failed alike, so
        // write() looks at the flag again to tell them apart.
        if (stop != nullptr && stop->load (std::memory_order_relaxed))
            return false;
        const auto done = ::write (fd, data, size > piece ? (size_t) piece : (size_t) size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= (std::uint64_t) done;
    }
    return true;
}

std::shared_ptr<const std::string> readText (int fd, std::uint64_t size)
{
    auto text = std::make_shared<std::string>();
    // The size comes from the file and the allocation may throw std::bad_alloc, which readHead()
    // and readCompact() catch.
    text->resize ((size_t) size);
    if (! readFully (fd, text->data(), size))
        return nullptr;
    return text;
}
} // namespace

std::uint64_t LibraryIndexFile::checksum (std::string_view text, std::uint64_t seed)
{
    // Four independent lanes of multiply and rotate over 8-byte words: a few GB/s, and any
    // byte changed, lost or moved changes the sum.
    constexpr std::uint64_t prime = 0x9E3779B185EBCA87ull;
    // Different starting values keep the lanes apart even when they are fed equal words. The seed
    // enters all four, so one text's checksum can be carried into the next text's.
    std::uint64_t lanes[4] = { seed ^ 0x243F6A8885A308D3ull,
                               seed ^ 0x13198A2E03707344ull,
                               seed ^ 0xA4093822299F31D0ull,
                               seed ^ 0x082EFA98EC4E6C89ull };
    const auto* data = text.data();
    const auto size = text.size();
    size_t i = 0;
    const auto mix = [] (std::uint64_t lane, std::uint64_t word)
    {
        lane ^= word * 0xC2B2AE3D27D4EB4Full;
        // Multiplication carries only towards the higher bits; the rotation brings those down
        // again so that they affect the low bits too.
        lane = (lane << 31) | (lane >> 33);
        return lane * prime;
    };
    // A text of 45 bytes takes one round here (32 bytes), one 8-byte word in the next loop, and
    // leaves 5 bytes for the tail.
    for (; i + 32 <= size; i += 32)
        for (int l = 0; l < 4; ++l)
        {
            std::uint64_t word;
            std::memcpy (&word, data + i + 8 * l, 8);
            lanes[l] = mix (lanes[l], word);
        }
    for (; i + 8 <= size; i += 8)
    {
        std::uint64_t word;
        std::memcpy (&word, data + i, 8);
        lanes[0] = mix (lanes[0], word);
    }
    std::uint64_t tail = 0;
    for (int shift = 0; i < size; ++i, shift += 8)
        tail ^= (std::uint64_t) (unsigned char) data[i] << shift;
    auto sum = mix (lanes[0], tail) ^ (lanes[1] * 3) ^ (lanes[2] * 5) ^ (lanes[3] * 7);
    // Zero bytes at the end leave the tail unchanged, so "ab" and "ab" followed by a NUL differ
    // only through the size mixed in here.
    sum = mix (sum, size);
    return sum ^ (sum >> 29);
}

std::string LibraryIndexFile::pathFor (const std::string& cacheFolder, const std::string& rootPath)
{
    char name[64];
    // The root is hashed as written: "/lib" and "/lib/" get different files. The prefix and ".bin"
    // are what removeStaleTemporaries() looks for, and a change to checksum() also changes every
    // index's name.
    std::snprintf (name, sizeof (name), "library-index-%016llx.bin", (unsigned long long) checksum (rootPath));
    return cacheFolder + "/" + name;
}

std::string LibraryIndexFile::defaultCacheFolder()
{
    const char* cache = std::getenv ("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is ignored, as it would depend on the host's working folder.
    if (cache != nullptr && cache[0] == '/')
        return std::string (cache) + "/VokelPluginBeta";
    const char* home = std::getenv ("HOME");
    return std::string (home != nullptr ? home : "") + "/.cache/VokelPluginBeta";
}

LibraryIndexFile::Reader::Reader (const std::string& pathToRead) : path (pathToRead) {}

LibraryIndexFile::Reader::~Reader()
{
    if (fd >= 0)
        ::close (fd);
}

std::optional<LibraryIndexFile::Contents> LibraryIndexFile::Reader::readHead()
{
    // The descriptor stays open after success, positioned at the compact form, and the destructor
    // closes it. Call this once per Reader: a second call would overwrite fd without closing it.
    fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        // A missing file is normal before the first write, so it is not logged.
        if (errno != ENOENT)
            logIndex (path, "cannot be opened");
        return std::nullopt;
    }

    struct stat info
    {
    };
    Header header {};
    if (::fstat (fd, &info) != 0 || ! readFully (fd, reinterpret_cast<char*> (&header), sizeof (header)))
    {
        logIndex (path, "shorter than its header");
        return std::nullopt;
    }
    if (std::memcmp (header.magic, kMagic, sizeof (kMagic)) != 0 || header.headerSize != sizeof (Header))
    {
        logIndex (path, "not an index file");
        return std::nullopt;
    }
    // Tested before the checksum, so that a file of another version is reported as that even if
    // its header was summed differently.
    if (header.version != kVersion)
    {
        logIndex (
            path,
            ("format version " + std::to_string (header.version) + ", this build reads " + std::to_string (kVersion))
                .c_str());
        return std::nullopt;
    }
    if (header.headerChecksum != headerChecksum (header))
    {
        logIndex (path, "damaged header");
        return std::nullopt;
    }
    // Sizes are compared with the file before anything is allocated for them.
    const auto fileSize = (std::uint64_t) info.st_size;
    const auto body = fileSize - sizeof (Header);
    // Each size is held to the body first, so that a huge value cannot wrap round in the sum and
    // seem to match. With a body of 1000 bytes, sizes of 100, 300 and 600 pass; a file with even
    // one byte more is refused.
    if (header.fingerprintSize > body || header.packsSize > body || header.compactSize > body
        || header.fingerprintSize + header.packsSize + header.compactSize != body)
    {
        logIndex (path, "its length does not match its header");
        return std::nullopt;
    }

    try
    {
        Contents contents;
        contents.fingerprint.resize ((size_t) header.fingerprintSize);
        if (! readFully (fd, contents.fingerprint.data(), header.fingerprintSize))
        {
            logIndex (path, "cannot be read");
            return std::nullopt;
        }
        contents.packsJson = readText (fd, header.packsSize);
        if (contents.packsJson == nullptr)
        {
            logIndex (path, "cannot be read");
            return std::nullopt;
        }
        // The fingerprint's checksum is the seed for the packs', so one value vouches for both.
        // write() must chain them in the same order.
        if (checksum (*contents.packsJson, checksum (contents.fingerprint)) != header.headChecksum)
        {
            logIndex (path, "damaged packs");
            return std::nullopt;
        }
        contents.packCount = header.packCount;
        contents.scanStarted = header.scanStarted;
        contents.jsonSize = header.jsonSize;
        // Kept in the Reader for readCompact(), which does not see the header.
        compactSize = header.compactSize;
        compactChecksum = header.compactChecksum;
        return contents;
    }
    catch (const std::bad_alloc&)
    {
        logIndex (path, "too large for the memory");
        return std::nullopt;
    }
}

bool LibraryIndexFile::Reader::readCompact (Contents& contents)
{
    try
    {
        // Reads on from where readHead() stopped. If the bytes are short or damaged, compactGzip
        // becomes null and the caller still has the packs.
        contents.compactGzip = readChecked (compactSize, compactChecksum, "damaged compact form");
        return contents.compactGzip != nullptr;
    }
    catch (const std::bad_alloc&)
    {
        logIndex (path, "too large for the memory");
        return false;
    }
}

std::shared_ptr<const std::string>
    LibraryIndexFile::Reader::readChecked (std::uint64_t size, std::uint64_t expectedChecksum, const char* damaged)
{
    auto text = readText (fd, size);
    if (text == nullptr)
    {
        logIndex (path, "cannot be read");
        return nullptr;
    }
    if (checksum (*text) != expectedChecksum)
    {
        logIndex (path, damaged);
        return nullptr;
    }
    return text;
}

namespace
{
std::atomic<std::uint64_t> writesOfThisProcess { 0 };

// The scan start recorded in the index file at path, when it is an intact header of this
// format; nothing otherwise (missing, damaged or another format: any write replaces it).
std::optional<std::int64_t> scanStartedOfFile (const std::string& path)
{
    // Reads the header alone, so the folder lock is held only briefly. Damage in the texts behind
    // an intact header is not noticed here.
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    Header header {};
    const bool read = readFully (fd, reinterpret_cast<char*> (&header), sizeof (header));
    ::close (fd);
    if (! read || std::memcmp (header.magic, kMagic, sizeof (kMagic)) != 0 || header.headerSize != sizeof (Header)
        || header.version != LibraryIndexFile::kVersion || header.headerChecksum != headerChecksum (header))
        return std::nullopt;
    return header.scanStarted;
}

// Holds flock on a folder for as long as it lives; none when the folder cannot be opened
// (then the check and the rename simply run unlocked).
struct FolderLock
{
    // The lock is on the folder because the rename replaces the index file: a lock on that file
    // would stay with the old one. Each FolderLock opens the folder itself, so two threads of one
    // process exclude each other as well.
    explicit FolderLock (const std::string& folder) : fd (::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd >= 0)
            while (::flock (fd, LOCK_EX) != 0 && errno == EINTR)
            {
            }
    }
    ~FolderLock()
    {
        if (fd >= 0)
            ::close (fd); // releases the lock
    }
    FolderLock (const FolderLock&) = delete;
    FolderLock& operator= (const FolderLock&) = delete;
    const int fd;
};

// Signal 0 only asks whether the process exists; EPERM means it does, under another user. Zero and
// negative numbers would address process groups, so they count as not running.
bool processRuns (long pid) { return pid > 0 && (::kill ((pid_t) pid, 0) == 0 || errno == EPERM); }
} // namespace

bool LibraryIndexFile::write (const std::string& path, const Contents& contents, const std::atomic<bool>* stop)
{
    if (contents.packsJson == nullptr || contents.compactGzip == nullptr)
        return false;

    const auto slash = path.rfind ('/');
    const auto folder = slash != std::string::npos && slash > 0 ? path.substr (0, slash) : std::string ("/");
    // For "/home/u/.cache/x/index.bin" this makes "/home", "/home/u", "/home/u/.cache" and
    // "/home/u/.cache/x" in turn. Results are ignored: most exist already, and a folder that could
    // not be made shows when the temporary file is opened.
    if (slash != std::string::npos && slash > 0)
    {
        // The cache folder and its parents (mkdir -p).
        for (auto next = path.find ('/', 1); next != std::string::npos && next <= slash;
             next = path.find ('/', next + 1))
            ::mkdir (path.substr (0, next).c_str(), 0755);
    }

    Header header {};
    std::memcpy (header.magic, kMagic, sizeof (kMagic));
    header.version = kVersion;
    header.headerSize = sizeof (Header);
    header.fingerprintSize = contents.fingerprint.size();
    header.packsSize = contents.packsJson->size();
    header.jsonSize = contents.jsonSize;
    header.compactSize = contents.compactGzip->size();
    header.packCount = contents.packCount;
    header.scanStarted = contents.scanStarted;
    header.headChecksum = checksum (*contents.packsJson, checksum (contents.fingerprint));
    header.compactChecksum = checksum (*contents.compactGzip);
    // Last, because it covers all the fields set above.
    header.headerChecksum = headerChecksum (header);

    // A name of this write's own: another write of the same index, by this process or
    // another, has another one.
    const auto temporary = path + ".tmp" + std::to_string ((long) ::getpid()) + "-"
                           + std::to_string ((unsigned long long) ++writesOfThisProcess);
    // O_EXCL refuses a name that exists, such as one left by an ended process with the same
    // number. The file lies in the index's own folder because rename() works only within one file
    // system.
    const int fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        diagLog ("[LIBRARY] index not written: " + fromStd (temporary) + " cannot be created");
        return false;
    }
    const bool written = writeFully (fd, reinterpret_cast<const char*> (&header), sizeof (header), stop)
                         && writeFully (fd, contents.fingerprint.data(), contents.fingerprint.size(), stop)
                         && writeFully (fd, contents.packsJson->data(), contents.packsJson->size(), stop)
                         && writeFully (fd, contents.compactGzip->data(), contents.compactGzip->size(), stop);
    // Some file systems report a failed write only at close, so its result counts too.
    const bool closed = ::close (fd) == 0;
    // Asked before the failure test, because a stopped write also leaves written false and would
    // be logged as an error. A stop that comes after the last byte still discards the file.
    if (stop != nullptr && stop->load())
    {
        ::unlink (temporary.c_str());
        return false;
    }
    if (! written || ! closed)
    {
        ::unlink (temporary.c_str());
        diagLog ("[LIBRARY] index not written: " + fromStd (path));
        return false;
    }

    // The file in place may have come from a scan that started after this one and finished
    // before it: that one is the newer library. Checked and replaced under one lock, so that
    // two writers cannot both pass the check.
    // A time ahead of the clock comes from a clock set wrong then: that file is no newer.
    const auto now = (std::int64_t) std::chrono::duration_cast<std::chrono::nanoseconds> (
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Held until the function returns, and so across the rename.
    const FolderLock lock (folder);
    const auto inPlace = scanStartedOfFile (path);
    // Times are nanoseconds since 1970. With this scan at 100 and the clock at 200, a file from
    // 150 stays, while one from 300 is replaced, as is one from exactly 100.
    if (inPlace.has_value() && *inPlace > contents.scanStarted && *inPlace <= now)
    {
        ::unlink (temporary.c_str());
        diagLog ("[LIBRARY] index not replaced: " + fromStd (path) + " holds the library of a scan started later");
        return false;
    }
    // The rename is atomic: a reader opening the path gets the old index or the new one whole, and
    // one that already has the old file open can finish reading it.
    if (::rename (temporary.c_str(), path.c_str()) != 0)
    {
        ::unlink (temporary.c_str());
        diagLog ("[LIBRARY] index not written: " + fromStd (path));
        return false;
    }
    return true;
}

int LibraryIndexFile::removeStaleTemporaries (const std::string& cacheFolder)
{
    int removed = 0;
    const auto now = (std::int64_t)::time (nullptr);
    DIR* dir = ::opendir (cacheFolder.c_str());
    if (dir == nullptr)
        return 0;
    while (const auto* entry = ::readdir (dir))
    {
        // "library-index-<hash>.bin.tmp<pid>" (earlier versions) or "...tmp<pid>-<n>".
        const std::string name = entry->d_name;
        const auto tmp = name.find (".bin.tmp");
        // The library's analysis keeps its store beside the index, written the same way.
        if ((name.rfind ("library-index-", 0) != 0 && name.rfind ("analysis-", 0) != 0) || tmp == std::string::npos)
            continue;
        // 8 is the length of ".bin.tmp". In "library-index-<hash>.bin.tmp4312-7" the number read
        // is 4312 and end stops at the hyphen.
        const auto digits = name.c_str() + tmp + 8;
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so an earlier error
        // would otherwise look like a bad number.
        errno = 0;
        const auto pid = std::strtol (digits, &end, 10);
        if (end == digits || errno != 0 || (*end != '\0' && *end != '-'))
            continue;

        const auto path = cacheFolder + "/" + name;
        struct stat info
        {
        };
        // lstat does not follow links, so a link or folder with a matching name is left alone.
        if (::lstat (path.c_str(), &info) != 0 || ! S_ISREG (info.st_mode))
            continue;
        // The age catches leftovers whose process number now belongs to another running process. A
        // modification time ahead of the clock gives a negative age, which is not old.
        const bool old = now - (std::int64_t) info.st_mtime > kStaleAgeSeconds;
        const bool writerGone = ! processRuns (pid);
        if (! old && ! writerGone)
            continue; // a write under way, perhaps in this very process
        // Counted only when this call removed it; another instance may have been quicker.
        if (::unlink (path.c_str()) == 0)
        {
            ++removed;
            diagLog ("[LIBRARY] stale temporary index file removed: " + fromStd (path)
                     + (writerGone ? " (its process has ended)" : " (older than an hour)"));
        }
    }
    ::closedir (dir);
    return removed;
}

} // namespace tarvelo
