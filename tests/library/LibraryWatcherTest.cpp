// A library kept current while in use: the real SharedLibrary with its watcher on a real
// folder, changed as a user or an updating service changes it.
#include "library/LibraryWatcher.h"
#include "library/CompactLibraryJson.h"
#include "library/LibraryChangeCheck.h"
#include "library/LibraryFixture.h"
#include "library/LibraryJsonWriter.h"
#include "library/LibraryPatch.h"
#include "library/LibraryScanner.h"
#include "library/SharedLibrary.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

using namespace tarvelo;
using tarvelo::test::LibraryFixture;

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int kPatienceMs = 30000;

/** Polls until the predicate holds; prints and returns how long that took (-1: never). */
double secondsUntil (const std::function<bool()>& predicate, const char* what)
{
    const auto start = Clock::now();
    while (! predicate())
    {
        if (Clock::now() - start > std::chrono::milliseconds (kPatienceMs))
        {
            std::cout << "  " << what << ": not seen within " << kPatienceMs << " ms\n";
            return -1.0;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    const auto seconds = std::chrono::duration<double> (Clock::now() - start).count();
    std::cout << "  " << what << ": seen after " << (int) (seconds * 1000.0) << " ms\n";
    return seconds;
}

/** Six packs of clips in folders, loose clips, renders, covers and metadata. */
void writePacks (const LibraryFixture& library)
{
    for (const char* id : { "Amber_Am_120_1_0",
                            "Basalt_C_90_2_1",
                            "Cinder_F#m_128_1_0",
                            "Dune_Dm_100_1_0",
                            "Ember_E_140_1_0",
                            "Fjord_Gm_85_3_0" })
    {
        const juce::String pack (id);
        library.pack (pack)
            .metadata ("_Author_Someone.txt")
            .cover ("cover.jpg")
            .clipInFolder ("Drums_Kick_120", "Drums_Kick_120", true)
            .clipInFolder ("Bass_Sub_Am_120", "Bass_Sub_Am_120")
            .looseClip ("Keys_Chords_Am_120")
            .render ("Drums_Kick_120_120.ogg")
            .render ("Keys_Chords_Am_120_120.ogg");
    }
}

std::string contentOf (const std::shared_ptr<SharedLibrary>& shared)
{
    const auto library = shared->getLibraryIfReady();
    return library != nullptr ? library->libraryJson() : std::string();
}

struct Change
{
    const char* name;
    std::function<void (const LibraryFixture&)> make;
    const char* shows; // a text the library JSON holds afterwards, or
    const char* hides; // one it no longer holds
    std::int64_t packsRead; // the pack folders read to take it in
};
} // namespace

// Each change reaches the library in use without a Refresh, from reading only the pack that
// changed, and gives what a full scan of the folder gives, byte for byte: the JSON, the packs'
// summary, the compact form and the fingerprint.
TEST (LibraryWatcher, ReadsOnlyTheChangedPackAndGivesWhatAScanGives)
{
    LibraryFixture library;
    writePacks (library);
    const auto root = library.rootPath();
    auto shared = SharedLibrary::acquire (root, {});
    (void) shared->waitForLibrary();
    ASSERT_GT (secondsUntil ([&] { return shared->getWatcher().isWatching(); }, "watching"), -1.0);
    EXPECT_FALSE (shared->getWatcher().isCheckingAtIntervals());

    const auto unpackElsewhereAndMoveIn = [] (const LibraryFixture& l)
    {
        LibraryFixture outside;
        outside.pack ("Geyser_Bb_110_1_0")
            .clipInFolder ("Lead_Saw_Bb_110", "Lead_Saw_Bb_110")
            .render ("Lead_Saw_Bb_110_110.ogg");
        ASSERT_TRUE (
            outside.root().getChildFile ("Geyser_Bb_110_1_0").moveFileTo (l.root().getChildFile ("Geyser_Bb_110_1_0")));
    };
    const std::vector<Change> changes {
        { "a pack written into the library folder by folder",
          [] (const LibraryFixture& l)
          { l.pack ("Harbour_G_95_1_0").metadata ("_Genre_Dub.txt").clipInFolder ("Pad_Wash_G_95", "Pad_Wash_G_95"); },
          "Harbour_G_95_1_0_alc/Pad_Wash_G_95",
          nullptr,
          1 },
        { "a pack unpacked elsewhere and moved in", unpackElsewhereAndMoveIn, "Lead_Saw_Bb_110", nullptr, 1 },
        { "a clip added to a pack",
          [] (const LibraryFixture& l)
          { l.pack ("Basalt_C_90_2_1").clipInFolder ("Perc_Shaker_90", "Perc_Shaker_90"); },
          "Perc_Shaker_90",
          nullptr,
          1 },
        { "a render added to a pack",
          [] (const LibraryFixture& l) { l.pack ("Cinder_F#m_128_1_0").render ("Drums_Kick_120_128.ogg"); },
          "Drums_Kick_120_128.ogg",
          nullptr,
          1 },
        { "a clip removed from a pack",
          [] (const LibraryFixture& l) {
              ASSERT_TRUE (
                  l.root().getChildFile ("Dune_Dm_100_1_0/Dune_Dm_100_1_0_alc/Bass_Sub_Am_120").deleteRecursively());
          },
          nullptr,
          "Dune_Dm_100_1_0_alc/Bass_Sub_Am_120",
          1 },
        { "a pack deleted",
          [] (const LibraryFixture& l) { ASSERT_TRUE (l.root().getChildFile ("Fjord_Gm_85_3_0").deleteRecursively()); },
          nullptr,
          "Fjord_Gm_85_3_0",
          0 },
        { "a pack renamed by an update",
          [] (const LibraryFixture& l) {
              ASSERT_TRUE (
                  l.root().getChildFile ("Ember_E_140_1_0").moveFileTo (l.root().getChildFile ("Ember_E_140_1_1")));
          },
          "\"id\": \"Ember_E_140_1_1\"",
          nullptr,
          1 }, // the old folder is gone: nothing to read there. Last: the moved folder's own
               // events can come after the watcher settled and read it once more (seen under
               // ThreadSanitizer), which a case after it would count as its own.
    };

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.name);
        std::cout << change.name << "\n";
        const auto scansBefore = SharedLibrary::getScanCount();
        const auto readBefore = LibraryScanner::getPackFoldersRead();
        change.make (library);
        const auto seen = secondsUntil (
            [&]
            {
                const auto json = contentOf (shared);
                return change.shows != nullptr ? json.find (change.shows) != std::string::npos
                                               : json.find (change.hides) == std::string::npos;
            },
            "in the library");
        ASSERT_GE (seen, 0.0);
        // A change still being taken in would be counted after the check below: let it end.
        ASSERT_GE (secondsUntil ([&] { return shared->getWatcher().isSettled(); }, "the watcher settled"), 0.0);
        EXPECT_EQ (LibraryScanner::getPackFoldersRead() - readBefore, change.packsRead);
        EXPECT_EQ (SharedLibrary::getScanCount(), scansBefore) << "the whole folder was scanned";

        const auto inUse = shared->getLibraryIfReady();
        const auto scanned = LibraryScanner().scan (root);
        const auto json = LibraryScanner::toJson (scanned);
        EXPECT_EQ (inUse->libraryJson(), json);
        EXPECT_EQ (inUse->jsonSize, json.size());
        EXPECT_EQ (*inUse->packsJson, LibraryJsonWriter::writePacks (scanned));
        EXPECT_EQ (*inUse->compactGzip, CompactLibraryJson::gzippedFromLibraryJson (json));
        EXPECT_EQ (inUse->packCount, (std::int64_t) scanned.packs.size());
        EXPECT_EQ (inUse->fingerprint, LibraryChangeCheck::fingerprint (root));
    }
}

// Where the system allows fewer watches than the library needs, the watcher says so and
// compares the packs at intervals, which still finds a new pack, reading only it.
TEST (LibraryWatcher, ChecksAtIntervalsWhenTheWatchLimitIsReached)
{
    LibraryFixture library;
    writePacks (library);
    const auto logStart = test::logFileSize();
    ::setenv ("VOKEL_LIBRARY_WATCH_LIMIT", "3", 1);
    auto shared = SharedLibrary::acquire (library.rootPath(), {});
    const auto intervals =
        secondsUntil ([&] { return shared->getWatcher().isCheckingAtIntervals(); }, "checking at intervals");
    ::unsetenv ("VOKEL_LIBRARY_WATCH_LIMIT");
    ASSERT_GE (intervals, 0.0);
    EXPECT_TRUE (test::logMessagesSince (logStart).joinIntoString ("\n").contains (
        "[LIBRARY] not watching the library folder (the limit of 3 watched folders is reached): checking it every"));
    (void) shared->waitForLibrary();
    // Past the first comparison, which follows the load: the change is found by a later one.
    ASSERT_GE (secondsUntil ([&] { return shared->getWatcher().getComparisons() >= 1; }, "the first comparison"), 0.0);

    const auto readBefore = LibraryScanner::getPackFoldersRead();
    library.pack ("Harbour_G_95_1_0").clipInFolder ("Pad_Wash_G_95", "Pad_Wash_G_95");
    ASSERT_GE (
        secondsUntil ([&] { return contentOf (shared).find ("Pad_Wash_G_95") != std::string::npos; }, "in the library"),
        0.0);
    EXPECT_EQ (LibraryScanner::getPackFoldersRead() - readBefore, 1);
}

// Watches set on a library whose folder changed between its load and the watches: the
// comparison with the library in use finds the change without any event.
TEST (LibraryWatcher, FindsAChangeMadeBeforeTheWatchesWereInPlace)
{
    LibraryFixture library;
    writePacks (library);
    auto prints = LibraryChangeCheck::packPrints (library.rootPath());
    ASSERT_TRUE (prints.has_value());
    const auto before = std::make_shared<const LibraryChangeCheck::PackPrints> (std::move (*prints));
    library.pack ("Basalt_C_90_2_1").clipInFolder ("Perc_Shaker_90", "Perc_Shaker_90");

    std::mutex lock;
    std::set<std::string> named;
    LibraryWatcher watcher (
        library.rootPath(),
        [&] { return before; },
        [&] (const std::set<std::string>& packs, const std::atomic<bool>&)
        {
            const std::lock_guard<std::mutex> guard (lock);
            named.insert (packs.begin(), packs.end());
        });
    ASSERT_GE (secondsUntil (
                   [&]
                   {
                       const std::lock_guard<std::mutex> guard (lock);
                       return ! named.empty();
                   },
                   "named"),
               0.0);
    const std::lock_guard<std::mutex> guard (lock);
    EXPECT_EQ (named, (std::set<std::string> { "Basalt_C_90_2_1" }));
}

// The watches cover a pack's own folder and its cover, clip and render folders, not each clip's
// folder (at 5,000 packs of 40 clips that was 170,000 watches, near the system's limit); a change
// inside one clip's folder alone is found by the sweep, which reads only that pack.
TEST (LibraryWatcher, WatchesPackLevelFoldersAndSweepsForAChangeInsideAClipsFolder)
{
    LibraryFixture library;
    writePacks (library);
    const auto root = library.rootPath();
    auto prints = LibraryChangeCheck::packPrints (root);
    ASSERT_TRUE (prints.has_value());
    const auto inUse = std::make_shared<const LibraryChangeCheck::PackPrints> (std::move (*prints));

    std::size_t packLevel = 1, covered = 0; // the root, then each pack's folders of those four
    for (const auto& [name, print] : *inUse)
    {
        const auto pack = library.root().getChildFile (juce::String (name));
        packLevel += 1;
        for (const char* suffix : { "_Cover", "_alc", "_Render" })
            packLevel += pack.getChildFile (juce::String (name) + suffix).isDirectory() ? 1u : 0u;
        covered += (std::size_t) print.folders;
    }

    std::mutex lock;
    std::set<std::string> named;
    LibraryWatcher::Options options;
    options.sweepEvery = std::chrono::milliseconds (500);
    LibraryWatcher watcher (
        root,
        [&] { return inUse; },
        [&] (const std::set<std::string>& packs, const std::atomic<bool>&)
        {
            const std::lock_guard<std::mutex> guard (lock);
            named.insert (packs.begin(), packs.end());
        },
        options);
    ASSERT_GE (secondsUntil ([&] { return watcher.isWatching(); }, "watching"), 0.0);
    EXPECT_FALSE (watcher.isCheckingAtIntervals());
    EXPECT_EQ (watcher.getWatchedFolders(), packLevel);
    std::cout << "  watched folders: " << watcher.getWatchedFolders()
              << ", folders the change check covers: " << covered << "\n";
    EXPECT_LT (watcher.getWatchedFolders(), covered);

    const auto comparisonsBefore = watcher.getComparisons();
    const auto clipFolder = library.root().getChildFile ("Amber_Am_120_1_0/Amber_Am_120_1_0_alc/Drums_Kick_120");
    const auto clips = clipFolder.findChildFiles (juce::File::findFiles, false, "*.alc");
    ASSERT_EQ (clips.size(), 1);
    ASSERT_TRUE (clips[0].moveFileTo (clipFolder.getChildFile ("Drums_Kick_Hard_120.alc")));
    ASSERT_GE (secondsUntil (
                   [&]
                   {
                       const std::lock_guard<std::mutex> guard (lock);
                       return ! named.empty();
                   },
                   "named by the sweep"),
               0.0);
    EXPECT_GT (watcher.getComparisons(), comparisonsBefore);
    const std::lock_guard<std::mutex> guard (lock);
    EXPECT_EQ (named, (std::set<std::string> { "Amber_Am_120_1_0" }));
}

// The splice of the compact lines, straight: from and to a folder with no pack (whose text has
// no pack lines), and between packs, it gives the scan's texts and the JSON's length.
TEST (LibraryWatcher, APatchFromOrToNoPacksGivesWhatAScanGives)
{
    const struct
    {
        const char* name;
        std::vector<const char*> before;
        std::function<void (const LibraryFixture&)> change;
        const char* folder;
    } cases[] = {
        { "the first pack added",
          {},
          [] (const LibraryFixture& l) { l.pack ("Amber_Am_120_1_0").looseClip ("Pad_Am_120"); },
          "Amber_Am_120_1_0" },
        { "the last pack deleted",
          { "Amber_Am_120_1_0" },
          [] (const LibraryFixture& l)
          { ASSERT_TRUE (l.root().getChildFile ("Amber_Am_120_1_0").deleteRecursively()); },
          "Amber_Am_120_1_0" },
        { "a pack added before the first by name",
          { "Cinder_F#m_128_1_0", "Dune_Dm_100_1_0" },
          [] (const LibraryFixture& l)
          { l.pack ("Amber_Am_120_1_0").clipInFolder ("Keys_Am_120", "Keys_Am_120", true); },
          "Amber_Am_120_1_0" },
        { "the last pack by name changed",
          { "Cinder_F#m_128_1_0", "Dune_Dm_100_1_0" },
          [] (const LibraryFixture& l) { l.pack ("Dune_Dm_100_1_0").render ("Drums_Kick_120_100.ogg"); },
          "Dune_Dm_100_1_0" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LibraryFixture library;
        ASSERT_TRUE (library.root().createDirectory());
        for (const char* id : c.before)
            library.pack (id).clipInFolder ("Drums_Kick_120", "Drums_Kick_120").looseClip ("Bass_Sub_Am_120");
        const auto root = library.rootPath();
        const auto base = SharedLibrary::scan (root);
        ASSERT_NE (base, nullptr);
        c.change (library);

        const auto patched = LibraryPatch::apply (base, root, { c.folder });
        ASSERT_NE (patched, nullptr);
        const auto scanned = LibraryScanner().scan (root);
        const auto json = LibraryScanner::toJson (scanned);
        EXPECT_EQ (patched->libraryJson(), json);
        EXPECT_EQ (patched->jsonSize, json.size());
        EXPECT_EQ (*patched->packsJson, LibraryJsonWriter::writePacks (scanned));
        EXPECT_EQ (patched->packCount, (std::int64_t) scanned.packs.size());
        EXPECT_EQ (patched->fingerprint, LibraryChangeCheck::fingerprint (root));
    }
}
