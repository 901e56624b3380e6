#pragma once

#include "analysis/AudioAnalyser.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvelo
{

/** One render's analysis as kept on disk, keyed by the render's identity: a hash of its
    path, its size and its modification time. A render that could not be read is kept too
    (failed), so that it is not tried again until it changes. */
struct StoredAnalysis
{
    std::uint64_t pathHash = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0; ///< milliseconds since the Unix epoch
    bool failed = false;
    float loudnessLufs = -70.0f;
    std::array<std::uint8_t, ClipAnalysis::waveformPoints> waveform {};
    std::vector<float> features; ///< AudioAnalyser::featureSize() values (none when failed), kept as halves
};

/**
    The analyses of a library kept between sessions, beside the library's index:
    "analysis-<hash of the folder's path>.bin" in the cache folder.

    A header (magic, format version, the analyser's version and feature size, the record
    count, a checksum of the records and one of the header) and fixed-size records, their
    features as halves (HalfFloat), as the library's analysis keeps them in memory. A file
    of another format or analyser version, another length than its header says, or a wrong
    checksum is not trusted: one log line and nothing read, so the library is analysed anew
    and the file replaced. Written whole to a temporary file of the writer's own
    ("<file>.tmp<pid>-<n>"), then renamed over the old one, so no reader sees half a file.

    Stateless; any thread but the audio thread (it reads and writes files).
*/
class AnalysisStore
{
public:
    static constexpr std::uint32_t kFormatVersion = 2; // 1 kept features as floats

    /** The store of a library folder inside cacheFolder. */
    static std::string pathFor (const std::string& cacheFolder, const std::string& rootPath);

    /** A store's bytes as read and checked whole; its records are decoded one at a time. The
        library's analysis reads a piece at a time instead (forEachRecord). */
    class Contents
    {
    public:
        std::size_t size() const { return count; }
        /** Record i, into record (whose features' memory is reused). */
        void recordAt (std::size_t i, StoredAnalysis& record) const;
        /** The path hash of record i, without the rest. */
        std::uint64_t pathHashAt (std::size_t i) const;
        /** Every record, for tests. */
        std::vector<StoredAnalysis> records() const;

    private:
        friend class AnalysisStore;
        std::string bytes;
        std::size_t count = 0;
    };

    /** A whole, intact file of this analyser's version; nothing otherwise (with a
        "[ANALYSIS] store not used: <path> (<why>)" line unless the file is missing). */
    static std::optional<Contents> read (const std::string& path);

    /** Every record of a whole, intact file of this analyser's version, in the file's order,
        read a piece at a time (no more than a piece of the file in memory); the count, or
        nothing as read gives it. The records are checked as they are read, so a damaged file
        is known only at its end, after its records were visited: a caller keeps what it took
        from them apart until this returns. */
    static std::optional<std::size_t> forEachRecord (const std::string& path,
                                                     const std::function<void (const StoredAnalysis&)>& visit);

    /** Writes count records, each filled in by fill (given its index and a record to fill,
        one reused for all), to a temporary file then renamed over path; false with a log
        line on failure. */
    static bool write (const std::string& path,
                       std::size_t count,
                       const std::function<void (std::size_t, StoredAnalysis&)>& fill);

    /** The same for records kept in a list. */
    static bool write (const std::string& path, const std::vector<StoredAnalysis>& records);

    /** The identity's hash of a render's path. */
    static std::uint64_t hashOfPath (const std::string& path);
};

} // namespace tarvelo
