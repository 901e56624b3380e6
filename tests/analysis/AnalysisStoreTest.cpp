/*
 * Checks that analysis records survive a trip through the store file and that a file which differs
 * from what was written is refused. Both tests write made-up records through AnalysisStore, then
 * read them twice: whole with read, and one record at a time with forEachRecord. The damage test
 * edits the written bytes between the two steps and matches the reason in the log as well as the
 * missing result, since a refusal on the wrong ground would otherwise pass. Log checks depend on
 * order: the log's size is noted first, then the read runs, then the messages added since are
 * searched.
 */
#include "analysis/AnalysisStore.h"

#include "analysis/HalfFloat.h"
#include "library/LibraryIndexFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

using namespace tarvelo;
using tarvelo::test::TempFolder;

namespace
{
// Builds the same records for the same count, so a failure can be repeated. Record i carries i in
// its path, size, time, loudness and waveform, which makes swapped or shifted records show up.
std::vector<StoredAnalysis> someRecords (int count)
{
    std::vector<StoredAnalysis> records ((size_t) count);
    for (int i = 0; i < count; ++i)
    {
        auto& r = records[(size_t) i];
        r.pathHash = AnalysisStore::hashOfPath ("/library/pack/render " + std::to_string (i) + ".ogg");
        r.size = 1000 + i;
        r.modified = 1767225600000 + i;
        // Records 4, 9, 14 and so on are failed ones and keep an empty feature list, so a file of
        // 12 mixes records with and without features.
        r.failed = i % 5 == 4;
        r.loudnessLufs = -20.0f + (float) i;
        // Point 2 of record 3 is 2 * 7 + 3 = 17; the remainder keeps the value within a byte.
        for (size_t p = 0; p < r.waveform.size(); ++p)
            r.waveform[p] = (std::uint8_t) ((p * 7 + (size_t) i) % 256);
        // Features are rounded to half precision before writing, because the test compares them
        // for exact equality after reading.
        if (! r.failed)
            for (int f = 0; f < AudioAnalyser::featureSize(); ++f)
                r.features.push_back (HalfFloat::rounded ((float) (i * 100 + f) * 0.01f)); // as kept
    }
    return records;
}

// Takes the whole file as raw bytes; one that can't be opened gives an empty string.
std::string bytesOf (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
}

// A header whose format version is another, its header checksum made again to match.
void setFormatVersion (std::string& bytes, std::uint32_t version)
{
    // The checksum covers the 40 bytes before it, so the version has to be written first and the
    // sum taken afterwards. With the old sum left in place the header would count as damaged, and
    // the version check would not be what refuses the file.
    constexpr std::size_t versionAt = 8, headerChecksumAt = 40;
    std::memcpy (bytes.data() + versionAt, &version, sizeof version);
    const auto sum = LibraryIndexFile::checksum (std::string_view (bytes).substr (0, headerChecksumAt));
    std::memcpy (bytes.data() + headerChecksumAt, &sum, sizeof sum);
}

// Truncating matters for the cases that shorten the file, as no old tail may remain. The stream
// closes on return, so the bytes are written out before the next read.
void setBytes (const std::string& path, const std::string& bytes)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out << bytes;
}
} // namespace

TEST (AnalysisStore, WhatIsWrittenIsReadBack)
{
    TempFolder temp;
    const auto path = AnalysisStore::pathFor (temp.get().getFullPathName().toStdString(), "/home/user/Music/Library");
    EXPECT_EQ (juce::File (path).getFileName().substring (0, 9), "analysis-");

    // None, a few, and more than the pieces the records are summed in (4,096).
    for (const int count : { 0, 12, 4099 })
    {
        // The same path is written on each pass, so the larger sets also replace an existing
        // store.
        const auto written = someRecords (count);
        ASSERT_TRUE (AnalysisStore::write (path, written));
        const auto contents = AnalysisStore::read (path);
        ASSERT_TRUE (contents.has_value()) << count;
        const auto read = std::optional (contents->records());
        ASSERT_EQ (read->size(), written.size());
        for (size_t i = 0; i < written.size(); ++i)
        {
            const auto& a = written[i];
            const auto& b = (*read)[i];
            EXPECT_EQ (a.pathHash, b.pathHash) << i;
            EXPECT_EQ (a.size, b.size) << i;
            EXPECT_EQ (a.modified, b.modified) << i;
            EXPECT_EQ (a.failed, b.failed) << i;
            EXPECT_EQ (a.loudnessLufs, b.loudnessLufs) << i;
            EXPECT_EQ (a.waveform, b.waveform) << i;
            EXPECT_EQ (a.features, b.features) << i;
        }

        // Read a piece at a time: the same records in the same order.
        std::vector<StoredAnalysis> visited;
        // The visitor copies each record to keep it beyond the call; the returned count must match
        // what was written.
        EXPECT_EQ (AnalysisStore::forEachRecord (path, [&] (const StoredAnalysis& r) { visited.push_back (r); }),
                   std::optional<std::size_t> (written.size()));
        ASSERT_EQ (visited.size(), written.size());
        for (size_t i = 0; i < written.size(); ++i)
            EXPECT_TRUE (visited[i].pathHash == written[i].pathHash && visited[i].features == written[i].features
                         && visited[i].waveform == written[i].waveform && visited[i].failed == written[i].failed)
                << i;
    }
    // No temporary file is left beside it.
    EXPECT_EQ (temp.get().getNumberOfChildFiles (juce::File::findFiles), 1);
}

TEST (AnalysisStore, ADamagedOrForeignFileIsNotTrusted)
{
    struct Case
    {
        // Names the case in failure messages.
        const char* what;
        // Edits the file's bytes in place.
        std::function<void (std::string&)> damage;
        // Text the log must contain, which tells one kind of refusal from another.
        const char* reason;
    };
    // Each edit aims at one check. Filling with 'x' keeps the length, so only the content can give
    // it away, and byte 13 lies in the checksummed header but outside the version at bytes 8 to
    // 11.
    const Case cases[] = {
        { "empty", [] (std::string& b) { b.clear(); }, "shorter than its header" },
        { "cut inside the header", [] (std::string& b) { b.resize (20); }, "shorter than its header" },
        { "another file's bytes", [] (std::string& b) { b.assign (b.size(), 'x'); }, "not a store" },
        { "a header byte changed", [] (std::string& b) { b[13] ^= 0x40; }, "not a store" },
        { "a record byte changed", [] (std::string& b) { b[b.size() - 3] ^= 0x01; }, "its records are damaged" },
        { "a byte of the first piece of records changed",
          [] (std::string& b) { b[100] ^= 0x01; },
          "its records are damaged" },
        { "the last record cut short", [] (std::string& b) { b.resize (b.size() - 5); }, "another length" },
        { "bytes added at the end", [] (std::string& b) { b += "more"; }, "another length" },
        { "of the format before (features as floats)",
          [] (std::string& b) { setFormatVersion (b, 1); },
          "made by another version" },
    };
    TempFolder temp;
    const auto path = (temp / "analysis-test.bin").getFullPathName().toStdString();
    for (const auto& c : cases)
    {
        // Two pieces of records (4,096 and 3), so a byte of the first is summed through the second.
        ASSERT_TRUE (AnalysisStore::write (path, someRecords (4099)));
        // Starts from a freshly written file, so damage from one case never carries into the next.
        auto bytes = bytesOf (path);
        c.damage (bytes);
        setBytes (path, bytes);

        const auto offset = test::logFileSize();
        EXPECT_FALSE (AnalysisStore::read (path).has_value()) << c.what;
        const auto log = test::logMessagesSince (offset).joinIntoString ("\n");
        EXPECT_TRUE (log.contains ("[ANALYSIS] store not used: " + juce::String (path))) << c.what << "\n" << log;
        EXPECT_TRUE (log.contains (c.reason)) << c.what << "\n" << log;

        // Read a piece at a time: refused the same way (at its end, for damaged records).
        const auto again = test::logFileSize();
        // Records may already have reached the visitor when damage is found, so only the returned
        // value tells whether they count.
        EXPECT_FALSE (AnalysisStore::forEachRecord (path, [] (const StoredAnalysis&) {}).has_value()) << c.what;
        EXPECT_TRUE (test::logMessagesSince (again).joinIntoString ("\n").contains (c.reason)) << c.what;
    }

    // A missing file is no damage: nothing is read and nothing logged.
    const auto offset = test::logFileSize();
    EXPECT_FALSE (AnalysisStore::read ((temp / "none.bin").getFullPathName().toStdString()).has_value());
    EXPECT_FALSE (test::logMessagesSince (offset).joinIntoString ("\n").contains ("[ANALYSIS]"));
}
