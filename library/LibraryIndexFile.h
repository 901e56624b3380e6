#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelo
{

/**
    The scanned library kept on disk between sessions, so that a host started again over an
    unchanged library folder reads it instead of scanning.

    One file per library folder, in the user's cache folder: a header (magic, format version,
    the sizes of the three parts, the library JSON's length, the pack count and a checksum per
    part), then the change check's fingerprint of the folder, the packs' summary and the page's
    gzipped compact form, as the scan made them. The packs come first and are checked on
    their own, so the page can be shown the packs while the rest is still being read; the
    compact form is kept so that a new session need not compress it again (a second at
    5,000 packs), and the library JSON is made again from it when asked (version 3 held the
    JSON too, fifteen times the compact form's bytes).

    A file is trusted only when its magic, version and length agree with its header and each
    part's checksum is right; anything else is reported with one log line and read as
    nothing, and the library is scanned. A file is written whole to a temporary file that is
    then renamed over the old one, so a reader never sees half of one.

    Writers: every write has a temporary file of its own, "<index>.tmp<pid>-<n>" (n counts
    the writes of the process), so two writers of one folder's index, in one process or in
    two, never write into the same file. The header records when the scan that made the
    library started; a write whose scan started before the one of the file in place leaves
    that file alone (the check and the rename are made under a lock of the cache folder,
    flock), so the newest scan's library stays, whichever finishes last. (A file whose time
    lies ahead of the clock counts as older: it was written while the clock was wrong.) Temporary files left
    by a process that ended during a write are removed by removeStaleTemporaries.

    Stateless; any thread but the audio thread (it reads and writes files).
*/
class LibraryIndexFile
{
public:
    static constexpr std::uint32_t kVersion = 4;

    struct Contents
    {
        std::string fingerprint;
        std::shared_ptr<const std::string> packsJson;
        std::shared_ptr<const std::string> compactGzip; ///< CompactLibraryJson::gzippedFromLibraryJson
        std::uint64_t jsonSize = 0; ///< the length of the library JSON the compact form was made of
        std::int64_t packCount = 0;
        std::int64_t scanStarted = 0; ///< when the scan that made it started (SharedLibrary::nextScanStamp)
    };

    /** The index file of a library folder inside cacheFolder; the name carries a hash of
        the folder's path. */
    static std::string pathFor (const std::string& cacheFolder, const std::string& rootPath);

    /** The application's cache folder: $XDG_CACHE_HOME (when absolute) or ~/.cache, with
        "VokelPluginBeta" appended. Not created. */
    static std::string defaultCacheFolder();

    /** Reads the header, the fingerprint and the packs when the file is whole and they are
        intact; nothing otherwise (with a log line unless the file does not exist). */
    class Reader
    {
    public:
        explicit Reader (const std::string& path);
        ~Reader();

        /** The fingerprint and the packs: nothing for a missing or damaged file. */
        std::optional<Contents> readHead();

        /** Then the compact form, checked against its checksum: false when it is damaged. */
        bool readCompact (Contents& contents);

    private:
        // The next part of the file, checked against its checksum; nothing (and the log
        // line "damaged") when it is wrong.
        std::shared_ptr<const std::string>
            readChecked (std::uint64_t size, std::uint64_t expectedChecksum, const char* damaged);

        std::string path;
        int fd = -1;
        std::uint64_t compactSize = 0, compactChecksum = 0;
    };

    /** Writes the index (temporary file, then rename); false with a log line on failure, when
        the file in place comes from a scan that started later, or when stop became true
        during the write (checked between pieces of a few megabytes; nothing is logged). */
    static bool write (const std::string& path, const Contents& contents, const std::atomic<bool>* stop = nullptr);

    /** Removes the temporary files of the index files (and of the analysis stores beside
        them, "analysis-<hash>.bin.tmp<pid>-<n>") in cacheFolder that no writer will
        finish: those of a process that no longer runs, and any older than kStaleAge (a
        write takes seconds; this also catches a process id used again). A temporary file of
        a running process, this one included, younger than that is left alone. Logs one line
        per file removed; returns how many were. */
    static int removeStaleTemporaries (const std::string& cacheFolder);

    /** The age after which a temporary file is stale whoever wrote it: one hour. */
    static constexpr std::int64_t kStaleAgeSeconds = 3600;

    /** The checksum of the parts: 64 bits, eight bytes at a time. */
    static std::uint64_t checksum (std::string_view text, std::uint64_t seed = 0);
};

} // namespace tarvelo
