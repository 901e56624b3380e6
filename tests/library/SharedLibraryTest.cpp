#include "library/SharedLibrary.h"
#include "library/LibraryFixture.h"
#include "library/LibraryIndexFile.h"
#include "library/LibraryScanner.h"
#include "library/LocalContentProvider.h"
#include "support/TestSupport.h"

#include <BenchmarkLibrary.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using namespace tarvelo;
using tarvelo::test::LibraryFixture;
using tarvelo::test::TempFolder;

namespace
{
/** A library of real size for the share and index tests, 300 packs of 40 clips, written
    once for all of them (none changes it), with a cache folder of each test's own. */
struct SizedLibrary
{
    SizedLibrary() : root (library().root) {}

    const std::string& root;
    TempFolder cacheFolder;
    std::string cache = cacheFolder.get().getFullPathName().toStdString();

    std::string indexPath() const { return LibraryIndexFile::pathFor (cache, root); }
    std::string expectedJson() const { return LibraryScanner::toJson (LibraryScanner().scan (root)); }

private:
    struct Written
    {
        TempFolder temp;
        std::string root = (temp / "Library").getFullPathName().toStdString();
        Written()
        {
            bench::BenchmarkLibrary library;
            library.numPacks = 300;
            EXPECT_GT (library.writeTo (root), 0u);
        }
    };
    static const Written& library()
    {
        static const Written written;
        return written;
    }
};

/** Waits (polling, 60 s at most) for the index file of a library to be written. */
bool waitForIndex (const std::string& path)
{
    return test::pumpMessagesUntil ([&] { return juce::File (path).existsAsFile(); }, 60000);
}

juce::String logSince (juce::int64 offset) { return test::logMessagesSince (offset).joinIntoString ("\n"); }
} // namespace

TEST (SharedLibrary, TwoProvidersOfOneFolderScanOnceAndShareOneText)
{
    SizedLibrary library;
    const auto scansBefore = SharedLibrary::getScanCount();

    LocalContentProvider first (library.root, library.cache), second (library.root, library.cache);
    first.startLoading();
    second.startLoading();
    const auto& json = first.getLibraryJson();
    EXPECT_EQ (&second.getLibraryJson(), &json); // the same text, not a copy
    EXPECT_EQ (&second.getLibraryPacksJson(), &first.getLibraryPacksJson());
    EXPECT_EQ (SharedLibrary::getScanCount() - scansBefore, 1);
    EXPECT_EQ (json, library.expectedJson());

    // A rescan in one is taken up by the other, without a scan of its own.
    const auto rescansBefore = SharedLibrary::getScanCount();
    first.startRescan();
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return first.takeFinishedRescan(); }, 60000));
    ASSERT_TRUE (second.takeFinishedRescan());
    EXPECT_EQ (&second.getLibraryJson(), &first.getLibraryJson());
    EXPECT_EQ (SharedLibrary::getScanCount() - rescansBefore, 1);
}

TEST (SharedLibrary, ARestartOverAnUnchangedFolderReadsTheIndexAndScansNothing)
{
    SizedLibrary library;
    std::string json;
    {
        LocalContentProvider before (library.root, library.cache);
        before.startLoading();
        json = before.getLibraryJson();
        ASSERT_TRUE (waitForIndex (library.indexPath()));
    }

    // The provider above is gone, and its library with it: this one starts anew.
    const auto scansBefore = SharedLibrary::getScanCount();
    const auto offset = test::logFileSize();
    LocalContentProvider after (library.root, library.cache);
    after.startLoading();
    EXPECT_EQ (after.getLibraryJson(), json);
    EXPECT_EQ (SharedLibrary::getScanCount(), scansBefore);
    const auto log = logSince (offset);
    EXPECT_TRUE (log.contains ("[LIBRARY] read from the index: packs=300")) << log;
    EXPECT_FALSE (log.contains ("SCAN_START")) << log;
}

TEST (SharedLibrary, AChangedLibraryOrADamagedIndexIsScannedAgain)
{
    struct Case
    {
        const char* name;
        std::function<void (const juce::File& index, const LibraryFixture& fixture)> damage;
        const char* logged;
    };
    const auto flipByteAt = [] (const juce::File& index, juce::int64 position)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (index.loadFileAsData (bytes));
        ASSERT_LT (position, (juce::int64) bytes.getSize());
        static_cast<char*> (bytes.getData())[position] ^= 0x20;
        ASSERT_TRUE (index.replaceWithData (bytes.getData(), bytes.getSize()));
    };
    const Case cases[] = {
        { "a pack added",
          [] (const juce::File&, const LibraryFixture& f) { f.pack ("Added_Am_120_1_0").looseClip ("Bass_Am_120"); },
          "changed since the index was written" },
        { "truncated",
          [] (const juce::File& index, const LibraryFixture&) { ASSERT_TRUE (index.replaceWithData ("VOKELIDX", 8)); },
          "shorter than its header" },
        { "one byte missing at the end",
          [] (const juce::File& index, const LibraryFixture&)
          {
              juce::MemoryBlock bytes;
              ASSERT_TRUE (index.loadFileAsData (bytes));
              ASSERT_TRUE (index.replaceWithData (bytes.getData(), bytes.getSize() - 1));
          },
          "its length does not match its header" },
        { "a byte of the JSON changed",
          [&] (const juce::File& index, const LibraryFixture&) { flipByteAt (index, index.getSize() - 20); },
          "damaged library JSON" },
        { "a byte of the compact form changed",
          [&] (const juce::File& index, const LibraryFixture&)
          {
              // Behind the header, the fingerprint and the packs, whose sizes the header gives.
              juce::FileInputStream in (index);
              ASSERT_TRUE (in.openedOk() && in.setPosition (12));
              const auto headerSize = (juce::int64) (juce::uint32) in.readInt();
              const auto fingerprintSize = in.readInt64(), packsSize = in.readInt64();
              flipByteAt (index, headerSize + fingerprintSize + packsSize + 10);
          },
          "damaged compact form" },
        { "a byte of the packs changed",
          [&] (const juce::File& index, const LibraryFixture&) { flipByteAt (index, 200); },
          "damaged packs" },
        { "another format version",
          [&] (const juce::File& index, const LibraryFixture&) { flipByteAt (index, 8); },
          "format version" },
        { "a huge size in the header",
          [&] (const juce::File& index, const LibraryFixture&) { flipByteAt (index, 16 + 8 + 7); },
          "damaged header" },
        { "not an index",
          [] (const juce::File& index, const LibraryFixture&)
          { ASSERT_TRUE (index.replaceWithText (juce::String::repeatedString ("{}", 400))); },
          "not an index file" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LibraryFixture fixture;
        fixture.pack ("Dust_95_2_0").looseClip ("Pad_Wide_95").render ("Pad_Wide_95_120.ogg");
        fixture.pack ("Night Drive_Am_120_1_0").clipInFolder ("Keys", "Keys_Am_120", true);
        const auto root = fixture.rootPath();
        const auto cache = (fixture.folder() / "cache").getFullPathName().toStdString();
        const juce::File index (LibraryIndexFile::pathFor (cache, root));
        {
            LocalContentProvider first (root, cache);
            first.startLoading();
            (void) first.getLibraryJson();
            ASSERT_TRUE (waitForIndex (index.getFullPathName().toStdString()));
        }

        c.damage (index, fixture);

        const auto scansBefore = SharedLibrary::getScanCount();
        const auto offset = test::logFileSize();
        LocalContentProvider again (root, cache);
        again.startLoading();
        EXPECT_EQ (again.getLibraryJson(), LibraryScanner::toJson (LibraryScanner().scan (root)));
        EXPECT_EQ (SharedLibrary::getScanCount() - scansBefore, 1);
        const auto log = logSince (offset);
        EXPECT_TRUE (log.contains (c.logged)) << log;
        EXPECT_TRUE (log.contains ("SCAN_COMPLETE")) << log;
    }
}

TEST (SharedLibrary, TheMessageThreadRunsWhileTheFirstScanRuns)
{
    // 300 packs take a scan of about half a second; a message posted right after the
    // provider starts loading is handled long before, unless the scan holds the thread.
    SizedLibrary library;
    LocalContentProvider provider (library.root); // no index: it scans
    provider.startLoading();

    std::atomic<bool> handled { false }, readyWhenHandled { false };
    juce::MessageManager::callAsync (
        [&]
        {
            readyWhenHandled = provider.isLibraryReady();
            handled = true;
        });
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return handled.load() && provider.isLibraryReady(); }, 60000));
    EXPECT_FALSE (readyWhenHandled.load()) << "the message waited for the scan";
    EXPECT_EQ (provider.getLibraryJson(), library.expectedJson());
}
