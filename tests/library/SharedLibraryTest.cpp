#include "library/SharedLibrary.h"
#include "core/WorkerThread.h"
#include "library/LibraryFixture.h"
#include "library/LibraryIndexFile.h"
#include "library/LibraryScanner.h"
#include "library/LocalContentProvider.h"
#include "support/TestSupport.h"

#include <BenchmarkLibrary.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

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
        { "a byte near the end changed (the compact form's last part, the file's last)",
          [&] (const juce::File& index, const LibraryFixture&) { flipByteAt (index, index.getSize() - 20); },
          "damaged compact form" },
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

// Two scans of one folder in a controlled order: the older one (started first) finishes
// last, as a first scan does after a Refresh made during it. The newer library stays in
// use, on disk, and for the next instance that reads the index.
TEST (SharedLibrary, TheScanStartedLastWinsWhicheverFinishesLast)
{
    LibraryFixture fixture;
    fixture.pack ("Dust_95_2_0").looseClip ("Pad_Wide_95").render ("Pad_Wide_95_120.ogg");
    const auto root = fixture.rootPath();
    const auto cache = (fixture.folder() / "cache").getFullPathName().toStdString();
    const auto indexPath = LibraryIndexFile::pathFor (cache, root);

    auto shared = SharedLibrary::acquire (root, cache);
    (void) shared->waitForLibrary();
    ASSERT_TRUE (waitForIndex (indexPath));

    const auto older = SharedLibrary::scan (root);
    fixture.pack ("Dust_95_2_0").render ("Pad_Wide_95_133.ogg");
    const auto newer = SharedLibrary::scan (root);
    ASSERT_LT (older->scanStarted, newer->scanStarted);
    ASSERT_NE (older->libraryJson(), newer->libraryJson());

    // In memory.
    EXPECT_NE (shared->publish (newer), 0u);
    EXPECT_EQ (shared->publish (older), 0u) << "an older scan replaced the newer library";
    EXPECT_EQ (shared->getLibraryIfReady(), newer);
    EXPECT_EQ (shared->getPacksIfReady(), newer->packsJson);

    // On disk, through this library and straight through the index file (as another
    // process's write would come).
    shared->writeIndex (*newer);
    shared->writeIndex (*older);
    const auto offset = test::logFileSize();
    EXPECT_FALSE (LibraryIndexFile::write (indexPath,
                                           { older->fingerprint,
                                             older->packsJson,
                                             older->compactGzip,
                                             older->jsonSize,
                                             older->packCount,
                                             older->scanStarted }));
    EXPECT_TRUE (logSince (offset).contains ("holds the library of a scan started later")) << logSince (offset);
    LibraryIndexFile::Reader reader (indexPath);
    auto onDisk = reader.readHead();
    ASSERT_TRUE (onDisk.has_value());
    ASSERT_TRUE (reader.readCompact (*onDisk));
    EXPECT_EQ (*onDisk->compactGzip, *newer->compactGzip);
    EXPECT_EQ (onDisk->jsonSize, newer->jsonSize);
    EXPECT_EQ (onDisk->scanStarted, newer->scanStarted);

    // A file written while the clock was a day ahead is no newer than anything.
    const auto contentsOf = [] (const ScannedLibrary& scanned, std::int64_t started)
    {
        return LibraryIndexFile::Contents { scanned.fingerprint, scanned.packsJson, scanned.compactGzip,
                                            scanned.jsonSize,    scanned.packCount, started };
    };
    const std::int64_t aDay = 24LL * 3600 * 1000 * 1000 * 1000;
    ASSERT_TRUE (LibraryIndexFile::write (indexPath, contentsOf (*older, SharedLibrary::nextScanStamp() + aDay)));
    EXPECT_TRUE (LibraryIndexFile::write (indexPath, contentsOf (*newer, newer->scanStarted)));

    // A second instance for the folder reads the newer library from the index.
    shared.reset();
    const auto scansBefore = SharedLibrary::getScanCount();
    LocalContentProvider next (root, (fixture.folder() / "cache").getFullPathName().toStdString());
    next.startLoading();
    EXPECT_EQ (next.getLibraryJson(), newer->libraryJson());
    EXPECT_EQ (SharedLibrary::getScanCount(), scansBefore);
}

// Two rescans in two instances of one folder: the one started later wins in memory, in
// both instances, though it finished first.
TEST (SharedLibrary, AnOlderRescanOfAnotherInstanceDoesNotReplaceANewerLibrary)
{
    LibraryFixture fixture;
    fixture.pack ("Dust_95_2_0").looseClip ("Pad_Wide_95");
    const auto root = fixture.rootPath();
    LocalContentProvider first (root), second (root);
    first.startLoading();
    second.startLoading();
    (void) first.getLibraryJson();
    (void) second.getLibraryJson();

    const auto older = SharedLibrary::scan (root);
    fixture.pack ("Night Drive_Am_124_1_2").looseClip ("Keys_Am_124");
    second.startRescan(); // starts after older
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return second.takeFinishedRescan(); }, 60000));
    const auto newest = second.getLibraryJson();
    ASSERT_NE (newest, older->libraryJson());

    // The older scan's library comes in last, as an instance's rescan that was slower would.
    auto shared = SharedLibrary::acquire (root, {});
    EXPECT_EQ (shared->publish (older), 0u);
    (void) first.takeFinishedRescan();
    EXPECT_EQ (first.getLibraryJson(), newest);
    EXPECT_EQ (second.getLibraryJson(), newest);
}

TEST (SharedLibrary, WritersOfOneIndexAtOnceEachUseATemporaryFileOfTheirOwn)
{
    SizedLibrary library;
    const auto scanned = SharedLibrary::scan (library.root);
    const LibraryIndexFile::Contents contents { scanned->fingerprint, scanned->packsJson, scanned->compactGzip,
                                                scanned->jsonSize,    scanned->packCount, scanned->scanStarted };
    const auto path = library.indexPath();

    // Two writers of one process (as two libraries of one folder, the one being disposed
    // of and its successor), started together, a few times over.
    for (int round = 0; round < 4; ++round)
    {
        std::atomic<int> ready { 0 };
        std::atomic<bool> results[2] = { false, false };
        std::vector<std::thread> writers;
        for (int w = 0; w < 2; ++w)
            writers.emplace_back (
                [&, w]
                {
                    for (++ready; ready.load() < 2;)
                        std::this_thread::yield();
                    results[w] = LibraryIndexFile::write (path, contents);
                });
        for (auto& writer : writers)
            writer.join();
        EXPECT_TRUE (results[0].load() && results[1].load()) << "round " << round;
    }

    LibraryIndexFile::Reader reader (path);
    auto onDisk = reader.readHead();
    ASSERT_TRUE (onDisk.has_value());
    ASSERT_TRUE (reader.readCompact (*onDisk));
    EXPECT_EQ (*onDisk->compactGzip, *scanned->compactGzip);
    const auto leftovers = juce::File (library.cache).findChildFiles (juce::File::findFiles, false, "*.tmp*");
    EXPECT_TRUE (leftovers.isEmpty()) << leftovers.size() << " temporary files left";
}

TEST (SharedLibrary, StaleTemporaryIndexFilesAreRemovedAtStartAndLiveOnesKept)
{
    LibraryFixture fixture;
    fixture.pack ("Dust_95_2_0").looseClip ("Pad_Wide_95");
    const auto root = fixture.rootPath();
    const auto cacheFolder = fixture.folder() / "cache";
    ASSERT_TRUE (cacheFolder.createDirectory());
    const auto cache = cacheFolder.getFullPathName().toStdString();
    const auto index = juce::File (LibraryIndexFile::pathFor (cache, root)).getFileName();

    // A process id that has just ended: a child that exits at once.
    pid_t ended = 0;
    const char* argv[] = { "true", nullptr };
    ASSERT_EQ (posix_spawnp (&ended, "true", nullptr, nullptr, const_cast<char**> (argv), environ), 0);
    int status = 0;
    ASSERT_EQ (waitpid (ended, &status, 0), ended);
    const auto own = juce::String ((int) getpid()), dead = juce::String ((int) ended);

    struct Case
    {
        juce::String name;
        bool old;
        bool removed;
    };
    const Case cases[] = {
        { index + ".tmp" + dead, false, true }, // as earlier versions named it
        { index + ".tmp" + dead + "-7", false, true },
        { index + ".tmp" + own + "-99999", false, false }, // a write of this process under way
        { index + ".tmp" + own + "-99998", true, true }, // two hours without a byte written
        { "library-index-0000000000000000.bin.tmp1", false, false }, // a running process (init)
        { "notes.tmp" + dead, false, false }, // not an index's
        { "analysis-0123456789abcdef.bin.tmp" + dead + "-3", false, true }, // the analysis's, beside it
        { "analysis-0123456789abcdef.bin.tmp" + own + "-99997", false, false },
    };
    for (const auto& c : cases)
    {
        const auto file = cacheFolder.getChildFile (c.name);
        ASSERT_TRUE (file.replaceWithText ("partial"));
        if (c.old)
        {
            ASSERT_TRUE (file.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (2)));
        }
    }

    const auto offset = test::logFileSize();
    auto shared = SharedLibrary::acquire (root, cache);
    (void) shared->waitForLibrary(); // the removal comes before the load
    for (const auto& c : cases)
        EXPECT_EQ (! cacheFolder.getChildFile (c.name).exists(), c.removed) << c.name;
    const auto log = logSince (offset);
    EXPECT_TRUE (log.contains ("stale temporary index file removed: "
                               + cacheFolder.getChildFile (cases[0].name).getFullPathName()
                               + " (its process has ended)"))
        << log;
}

// The last user lets go while the first scan runs: the scan stops between pack folders,
// nothing is written, and the disposal thread is free again long before a scan would end.
TEST (SharedLibrary, LettingGoDuringTheFirstScanStopsIt)
{
    SizedLibrary library;
    const auto offset = test::logFileSize();
    const auto scansBefore = SharedLibrary::getScanCount();
    auto shared = SharedLibrary::acquire (library.root, library.cache);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return SharedLibrary::getScanCount() > scansBefore; }, 60000));
    const auto letGo = juce::Time::getMillisecondCounterHiRes();
    shared.reset();

    // The disposal thread runs jobs in order: when this one runs, the library is gone.
    std::atomic<double> disposedAt { 0.0 };
    WorkerThread::disposal().post ([&] { disposedAt = juce::Time::getMillisecondCounterHiRes(); });
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return disposedAt.load() > 0.0; }, 60000));
    const auto log = logSince (offset);
    std::cout << "[          ] gone " << juce::String (disposedAt.load() - letGo, 1)
              << " ms after the last user let go ("
              << (log.contains ("SCAN_STOPPED") ? "the scanner stopped between pack folders" : "stopped between steps")
              << ")\n";
    EXPECT_TRUE (log.contains ("[LIBRARY] scan stopped: " + juce::String (library.root))) << log;
    EXPECT_FALSE (log.contains ("SCAN_COMPLETE")) << log;
    EXPECT_FALSE (juce::File (library.indexPath()).exists());
}
