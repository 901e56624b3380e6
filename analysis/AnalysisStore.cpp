/*
 * Saves a library's analyses to one binary file and reads them back, refusing a file whose
 * version, length or checksums do not agree. In write, each record from fill is packed into a
 * piece, each full piece is summed and written, and the header is written a second time once the
 * sums are known. Both readers check the header through openChecked and unpack records through
 * decode. They differ in when a caller sees the records: read hands them out after their sum is
 * checked, forEachRecord before. The record layout is spelled out in recordBytes, decode and
 * write, so these three must change together, with a new format version.
 */
#include "analysis/AnalysisStore.h"

#include "analysis/HalfFloat.h"
#include "core/DiagnosticLog.h"
#include "library/LibraryIndexFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace tarvelo
{

namespace
{
constexpr char kMagic[8] = { 'V', 'O', 'K', 'E', 'L', 'A', 'N', 'A' };

// Goes to disk as raw memory: 8 + 4 * 4 + 3 * 8 = 48 bytes without padding, numbers in the
// machine's own byte order. The order and width of the fields are therefore part of the file
// format.
struct Header
{
    char magic[8];
    std::uint32_t formatVersion;
    std::uint32_t analyserVersion;
    std::uint32_t featureSize;
    std::uint32_t reserved;
    std::uint64_t count;
    std::uint64_t recordsChecksum;
    std::uint64_t headerChecksum; // of the bytes before it
};

// With 16 features a record takes 8 + 8 + 8 + 4 + 4 + 64 + 2 * 16 = 128 bytes. Every record has
// this length, failed ones too, so record i is found by multiplication alone.
size_t recordBytes (int features)
{
    return 8 + 8 + 8 + 4 + 4 + (size_t) ClipAnalysis::waveformPoints + 2 * (size_t) features;
}

template <typename T>
void put (std::string& out, const T& value)
{
    out.append (reinterpret_cast<const char*> (&value), sizeof (T));
}

// Moves the caller's pointer past the value it reads, so the order of the calls is the record's
// layout. The copy by memcpy needs no alignment of the bytes; the caller sees to it that enough of
// them are left.
template <typename T>
T take (const char*& in)
{
    T value;
    std::memcpy (&value, in, sizeof (T));
    in += sizeof (T);
    return value;
}

// The records are summed a piece of this many at a time, each piece's sum the seed of the
// next, so that a writer needs no more than a piece of them in memory.
constexpr std::size_t kPieceRecords = 4096;

// The reader and the writer must break the records at the same places to arrive at the same sum,
// which is why they share kPieceRecords. The chain starts from 0, so a store without records has
// the sum 0.
std::uint64_t recordsSum (std::string_view piece, std::uint64_t sumBefore)
{
    return LibraryIndexFile::checksum (piece, sumBefore);
}

// Covers the 40 bytes before headerChecksum. The records' checksum is among them and has to be set
// before this is called.
std::uint64_t headerSum (const Header& header)
{
    return LibraryIndexFile::checksum (
        std::string_view (reinterpret_cast<const char*> (&header), offsetof (Header, headerChecksum)));
}

std::nullopt_t notUsed (const std::string& path, const char* why)
{
    diagLog ("[ANALYSIS] store not used: " + juce::String::fromUTF8 (path.c_str()) + " (" + why + ")");
    return std::nullopt;
}
} // namespace

std::string AnalysisStore::pathFor (const std::string& cacheFolder, const std::string& rootPath)
{
    char name[64];
    // Sixteen hex digits padded with zeros: a checksum of 42 gives
    // "analysis-000000000000002a.bin". The name is 29 characters at any value, well within the
    // buffer.
    std::snprintf (
        name, sizeof (name), "analysis-%016llx.bin", (unsigned long long) LibraryIndexFile::checksum (rootPath));
    return cacheFolder + "/" + name;
}

// The seed 1 is part of what the stored hashes mean: with another seed the records on disk would
// no longer match their renders' paths.
std::uint64_t AnalysisStore::hashOfPath (const std::string& path) { return LibraryIndexFile::checksum (path, 1); }

namespace
{
bool refused (const std::string& path, const char* why)
{
    (void) notUsed (path, why);
    return false;
}

// Opens a store and reads and checks its header against the file's length; false (with the
// log line unless the file is missing) when the rest is not to be read.
bool openChecked (const std::string& path, std::ifstream& in, Header& header)
{
    // Opened at its end, so that the position is the file's length. On success the stream is left
    // just after the header, where both readers go on.
    in.open (path, std::ios::binary | std::ios::ate);
    if (! in)
        return false;
    // A failed tellg gives -1, which becomes 0 here and is then refused as shorter than the
    // header.
    const auto fileSize = (std::uint64_t) std::max<std::streamoff> (0, (std::streamoff) in.tellg());
    in.seekg (0);

    // The header first: the rest is read only when the file is as long as the header says.
    const int features = AudioAnalyser::featureSize();
    if (fileSize < sizeof (Header) || ! in.read (reinterpret_cast<char*> (&header), sizeof (Header)))
        return refused (path, "shorter than its header");
    if (std::memcmp (header.magic, kMagic, sizeof (kMagic)) != 0 || header.headerChecksum != headerSum (header))
        return refused (path, "not a store, or its header is damaged");
    // Checked before the length, because recordBytes describes only records of the current format
    // and feature size.
    if (header.formatVersion != AnalysisStore::kFormatVersion
        || header.analyserVersion != (std::uint32_t) AudioAnalyser::version()
        || header.featureSize != (std::uint32_t) features)
        return refused (path, "made by another version");
    const auto size = recordBytes (features);
    // The division comes first so that a huge count cannot overflow the multiplication after it. A
    // file of 304 bytes has room for (304 - 48) / 128 = 2 records, and a count of 2 gives exactly
    // 48 + 256 = 304.
    if (header.count > (fileSize - sizeof (Header)) / size || fileSize != sizeof (Header) + header.count * size)
        return refused (path, "another length than its header says");
    return true;
}

// Reads the fields in the order in which write puts them. The record may be one used before: each
// field is overwritten and the features are cleared first, so nothing of the last record stays.
void decode (const char* at, StoredAnalysis& record)
{
    record.pathHash = take<std::uint64_t> (at);
    record.size = take<std::int64_t> (at);
    record.modified = take<std::int64_t> (at);
    record.loudnessLufs = take<float> (at);
    record.failed = take<std::uint32_t> (at) != 0;
    std::memcpy (record.waveform.data(), at, record.waveform.size());
    at += record.waveform.size();
    record.features.clear();
    // A failed record still has its feature bytes in the file, but they are left unread. That does
    // no harm to the next record, as callers work out each record's start from its index.
    if (! record.failed)
    {
        record.features.resize ((size_t) AudioAnalyser::featureSize());
        for (auto& value : record.features)
            value = HalfFloat::fromHalf (take<std::uint16_t> (at));
    }
}
} // namespace

std::optional<AnalysisStore::Contents> AnalysisStore::read (const std::string& path)
{
    std::ifstream in;
    Header header {};
    if (! openChecked (path, in, header))
        return std::nullopt;
    const auto size = recordBytes (AudioAnalyser::featureSize());

    Contents contents;
    auto& bytes = contents.bytes;
    // The header is kept in front of the records, so offsets in bytes are the same as offsets in
    // the file.
    bytes.resize (sizeof (Header) + (std::size_t) header.count * size);
    std::memcpy (bytes.data(), &header, sizeof (Header));
    if (! in.read (bytes.data() + sizeof (Header), (std::streamsize) (bytes.size() - sizeof (Header))))
        return notUsed (path, "another length than its header says");
    std::uint64_t sum = 0;
    const auto pieceBytes = kPieceRecords * size;
    // substr cuts the last piece at the end of the bytes, so it may be shorter than the others,
    // just as it was when written.
    for (std::size_t at = sizeof (Header); at < bytes.size(); at += pieceBytes)
        sum = recordsSum (std::string_view (bytes).substr (at, pieceBytes), sum);
    if (sum != header.recordsChecksum)
        return notUsed (path, "its records are damaged");
    contents.count = (std::size_t) header.count;
    return contents;
}

std::optional<std::size_t> AnalysisStore::forEachRecord (const std::string& path,
                                                         const std::function<void (const StoredAnalysis&)>& visit)
{
    std::ifstream in;
    Header header {};
    if (! openChecked (path, in, header))
        return std::nullopt;
    const auto size = recordBytes (AudioAnalyser::featureSize());
    std::string piece;
    StoredAnalysis record;
    std::uint64_t sum = 0;
    // One piece buffer and one record serve the whole file. The record given to visit is
    // overwritten by the next one, so a visitor must copy what it wants to keep.
    for (std::uint64_t first = 0; first < header.count; first += kPieceRecords)
    {
        const auto records = (std::size_t) std::min<std::uint64_t> (kPieceRecords, header.count - first);
        piece.resize (records * size);
        if (! in.read (piece.data(), (std::streamsize) piece.size()))
            return notUsed (path, "another length than its header says");
        sum = recordsSum (piece, sum);
        for (std::size_t i = 0; i < records; ++i)
        {
            decode (piece.data() + i * size, record);
            visit (record);
        }
    }
    if (sum != header.recordsChecksum)
        return notUsed (path, "its records are damaged");
    return (std::size_t) header.count;
}

std::uint64_t AnalysisStore::Contents::pathHashAt (std::size_t i) const
{
    const char* at = bytes.data() + sizeof (Header) + i * recordBytes (AudioAnalyser::featureSize());
    // Works because the path hash is the first field of a record. As in recordAt, i must be below
    // size(); it is not checked here.
    return take<std::uint64_t> (at);
}

void AnalysisStore::Contents::recordAt (std::size_t i, StoredAnalysis& record) const
{
    decode (bytes.data() + sizeof (Header) + i * recordBytes (AudioAnalyser::featureSize()), record);
}

std::vector<StoredAnalysis> AnalysisStore::Contents::records() const
{
    std::vector<StoredAnalysis> all (count);
    for (std::size_t i = 0; i < count; ++i)
        recordAt (i, all[i]);
    return all;
}

bool AnalysisStore::write (const std::string& path, const std::vector<StoredAnalysis>& records)
{
    return write (path, records.size(), [&records] (std::size_t i, StoredAnalysis& record) { record = records[i]; });
}

// The record is reused, so fill has to set every field: whatever it leaves alone still holds the
// previous record's value.
bool AnalysisStore::write (const std::string& path,
                           std::size_t count,
                           const std::function<void (std::size_t, StoredAnalysis&)>& fill)
{
    const int features = AudioAnalyser::featureSize();
    Header header {};
    std::memcpy (header.magic, kMagic, sizeof (kMagic));
    header.formatVersion = kFormatVersion;
    header.analyserVersion = (std::uint32_t) AudioAnalyser::version();
    header.featureSize = (std::uint32_t) features;
    header.count = count;

    static std::atomic<int> writes { 0 };
    // The process id keeps two processes apart and the counter two writes within one process. The
    // file lies beside its target, so the rename stays within one file system and replaces the old
    // store in one step.
    const auto temporary = path + ".tmp" + std::to_string ((long) getpid()) + "-" + std::to_string (++writes);
    const auto folder = juce::File (juce::String::fromUTF8 (path.c_str())).getParentDirectory();
    // Made by whoever comes first: the library's index is written into it at the same time.
    (void) folder.createDirectory();
    bool written = folder.isDirectory();
    if (written)
    {
        // The records a piece at a time after a header yet to be summed, then the header:
        // a piece of records in memory, not the whole file (tens of MB at 200,000 clips).
        std::ofstream out (temporary, std::ios::binary | std::ios::trunc);
        out.write (reinterpret_cast<const char*> (&header), sizeof (Header));
        std::string piece;
        piece.reserve (kPieceRecords * recordBytes (features));
        StoredAnalysis record;
        std::uint64_t sum = 0;
        // Stops at the first failed write, such as on a full disk. A file that could not be opened
        // fails the same test, and fill is then not called at all.
        for (std::size_t i = 0; i < count && out; ++i)
        {
            fill (i, record);
            put (piece, record.pathHash);
            put (piece, record.size);
            put (piece, record.modified);
            put (piece, record.loudnessLufs);
            put (piece, (std::uint32_t) (record.failed ? 1 : 0));
            piece.append (reinterpret_cast<const char*> (record.waveform.data()), record.waveform.size());
            // A record without exactly the expected number of features, such as a failed one, gets
            // zeros instead, so that its length stays the same.
            const bool whole = record.features.size() == (size_t) features;
            for (int f = 0; f < features; ++f)
                put (piece, whole ? HalfFloat::toHalf (record.features[(size_t) f]) : std::uint16_t (0));
            // The last piece is written even when it is not full. At 128 bytes a record, a full
            // piece is 4096 * 128 = 524,288 bytes.
            if ((i + 1) % kPieceRecords == 0 || i + 1 == count)
            {
                sum = recordsSum (piece, sum);
                out.write (piece.data(), (std::streamsize) piece.size());
                piece.clear();
            }
        }
        header.recordsChecksum = sum;
        header.headerChecksum = headerSum (header);
        // Overwrites the first header, which had no sums yet. Both have the same length, so the
        // records after it are untouched.
        out.seekp (0);
        out.write (reinterpret_cast<const char*> (&header), sizeof (Header));
        // Buffered bytes may fail to reach the disk only now, so the stream is flushed before its
        // state decides whether the store counts as written.
        out.flush();
        written = (bool) out;
    }
    // The stream was closed at the end of the block above, so a complete file is renamed. On
    // failure the old store stays as it was and the temporary file is removed.
    if (! written || std::rename (temporary.c_str(), path.c_str()) != 0)
    {
        std::remove (temporary.c_str());
        diagLog ("[ANALYSIS] store not written: " + juce::String::fromUTF8 (path.c_str()));
        return false;
    }
    return true;
}

} // namespace tarvelo
