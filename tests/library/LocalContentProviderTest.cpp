/*
 * Tests a provider that scans a library folder on the first request, keeps the resulting JSON,
 * serves cover and audio files by path, and rescans on a thread of its own. The tests build a real
 * folder, ask the provider, and compare the answer with a fresh LibraryScanner run over the same
 * folder. Log checks take the log's size before a step and read only the messages written after
 * it. A rescan is started by startRescan or rescanIfChanged, and its result replaces the kept
 * library only when takeFinishedRescan is called on the test's thread, so waits pump messages and
 * call it until it returns true.
 */
#include "library/LocalContentProvider.h"
#include "library/LibraryJsonWriter.h"
#include "library/LibraryFixture.h"
#include "library/LibraryScanner.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvelo;
using tarvelo::test::LibraryFixture;
using tarvelo::test::messagesSince;

namespace
{
std::string str (const juce::String& s) { return s.toStdString(); }
} // namespace

TEST (LocalContentProvider, ScansOnceOnFirstRequestAndKeepsTheJson)
{
    // The root ends up with three folders (the pack, Loops_128 and .git) and two files, which are
    // the dirs=3 files=2 expected in the log: hidden entries are counted too.
    LibraryFixture fixture;
    fixture.pack ("Dust_95_2_0").looseClip ("Pad_Wide_95").render ("Pad_Wide_95_120.ogg");
    fixture.folderAt ("Loops_128");
    fixture.folderAt (".git");
    fixture.file ("readme.txt");
    fixture.file (".DS_Store");

    const auto root = fixture.rootPath();
    // The offset has to be taken before the constructor runs, or lines logged by it would be
    // missed by the check for an empty log.
    auto before = test::logFileSize();
    LocalContentProvider provider (root);
    EXPECT_EQ (provider.getRootPath(), root);
    EXPECT_TRUE (messagesSince (before).empty()); // construction reads and logs nothing

    before = test::logFileSize();
    const auto json = provider.getLibraryJson();
    const auto messages = messagesSince (before);

    // Scanned after the messages were collected, so nothing this second scan may log can get among
    // the lines compared below.
    const auto expectedJson = LibraryScanner::toJson (LibraryScanner().scan (root));
    EXPECT_EQ (json, expectedJson);

    std::vector<std::string> packLines;
    // The order in which a folder lists its children depends on the file system, so the expected
    // pack lines are built from the same kind of listing instead of a fixed order. The .git folder
    // matches neither branch: it is counted among the folders but gets no line of its own.
    for (auto& folder : fixture.root().findChildFiles (juce::File::findDirectories, false))
    {
        if (folder.getFileName() == "Loops_128")
            packLines.push_back ("SCAN_PACK_SKIP folder=Loops_128 reason=invalid_name");
        else if (folder.getFileName() == "Dust_95_2_0")
            packLines.push_back ("SCAN_PACK_OK name=Dust elements=1");
    }
    // The whole list is compared, so an extra, missing or reordered line fails.
    EXPECT_EQ (messages,
               (std::vector<std::string> { "SCAN_START rootPath=" + root,
                                           "SCAN_ROOT_EXISTS=YES",
                                           "SCAN_ROOT_CONTENTS dirs=3 files=2",
                                           "SCAN_CLIP_FORMAT=_alc",
                                           packLines.at (0),
                                           packLines.at (1),
                                           "SCAN_TOTAL_PACKS=1",
                                           "SCAN_COMPLETE packs=1 jsonSize=" + std::to_string (json.size()) }));

    // Later requests are answered from the kept copy, without a new scan.
    fixture.pack ("Later_Am_120_1_0");
    before = test::logFileSize();
    // The pack added just above would show in the JSON, and a scan would show in the log, if the
    // folder were read again.
    EXPECT_EQ (provider.getLibraryJson(), json);
    EXPECT_TRUE (messagesSince (before).empty());
    EXPECT_EQ (provider.getRootPath(), root);
}

TEST (LocalContentProvider, MissingRootIsScannedOnceAsAnEmptyLibrary)
{
    LibraryFixture fixture;
    const auto root = fixture.rootPath() + "/Missing";
    LocalContentProvider provider (root);

    const auto before = test::logFileSize();
    const auto json = provider.getLibraryJson();

    // An empty library still carries the path that was asked for, so the expected one needs
    // rootPath set before it is written as JSON.
    Library empty;
    empty.rootPath = root;
    EXPECT_EQ (json, LibraryScanner::toJson (empty));
    // Without a root there is neither a SCAN_ROOT_CONTENTS nor a SCAN_TOTAL_PACKS line, yet the
    // scan still ends with SCAN_COMPLETE.
    EXPECT_EQ (messagesSince (before),
               (std::vector<std::string> { "SCAN_START rootPath=" + root,
                                           "SCAN_ROOT_EXISTS=NO",
                                           "SCAN_CLIP_FORMAT=_alc",
                                           "SCAN_DIR_NOT_FOUND path=" + root,
                                           "SCAN_COMPLETE packs=0 jsonSize=" + std::to_string (json.size()) }));

    fixture.pack ("Dust_95_2_0");
    juce::File (root).createDirectory();
    EXPECT_EQ (provider.getLibraryJson(), json);
}

TEST (LocalContentProvider, ServesFilesInsideTheLibraryWithTheirMimeType)
{
    LibraryFixture fixture;
    const auto cover = fixture.file ("Dust_95_2_0/Dust_95_2_0_Cover/front.png", "PNGDATA");
    const auto empty = fixture.file ("Dust_95_2_0/Dust_95_2_0_Cover/empty.jpg");
    const auto render = fixture.file ("Dust_95_2_0/Dust_95_2_0_Render/Pad_120.OGG", "OggS");
    const auto wav = fixture.file ("Dust_95_2_0/Dust_95_2_0_Render/Pad_120.wav", "RIFF");

    LocalContentProvider provider (fixture.rootPath());

    const auto png = provider.getCoverData (str (cover.getFullPathName()));
    ASSERT_TRUE (png.has_value());
    EXPECT_EQ (png->mimeType, "image/png");
    // The data is raw bytes with no terminator, so the string is built from pointer and size.
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (png->data.data()), png->data.size()), "PNGDATA");

    // An empty file is still served: the optional holds a value with no bytes, which callers must
    // keep apart from no value, the answer for a refused path.
    const auto jpg = provider.getCoverData (str (empty.getFullPathName()));
    ASSERT_TRUE (jpg.has_value());
    EXPECT_TRUE (jpg->data.empty());
    EXPECT_EQ (jpg->mimeType, "image/jpeg");

    const auto ogg = provider.getAudioFileData (str (render.getFullPathName()));
    ASSERT_TRUE (ogg.has_value());
    EXPECT_EQ (ogg->mimeType, "audio/ogg");
    EXPECT_EQ (ogg->data.size(), 4u);

    // The type does not decide whether a file is served: a .wav is handed out with the fallback
    // type.
    EXPECT_EQ (provider.getAudioFileData (str (wav.getFullPathName()))->mimeType, "application/octet-stream");
}

// A path is served only if it is spelled inside the root, has no ".." in it and leads to an
// existing regular file. Each rejected path below breaks at least one of these rules.
TEST (LocalContentProvider, AnyPathThatIsNotARegularFileInsideTheLibraryGetsNothing)
{
    // The library lives at "<temp>/Library"; the neighbours share its name as a prefix.
    LibraryFixture fixture;
    const auto root = fixture.rootPath();
    const auto& temp = fixture.folder();

    fixture.file ("Pack/cover.png", "inside");
    fixture.folderAt ("Pack/Folder.png");
    // A bare starts-with test on the root would let Library2/cover.png and Library.png through, so
    // the match has to include the separator after the root.
    temp.makeFile ("Library2/cover.png", "outside");
    temp.makeFile ("Library.png", "outside");
    temp.makeFile ("secret.png", "outside");
    ASSERT_TRUE ((temp / "Library2").createSymbolicLink (fixture.root().getChildFile ("Pack/Escape"), false));
    ASSERT_TRUE ((temp / "Library2").createSymbolicLink (fixture.root().getChildFile ("Pack/EscapeLink"), false));
    // createSymbolicLink is called on the target and given the link to create, so this link lies
    // outside the library and points to a file inside it.
    ASSERT_TRUE (fixture.root().getChildFile ("Pack/cover.png").createSymbolicLink (temp / "outsideLink.png", false));
    // Opening a named pipe for reading blocks until something writes to it, so the provider has to
    // tell it from a regular file before opening it, or this test would hang.
    ASSERT_EQ (mkfifo ((root + "/Pack/pipe.ogg").c_str(), 0600), 0);

    LocalContentProvider provider (root);
    // Shows that this provider does serve a real file, so the refusals below cannot come from one
    // that serves nothing.
    ASSERT_TRUE (provider.getCoverData (root + "/Pack/cover.png").has_value());

    // The last entry is given its length because a literal would end at the NUL: "/Pack/cover.png"
    // is 15 bytes, the NUL and the x make 17. Cut at the NUL, the path would name the real cover
    // and be served, so the bytes after it must count.
    const std::string rejected[] = {
        "",
        root,
        root + "/",
        root + "/Pack",
        root + "/Pack/Folder.png",
        root + "/Pack/missing.png",
        root + "/Pack/pipe.ogg",
        root + "/../Library2/cover.png",
        root + "/Pack/../../secret.png",
        root + "/Pack/../cover.png/..",
        root + "/Pack/../Pack/cover.png", // ".." is refused even when it stays inside
        root + "/Pack/EscapeLink", // a linked folder is no file
        root + "2/cover.png",
        root + ".png",
        str ((temp / "outsideLink.png").getFullPathName()), // outside, even though it leads inside
        str ((temp / "secret.png").getFullPathName()),
        "Library/Pack/cover.png",
        "Pack/cover.png",
        "~/Pack/cover.png",
        "/etc/passwd",
        root + std::string ("/Pack/cover.png\0x", 17),
    };

    for (const auto& path : rejected)
    {
        // Both calls get every path, so neither can be laxer than the other.
        EXPECT_FALSE (provider.getCoverData (path).has_value()) << path;
        EXPECT_FALSE (provider.getAudioFileData (path).has_value()) << path;
    }
}

// Inside is judged by the path as spelled against the root as given, not by where links lead. With
// the link as root, the file is served under the link's name and refused under the real folder's
// name, though both reach the same bytes.
TEST (LocalContentProvider, ALibraryReachedThroughALinkServesItsOwnFiles)
{
    LibraryFixture fixture;
    fixture.file ("Pack/cover.jpg", "x");
    const auto link = fixture.folder() / "LinkedLibrary";
    ASSERT_TRUE (fixture.root().createSymbolicLink (link, false));

    LocalContentProvider provider (str (link.getFullPathName()));
    EXPECT_TRUE (provider.getCoverData (str (link.getFullPathName()) + "/Pack/cover.jpg").has_value());
    EXPECT_FALSE (provider.getCoverData (fixture.rootPath() + "/Pack/cover.jpg").has_value()); // not spelled inside
}

// Users keep packs elsewhere (another disk, a download folder) and link them
// into the library; the scanner lists them, so every path it lists is served.
TEST (LocalContentProvider, EveryFileTheScanListsInALinkedPackIsServed)
{
    LibraryFixture fixture;
    const auto elsewhere = fixture.folder() / "Elsewhere";
    fixture.pack ("Dust_95_2_0").cover ("cover.png").looseClip ("Pad_Wide_95").render ("Pad_Wide_95_120.ogg");
    ASSERT_TRUE (elsewhere.createDirectory());
    // The pack is moved out and a link put in its place, so its files really lie outside the root
    // while the scan lists them under it.
    ASSERT_TRUE (fixture.root().getChildFile ("Dust_95_2_0").moveFileTo (elsewhere.getChildFile ("Dust_95_2_0")));
    ASSERT_TRUE (elsewhere.getChildFile ("Dust_95_2_0").createSymbolicLink (fixture.root().getChildFile ("Dust_95_2_0"), false));
    // A linked cover file inside an ordinary pack, too.
    fixture.pack ("Tape_80_1_0").clipFolder();
    fixture.folderAt ("Tape_80_1_0/Tape_80_1_0_Cover");
    fixture.folder().makeFile ("Elsewhere/tape.png", "PNG");
    ASSERT_TRUE (elsewhere.getChildFile ("tape.png")
                     .createSymbolicLink (fixture.root().getChildFile ("Tape_80_1_0/Tape_80_1_0_Cover/tape.png"), false));

    LocalContentProvider provider (fixture.rootPath());
    const auto json = juce::JSON::parse (juce::String (provider.getLibraryJson()));
    std::vector<std::string> listed;
    for (const auto& pack : *json["packs"].getArray())
    {
        // A pack without a cover has an empty coverPath, which is no file to ask for.
        if (pack["coverPath"].toString().isNotEmpty())
            listed.push_back (pack["coverPath"].toString().toStdString());
        for (const auto& element : *pack["elements"].getArray())
            for (const auto& render : element["renders"].getDynamicObject()->getProperties())
                listed.push_back (render.value.toString().toStdString());
    }
    // The three are the linked pack's cover, its one render and the linked cover of Tape_80_1_0.
    // The count also keeps the loop below from passing on an empty list.
    ASSERT_EQ (listed.size(), 3u) << provider.getLibraryJson();

    for (const auto& path : listed)
    {
        // Neither call minds what kind of file it is given: a render is served as cover data and a
        // cover as audio data.
        EXPECT_TRUE (provider.getCoverData (path).has_value()) << path;
        EXPECT_TRUE (provider.getAudioFileData (path).has_value()) << path;
    }
}

// A cover or render is read whole on the message thread: past the cap it is
// not served, with a line that says why.
TEST (LocalContentProvider, FilesAboveTheServedSizeGetNothingAndALogLine)
{
    LibraryFixture fixture;
    const auto atCap = fixture.file ("Pack/Pack_Cover/at-cap.png");
    const auto aboveCap = fixture.file ("Pack/Pack_Cover/above-cap.png");
    // truncate grows the empty files to the wanted size without their content being written. One
    // is exactly at the cap and the other a single byte past it, which pins the cap as inclusive.
    ASSERT_EQ (truncate (atCap.getFullPathName().toRawUTF8(), LocalContentProvider::kMaxServedFileBytes), 0);
    ASSERT_EQ (truncate (aboveCap.getFullPathName().toRawUTF8(), LocalContentProvider::kMaxServedFileBytes + 1), 0);

    LocalContentProvider provider (fixture.rootPath());
    const auto offset = test::logFileSize();
    const auto served = provider.getCoverData (str (atCap.getFullPathName()));
    ASSERT_TRUE (served.has_value());
    EXPECT_EQ ((juce::int64) served->data.size(), LocalContentProvider::kMaxServedFileBytes);

    EXPECT_FALSE (provider.getCoverData (str (aboveCap.getFullPathName())).has_value());
    // The numbers are written out: 33554432 is 32 * 1024 * 1024, and the file is one byte more. A
    // change of kMaxServedFileBytes has to be made in this text too.
    EXPECT_THAT (messagesSince (offset),
                 testing::Contains ("[CONTENT] file too large, not served: " + str (aboveCap.getFullPathName())
                                    + " (33554433 bytes, limit 33554432)"));
}

TEST (LocalContentProvider, LoadFileDataReadsWholeFilesOnly)
{
    test::TempFolder temp;
    const auto file = temp.makeFile ("a.JSON", "{}");
    // Static and without a root: it loads any regular file it is given, so the check that a path
    // lies inside the library has to happen before it is called.
    const auto loaded = LocalContentProvider::loadFileData (file);
    ASSERT_TRUE (loaded.has_value());
    EXPECT_EQ (loaded->data.size(), 2u);
    EXPECT_EQ (loaded->mimeType, "application/json");

    EXPECT_FALSE (LocalContentProvider::loadFileData (temp.get()).has_value());
    EXPECT_FALSE (LocalContentProvider::loadFileData (temp / "missing.png").has_value());
}

TEST (LocalContentProvider, MimeTypesByExtensionIgnoringCase)
{
    // Types not in the provider's list, a path without an extension and an empty path all fall
    // back to application/octet-stream. The extension is matched whole: .woff2 is not taken for
    // .woff, nor .htm for .html.
    const std::pair<const char*, const char*> cases[] = {
        { "/ui/index.html", "text/html" },
        { "/ui/a.CSS", "text/css" },
        { "/ui/a.js", "application/javascript" },
        { "/ui/a.json", "application/json" },
        { "/a.svg", "image/svg+xml" },
        { "/a.png", "image/png" },
        { "/a.jpg", "image/jpeg" },
        { "/a.JPEG", "image/jpeg" },
        { "/a.gif", "image/gif" },
        { "/a.woff", "font/woff" },
        { "/a.woff2", "font/woff2" },
        { "/a.ttf", "font/ttf" },
        { "/a.ico", "image/x-icon" },
        { "/a.webp", "image/webp" },
        { "/a.mp4", "video/mp4" },
        { "/a.OGG", "audio/ogg" },
        { "/a.mp3", "audio/mpeg" },
        { "/a.wav", "application/octet-stream" },
        { "/a.htm", "application/octet-stream" },
        { "/noextension", "application/octet-stream" },
        { "", "application/octet-stream" },
    };
    for (const auto& [path, mime] : cases)
        EXPECT_EQ (getMimeType (path), mime) << path;
}

TEST (LocalContentProvider, SeesPacksAddedRemovedOrRenamedSinceItsScan)
{
    LibraryFixture fixture;
    fixture.pack ("Dust_95_2_0").looseClip ("Pad_Wide_95");
    fixture.pack ("Night Drive_Am_124_1_2").looseClip ("Bass_Sub_Am_124");

    struct Case
    {
        const char* what;
        std::function<void()> change;
    };
    // The cases share one folder and run in this order, each on what the one before left: the pack
    // removed is the one renamed just before, Dust_95_2_1. The last adds a file inside a pack and
    // leaves the root's own listing as it was, so the check has to look into the packs.
    const Case cases[] = {
        { "nothing", [] {} },
        { "a pack added", [&] { fixture.pack ("Harbour Lights_Extra_Fsm_140_1_0"); } },
        { "a pack renamed",
          [&]
          { fixture.root().getChildFile ("Dust_95_2_0").moveFileTo (fixture.root().getChildFile ("Dust_95_2_1")); } },
        { "a pack removed", [&] { fixture.root().getChildFile ("Dust_95_2_1").deleteRecursively(); } },
        { "a file added to a pack", [&] { fixture.file ("Night Drive_Am_124_1_2/_Genre_House.txt"); } },
    };

    LocalContentProvider provider (fixture.rootPath());
    EXPECT_FALSE (provider.hasChangedSinceScan()) << "nothing to compare before the first scan";
    (void) provider.getLibraryJson();
    for (const auto& c : cases)
    {
        c.change();
        // Only the case named "nothing" expects no change, so its name is part of the test.
        EXPECT_EQ (provider.hasChangedSinceScan(), std::string (c.what) != "nothing") << c.what;

        // The rescan runs on the provider's thread and is installed on this one.
        provider.startRescan();
        // startRescan scans without checking for changes first, so even the "nothing" case gets a
        // finished rescan to take.
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return provider.takeFinishedRescan(); }, 60000)) << c.what;
        // The check now compares with the scan just installed, so the change no longer counts.
        EXPECT_FALSE (provider.hasChangedSinceScan()) << c.what;
        const auto scanned = LibraryScanner().scan (fixture.rootPath());
        EXPECT_EQ (provider.getLibraryJson(), LibraryScanner::toJson (scanned)) << c.what;
        // What the page is handed: the new library, never a copy made of the one before.
        const auto bytes = provider.takeLibraryJsonBytes();
        EXPECT_EQ (std::string (reinterpret_cast<const char*> (bytes.data()), bytes.size()), provider.getLibraryJson())
            << c.what;
        EXPECT_EQ (provider.getLibraryPacksJson(), LibraryJsonWriter::writePacks (scanned)) << c.what;
    }
}

// The check a window makes when it opens runs on the provider's thread, as the rescan it may
// lead to (run under ThreadSanitizer too).
TEST (LocalContentProvider, ChecksForChangesOnItsOwnThreadAndRescansOnlyWhenTheFolderChanged)
{
    LibraryFixture fixture;
    fixture.pack ("Dust_95_2_0").looseClip ("Pad_Wide_95").render ("Pad_Wide_95_120.ogg");
    LocalContentProvider provider (fixture.rootPath());
    // Used after rescanIfChanged as well, so it relies on isRescanning staying true while the
    // folder is only being checked.
    const auto settle = [&] { return test::pumpMessagesUntil ([&] { return ! provider.isRescanning(); }, 60000); };
    const auto changedLines = [] (juce::int64 since)
    {
        int n = 0;
        for (const auto& m : messagesSince (since))
            n += m.find ("[LIBRARY] the library folder changed since the last scan") != std::string::npos ? 1 : 0;
        return n;
    };

    provider.rescanIfChanged();
    EXPECT_FALSE (provider.isRescanning()) << "nothing to compare before the first scan";

    (void) provider.getLibraryJson();
    auto before = test::logFileSize();
    provider.rescanIfChanged();
    // The second request must neither start a scan nor log a change.
    provider.rescanIfChanged(); // asked again while the first check runs
    ASSERT_TRUE (settle());
    EXPECT_FALSE (provider.takeFinishedRescan()) << "an unchanged folder is not scanned again";
    EXPECT_EQ (changedLines (before), 0);

    fixture.pack ("Night Drive_Am_124_1_2");
    before = test::logFileSize();
    provider.rescanIfChanged();
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return provider.takeFinishedRescan(); }, 60000));
    EXPECT_NE (provider.getLibraryJson().find ("Night Drive_Am_124_1_2"), std::string::npos);
    // Waits until nothing runs any more before counting, so a second check or rescan could not log
    // its line after the count.
    ASSERT_TRUE (settle());
    EXPECT_EQ (changedLines (before), 1);
}

// Rescans asked for while one runs, a destructor while one runs: run under ThreadSanitizer by
// scripts/sanitize.sh thread.
TEST (LocalContentProvider, RescansAskedForWhileOneRunsAreRunAfterIt)
{
    LibraryFixture fixture;
    // Twenty packs give the scan some work, so the second request is likely to come while the
    // first runs. The result checked holds either way.
    for (int i = 0; i < 20; ++i)
        fixture.pack ("Pack " + juce::String (i) + "_1_0").looseClip ("Pad_Wide_95").render ("Pad_Wide_95_120.ogg");

    {
        LocalContentProvider provider (fixture.rootPath());
        (void) provider.getLibraryJson();
        provider.startRescan();
        fixture.pack ("Dust_95_2_0");
        provider.startRescan(); // runs after the first, so it sees the new pack
        // Stopping at the first true from takeFinishedRescan could leave the first rescan's
        // library in place, which may lack the new pack. So each turn takes whatever has finished,
        // and the wait ends only when no rescan is left.
        ASSERT_TRUE (test::pumpMessagesUntil (
            [&]
            {
                (void) provider.takeFinishedRescan();
                return ! provider.isRescanning();
            },
            60000));
        EXPECT_NE (provider.getLibraryJson().find ("Dust_95_2_0"), std::string::npos);

        // Copies handed out while the next is made on another thread, across a rescan.
        provider.startRescan();
        // Runs at least 20 rounds and goes on until the rescan has ended, so copies are taken both
        // before and after the new library is installed. In each round the copy has to match the
        // library in place at that moment.
        for (int i = 0; i < 20 || provider.isRescanning(); ++i)
        {
            (void) provider.takeFinishedRescan();
            const auto bytes = provider.takeLibraryJsonBytes();
            ASSERT_EQ (std::string (reinterpret_cast<const char*> (bytes.data()), bytes.size()),
                       provider.getLibraryJson());
            // Turns a rescan that never ends into a failure instead of an endless loop.
            ASSERT_LT (i, 100000) << "the rescan never ended";
        }
    }

    // No JSON was asked for here, so the rescan starts without an earlier scan. Being declared
    // after the fixture, the provider is destroyed first, and the fixture is still there while the
    // destructor waits.
    LocalContentProvider closing (fixture.rootPath());
    closing.startRescan(); // destroyed while it runs: the destructor waits for it
}
