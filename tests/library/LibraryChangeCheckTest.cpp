/*
 * Checks that LibraryChangeCheck::fingerprint changes when the scanned library changes and stays
 * the same when it does not. A table of edits is applied to fresh trees, with the scanner's JSON
 * taken beside the fingerprint as proof of whether an edit matters. A generated library of 260
 * packs then checks the folder count, repeatability and thread number. Finally two
 * LocalContentProviders run one after the other on one cache folder: the first has to write its
 * index file before the tree is edited, so that the second has something outdated to notice.
 */
#include "library/LibraryChangeCheck.h"
#include "library/LibraryFixture.h"
#include "library/LibraryIndexFile.h"
#include "library/LibraryScanner.h"
#include "library/LocalContentProvider.h"

#include <BenchmarkLibrary.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

using namespace tarvelo;
using tarvelo::test::LibraryFixture;

namespace
{
// Two packs with a clip in a folder of its own, loose clips, renders, a cover and metadata.
void writeTwoPacks (const LibraryFixture& fixture)
{
    // The cases below address these entries by name, so a rename here has to be followed there.
    // Renders are named after their clip plus a tempo: "Pad_Wide_95" and 120 give
    // "Pad_Wide_95_120.ogg".
    fixture.pack ("Dust_95_2_0")
        .metadata ("_Author_Mira.txt")
        .cover ("cover.jpg")
        .clipInFolder ("Pad", "Pad_Wide_95")
        .looseClip ("Bass_Sub_95")
        .render ("Pad_Wide_95_120.ogg")
        .render ("Bass_Sub_95_120.ogg")
        .render ("Bass_Sub_95_133.ogg");
    // The text file makes the cover folder exist from the start, so the case that adds a cover
    // changes only that folder's contents and not the pack's own list of folders.
    fixture.pack ("Night Drive_Am_124_1_2")
        .cover ("readme.txt") // no image yet
        .looseClip ("Keys_Am_124")
        .render ("Keys_Am_124_120.ogg");
}
} // namespace

TEST (LibraryChangeCheck, SeesAChangeInEveryFolderTheScannerReads)
{
    struct Case
    {
        const char* what;
        // The fixture can be const because the edits happen on disk; its file and folder calls are
        // const members.
        std::function<void (const LibraryFixture&)> change;
        bool changesTheLibrary; // and so must change the fingerprint
    };
    // Each entry gives one edit and whether the scanner's JSON must differ after it. The false
    // entries matter as much as the true ones: they catch a fingerprint that reacts to too much.
    const Case cases[] = {
        { "nothing", [] (const LibraryFixture&) {}, false },
        { "a pack added", [] (const LibraryFixture& f) { f.pack ("Harbour Lights_Extra_Fsm_140_1_0"); }, true },
        { "a pack removed",
          [] (const LibraryFixture& f) { f.root().getChildFile ("Night Drive_Am_124_1_2").deleteRecursively(); },
          true },
        { "a metadata file added", [] (const LibraryFixture& f) { f.file ("Dust_95_2_0/_Genre_House.txt"); }, true },
        { "a cover added",
          [] (const LibraryFixture& f) { f.file ("Night Drive_Am_124_1_2/Night Drive_Am_124_1_2_Cover/front.png"); },
          true },
        { "a clip folder added",
          [] (const LibraryFixture& f) { f.pack ("Dust_95_2_0").clipInFolder ("Lead", "Lead_95"); },
          true },
        { "a clip file renamed inside its folder",
          [] (const LibraryFixture& f)
          {
              // A rename leaves the number of entries as it was, so a fingerprint made of counts
              // alone would miss it. ASSERT_TRUE returns only from this lambda; the loop still
              // goes on to compare the fingerprints.
              const auto pad = f.root().getChildFile ("Dust_95_2_0/Dust_95_2_0_alc/Pad");
              ASSERT_TRUE (pad.getChildFile ("Pad_Wide_95.alc").moveFileTo (pad.getChildFile ("Pad_Warm_95.alc")));
          },
          true },
        { "a Samples folder added beside a clip",
          [] (const LibraryFixture& f) { f.folderAt ("Dust_95_2_0/Dust_95_2_0_alc/Pad/Samples"); },
          true },
        { "a loose clip added", [] (const LibraryFixture& f) { f.pack ("Dust_95_2_0").looseClip ("Hat_95"); }, true },
        { "a render added",
          [] (const LibraryFixture& f) { f.pack ("Dust_95_2_0").render ("Pad_Wide_95_133.ogg"); },
          true },
        { "a render removed",
          [] (const LibraryFixture& f)
          { ASSERT_TRUE (f.root().getChildFile ("Dust_95_2_0/Dust_95_2_0_Render/Bass_Sub_95_133.ogg").deleteFile()); },
          true },
        // What the scanner does not read: the library stays the same.
        { "a render rewritten in place",
          [] (const LibraryFixture& f)
          {
              // Opened and written where it is (no temporary file beside it).
              const auto render = f.root().getChildFile ("Dust_95_2_0/Dust_95_2_0_Render/Bass_Sub_95_120.ogg");
              // Truncating in place changes the file's data but adds and removes no name, so the
              // folder's own modification time stays. Writing a temporary file and renaming it
              // would touch the folder and turn this into another case.
              std::ofstream (render.getFullPathName().toStdString(), std::ios::trunc) << "new bytes";
          },
          false },
        { "a plain file in the root", [] (const LibraryFixture& f) { f.file ("notes.txt"); }, false },
        { "a hidden folder in the root", [] (const LibraryFixture& f) { f.folderAt (".Trashes"); }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new tree for each case keeps one edit from showing up in the next comparison.
        LibraryFixture fixture;
        writeTwoPacks (fixture);
        const auto before = LibraryChangeCheck::fingerprint (fixture.rootPath());
        const auto libraryBefore = LibraryScanner::toJson (LibraryScanner().scan (fixture.rootPath()));
        // An empty string is what a missing root gives, and two empty strings would pass as
        // "unchanged".
        ASSERT_FALSE (before.empty());

        c.change (fixture);

        const auto after = LibraryChangeCheck::fingerprint (fixture.rootPath());
        const auto libraryAfter = LibraryScanner::toJson (LibraryScanner().scan (fixture.rootPath()));
        // Tests the table before the fingerprint: if the scanner's own output disagrees with the
        // flag, the case is described wrongly and the next check says little.
        EXPECT_EQ (libraryAfter != libraryBefore, c.changesTheLibrary) << "the case itself";
        EXPECT_EQ (after != before, c.changesTheLibrary) << before << " / " << after;
    }

    // A folder that does not exist gives the empty string.
    EXPECT_EQ (LibraryChangeCheck::fingerprint ("/no/such/folder"), "");
}

TEST (LibraryChangeCheck, ALibraryCheckedByThreadsCountsEachFolderOnce)
{
    // Over the threads' threshold, so that several share the packs when the machine has cores.
    test::TempFolder temp;
    const auto root = (temp / "Library").getFullPathName().toStdString();
    bench::BenchmarkLibrary library;
    library.numPacks = 260;
    // Two clip folders, plus the pack, cover, clip and render folders, make 6 for each pack, so
    // the fingerprint has to start with "folders=1560 ".
    library.clipsInFolders = 2;
    library.looseClips = 0;
    ASSERT_GT (library.writeTo (root), 0u);

    const auto first = LibraryChangeCheck::fingerprint (root);
    // With an untouched tree the text must be identical, however the threads happened to share and
    // finish the packs.
    EXPECT_EQ (LibraryChangeCheck::fingerprint (root), first);
    // Every pack counts its folder, cover, clip, render and two clips' folders.
    EXPECT_EQ (first.rfind ("folders=" + std::to_string (260 * 6) + " ", 0), 0u) << first;
    // The number of cores is limited to the range 1 to 4: 2 cores give 2 and 8 give 4.
    // hardware_concurrency may return 0 when the number is unknown, which becomes 1.
    EXPECT_EQ (LibraryChangeCheck::threadsFor (260), (int) std::clamp (std::thread::hardware_concurrency(), 1u, 4u));

    // One file added to one pack has to be enough to change the combined result.
    juce::File (root)
        .getChildFile (bench::BenchmarkLibrary::packId (259))
        .getChildFile (bench::BenchmarkLibrary::packId (259) + "_Render")
        .getChildFile ("added_120.ogg")
        .create();
    EXPECT_NE (LibraryChangeCheck::fingerprint (root), first);
}

// Between two sessions, a clip with its three renders is added inside an existing pack and
// one render of another clip is removed: the second session shows the new library.
TEST (LibraryChangeCheck, ASecondSessionSeesAPackUpdatedInside)
{
    LibraryFixture fixture;
    writeTwoPacks (fixture);
    const auto root = fixture.rootPath();
    // The cache lies beside the library and not in it, so writing the index adds nothing to the
    // tree being checked.
    const auto cache = (fixture.folder() / "cache").getFullPathName().toStdString();
    const auto index = LibraryIndexFile::pathFor (cache, root);
    {
        // The block ends the first session: its provider is destroyed before the tree is edited.
        LocalContentProvider first (root, cache);
        first.startLoading();
        (void) first.getLibraryJson();
        // Messages are pumped until the index file appears. Without this wait the second session
        // might find no index, and the change check would not be exercised.
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return juce::File (index).existsAsFile(); }, 60000));
    }

    // The additions and the removal all happen in folders that exist already. The root and the
    // pack folder keep the same entries, so a look at the upper levels alone would find nothing
    // new.
    fixture.pack ("Dust_95_2_0")
        .clipInFolder ("Lead", "Lead_95")
        .render ("Lead_95_120.ogg")
        .render ("Lead_95_133.ogg")
        .render ("Lead_95_145.ogg");
    ASSERT_TRUE (fixture.root().getChildFile ("Dust_95_2_0/Dust_95_2_0_Render/Bass_Sub_95_133.ogg").deleteFile());

    // Taken before the second provider exists, so that only its log lines are searched.
    const auto offset = test::logFileSize();
    LocalContentProvider second (root, cache);
    second.startLoading();
    const auto& json = second.getLibraryJson();
    // The result must equal a fresh scan. The two searches after it name the edits directly, one
    // file that must appear and one that must be gone.
    EXPECT_EQ (json, LibraryScanner::toJson (LibraryScanner().scan (root)));
    EXPECT_NE (json.find ("Lead_95_145.ogg"), std::string::npos);
    EXPECT_EQ (json.find ("Bass_Sub_95_133.ogg"), std::string::npos);
    const auto log = test::logMessagesSince (offset).joinIntoString ("\n");
    // The JSON alone would also be right if no index had been found. This line shows that the
    // first session's index was read and judged outdated.
    EXPECT_TRUE (log.contains ("changed since the index was written")) << log;
}
