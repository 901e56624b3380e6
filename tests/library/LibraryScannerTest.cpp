/*
 * Scans library trees made on disk and checks the packs and clips found, the log lines written,
 * the JSON made from the result, and the version read from an app bundle around an executable. A
 * test of the log builds its tree with LibraryFixture, notes the log's size, scans, and compares
 * what messagesSince() finds after that size, so the size has to be taken before the scan under
 * test. What depends on the file system's listing order is worked out with listed() instead of
 * being written down. The JSON tests start from Library values in memory, and the bundle tests
 * write small trees of their own.
 */
#include "library/LibraryScanner.h"
#include "library/LibraryChangeCheck.h"
#include "library/LibraryFixture.h"
#include "library/LibraryJsonWriter.h"
#include "library/Utf8.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarvelo;
using tarvelo::test::LibraryFixture;
using tarvelo::test::messagesSince;
using tarvelo::test::utf8;

namespace
{
std::string str (const juce::String& s) { return s.toStdString(); }

// Listing order is the file system's; expected log lines and "first/last listed" cases
// are derived from the same listing the scanner sees.
juce::Array<juce::File> listed (const juce::File& folder, int what, const juce::String& pattern = "*")
{
    return folder.findChildFiles (what, false, pattern, juce::File::FollowSymlinks::yes);
}

// Points into the library given, so that library must outlive the pointer; a temporary one would
// leave it dangling. Null when no pack has the id, so callers assert before they read through it.
const Pack* findPack (const Library& library, const std::string& id)
{
    for (auto& pack : library.packs)
        if (pack.id == id)
            return &pack;
    return nullptr;
}

std::vector<std::string> namesOf (const std::vector<Element>& elements)
{
    std::vector<std::string> names;
    for (auto& e : elements)
        names.push_back (e.name);
    return names;
}

// A text that does not parse fails the test here but does not stop it: the caller goes on with
// whatever var is left.
juce::var parse (const std::string& json)
{
    juce::var result;
    EXPECT_TRUE (juce::JSON::parse (juce::String::fromUTF8 (json.data(), (int) json.size()), result).wasOk());
    return result;
}

// The members in the order the text had them, which JUCE's property set keeps. Anything but an
// object gives an empty list as well, so an empty result alone does not prove an empty object.
std::vector<std::string> keysOf (const juce::var& object)
{
    std::vector<std::string> keys;
    if (auto* o = object.getDynamicObject())
        for (auto& property : o->getProperties())
            keys.push_back (str (property.name.toString()));
    return keys;
}
} // namespace

TEST (LibraryScanner, MissingRootGivesNoPacksAndTwoLogLines)
{
    LibraryFixture fixture;
    const auto missing = fixture.rootPath() + "/nowhere";

    const auto before = test::logFileSize();
    LibraryScanner scanner;
    const auto library = scanner.scan (missing);

    EXPECT_EQ (library.rootPath, missing);
    EXPECT_TRUE (library.packs.empty());
    // No total follows the missing folder: the scan's last line is the one that names it.
    EXPECT_EQ (messagesSince (before),
               (std::vector<std::string> { "SCAN_CLIP_FORMAT=_alc", "SCAN_DIR_NOT_FOUND path=" + missing }));

    const auto json = parse (LibraryScanner::toJson (library));
    EXPECT_EQ (str (json["rootPath"]), missing);
    ASSERT_TRUE (json["packs"].isArray());
    EXPECT_EQ (json["packs"].size(), 0);
}

TEST (LibraryScanner, RootGivenAsFileOrRelativePathCountsAsMissing)
{
    LibraryFixture fixture;
    const auto file = str (fixture.file ("stray.txt").getFullPathName());

    // A path to a file, a relative path and an empty one all end at the same line. Each turn uses
    // a new scanner, which logs its clip format first, so only the last message is compared.
    for (const auto& root : { file, std::string ("Library"), std::string() })
    {
        const auto before = test::logFileSize();
        const auto library = LibraryScanner().scan (root);
        EXPECT_EQ (library.rootPath, root);
        EXPECT_TRUE (library.packs.empty());
        EXPECT_EQ (messagesSince (before).back(), "SCAN_DIR_NOT_FOUND path=" + root);
    }
}

TEST (LibraryScanner, LogsItsClipFormatOncePerScanner)
{
    LibraryFixture fixture;
    LibraryScanner scanner;
    scanner.scan (fixture.rootPath());

    // Taken after the first scan, so that only what the second one writes is compared; the same
    // scanner does not name its format again.
    const auto before = test::logFileSize();
    scanner.scan (fixture.rootPath());
    EXPECT_EQ (messagesSince (before), (std::vector<std::string> { "SCAN_TOTAL_PACKS=0" }));
}

TEST (LibraryScanner, LogsOneLinePerCandidateFolderInListingOrder)
{
    LibraryFixture fixture;
    // Folders whose name starts with a dot get no line at all, not even a skip: the loop below
    // adds none for them.
    fixture.folderAt (".git");
    fixture.folderAt (".Trashes");
    fixture.folderAt ("Loops_128");
    fixture.file ("Loose_Am_120_1_0.txt"); // a file in the root is not looked at
    fixture.pack ("Dust_95_2_0"); // no clip folder
    fixture.pack ("Night Drive_Am_124_1_2").clipInFolder ("A", "Bass_Sub_Am_124").looseClip ("Pad_Wide_90");

    std::vector<std::string> expected { "SCAN_CLIP_FORMAT=_alc" };
    // The log follows the listing, so the expected lines are put together in that same order. A
    // pack without a clip folder still counts as a pack and gives two lines, the missing folder's
    // before its own.
    for (auto& folder : listed (fixture.root(), juce::File::findDirectories))
    {
        const auto name = str (folder.getFileName());
        if (name == "Loops_128")
            expected.push_back ("SCAN_PACK_SKIP folder=Loops_128 reason=invalid_name");
        else if (name == "Dust_95_2_0")
            expected.insert (
                expected.end(),
                { "SCAN_PACK_NO_CLIPS dir=Dust_95_2_0_alc pack=Dust_95_2_0", "SCAN_PACK_OK name=Dust elements=0" });
        else if (name == "Night Drive_Am_124_1_2")
            expected.push_back ("SCAN_PACK_OK name=Night Drive elements=2");
    }
    expected.push_back ("SCAN_TOTAL_PACKS=2");

    const auto before = test::logFileSize();
    const auto library = LibraryScanner().scan (fixture.rootPath());
    EXPECT_EQ (messagesSince (before), expected);

    ASSERT_EQ (library.packs.size(), 2u);
    // The packs are sorted although the log is not, so Dust comes before Night Drive whichever was
    // listed first.
    EXPECT_EQ (library.packs[0].id, "Dust_95_2_0");
    EXPECT_TRUE (library.packs[0].elements.empty());
}

TEST (LibraryScanner, ReadsPackIdentityMetadataAndCover)
{
    LibraryFixture fixture;
    // Author, genre and checker come from .txt files named with an underscore, the field, another
    // underscore and the value, whose own underscores read as spaces: Studio_North gives "Studio
    // North". The checker's value is "by QA Team" at first and loses its "by ". The next three
    // files are near misses, one without a value, one without the leading underscore and one that
    // is not a .txt; the author must stay as it was.
    auto pack = fixture.pack ("Night Drive_Am_124_1_2")
                    .metadata ("_Author_Studio_North.txt")
                    .metadata ("_Genre_Deep_House.txt")
                    .metadata ("_Checked_by_QA_Team.txt")
                    .metadata ("_Notes.txt")
                    .metadata ("Author_Other.txt")
                    .metadata ("_Mood_Dark.md")
                    .cover ("readme.txt")
                    .cover ("front.JPG")
                    .clipFolder();
    // Here the checker's name has no "by" to lose, and the cover folder holds no image, so the
    // cover path stays empty. The key is read as the folder's name spells it, Fsm.
    fixture.pack ("Harbour Lights_Extra_Fsm_140_1_0").metadata ("_Checked_Ann.txt").cover ("notes.pdf");
    fixture.pack ("Dust_95_2_0").metadata ("_Checked_by.txt");
    // A pack's date is its folder's, as the file manager shows it.
    const juce::Time installed (2024, 1, 14, 9, 30);
    // Set after the pack's files are made, since adding an entry to a folder renews its
    // modification time. juce::Time counts months from 0, so month 1 is February.
    ASSERT_TRUE (fixture.root().getChildFile ("Dust_95_2_0").setLastModificationTime (installed));

    const auto library = LibraryScanner().scan (fixture.rootPath());
    ASSERT_EQ (library.packs.size(), 3u);

    const auto* night = findPack (library, "Night Drive_Am_124_1_2");
    ASSERT_NE (night, nullptr);
    EXPECT_EQ (night->name, "Night Drive");
    EXPECT_EQ (night->key, "Am");
    EXPECT_EQ (night->bpm, 124);
    EXPECT_EQ (night->version, "1.2");
    EXPECT_EQ (night->author, "Studio North");
    EXPECT_EQ (night->genre, "Deep House");
    EXPECT_EQ (night->checkedBy, "QA Team");
    EXPECT_EQ (night->coverPath, str (pack.path ("Night Drive_Am_124_1_2_Cover/front.JPG")));

    const auto* harbour = findPack (library, "Harbour Lights_Extra_Fsm_140_1_0");
    ASSERT_NE (harbour, nullptr);
    EXPECT_EQ (harbour->key, "Fsm");
    EXPECT_EQ (harbour->checkedBy, "Ann");
    EXPECT_EQ (harbour->author, "");
    EXPECT_EQ (harbour->coverPath, "");

    const auto* dust = findPack (library, "Dust_95_2_0");
    ASSERT_NE (dust, nullptr);
    // No value at all, not an empty string: the JSON writes such a key as null.
    EXPECT_EQ (dust->key, std::nullopt);
    EXPECT_EQ (dust->checkedBy, "by"); // "by" alone has no "by " to remove
    EXPECT_EQ (dust->modified, installed.toMilliseconds() / 1000);
}

TEST (LibraryScanner, CoverIsTheFirstListedImageHiddenFilesIncluded)
{
    LibraryFixture fixture;
    auto pack = fixture.pack ("Dust_95_2_0").cover ("._front.png").cover ("back.jpeg").cover ("x.gif");

    std::string expected;
    // The rule worked out by hand: the first listed file with one of the image extensions. The
    // .gif never qualifies, and either of the other two may be listed first.
    for (auto& f : listed (pack.folder().getChildFile ("Dust_95_2_0_Cover"), juce::File::findFiles))
        if (expected.empty() && f.hasFileExtension ("jpg;jpeg;png"))
            expected = str (f.getFullPathName());

    EXPECT_EQ (LibraryScanner().findCover (pack.folder(), "Dust_95_2_0"), expected);
    EXPECT_EQ (LibraryScanner().findCover (pack.folder(), "Other"), "");
}

TEST (LibraryScanner, GathersClipsFromFoldersThenLooseFilesSortedByteWise)
{
    LibraryFixture fixture;
    // The hidden folder's clip must not show up in the result, although a hidden loose file does;
    // the rule differs between the two.
    auto pack = fixture.pack ("Dust_95_2_0")
                    .clipInFolder ("Bass Folder", "Bass_Reese Growl_Am_124_Operator", true)
                    .clipInFolder ("Pad Folder", "Synth_Pad_Cm_95")
                    .clipInFolder (".hidden", "Vox_Hidden_95")
                    .looseClip ("Synth_Pad_Cm_95") // taken by the folder's clip
                    .looseClip ("zeta_Loop_95")
                    .looseClip ("._Pad_90") // hidden loose files count
                    .looseClip ("Loud_Kick");
    fixture.file ("Dust_95_2_0/Dust_95_2_0_alc/Empty Folder/readme.txt");
    fixture.file ("Dust_95_2_0/Dust_95_2_0_alc/Loud.ALC"); // wildcards ignore case
    fixture.file ("Dust_95_2_0/Dust_95_2_0_alc/notes.txt");

    const auto alc = pack.folder().getChildFile ("Dust_95_2_0_alc");
    const auto elements = LibraryScanner().scanElements (alc);

    // Compared byte by byte, "." (0x2E) comes before the capitals and "z" after them, and Loud
    // comes before Loud_Kick as the shorter of two equal beginnings.
    EXPECT_EQ (
        namesOf (elements),
        (std::vector<std::string> {
            "._Pad_90", "Bass_Reese Growl_Am_124_Operator", "Loud", "Loud_Kick", "Synth_Pad_Cm_95", "zeta_Loop_95" }));

    // The name is read piece by piece, split at the underscores: category, subcategory, key, tempo
    // and device. The space in Reese Growl is part of one piece.
    const auto& bass = elements[1];
    EXPECT_EQ (bass.category, "Bass");
    EXPECT_EQ (bass.subcategory, "Reese Growl");
    EXPECT_EQ (bass.key, "Am");
    EXPECT_EQ (bass.bpm, 124);
    EXPECT_EQ (bass.device, "Operator");
    EXPECT_TRUE (bass.hasProjectFolder);
    EXPECT_EQ (bass.alcPath,
               str (alc.getChildFile ("Bass Folder/Bass_Reese Growl_Am_124_Operator.alc").getFullPathName()));
    EXPECT_TRUE (bass.renders.empty());

    const auto& pad = elements[4];
    EXPECT_FALSE (pad.hasProjectFolder);
    // The path shows which of the two clips of this name was kept: the one in the folder, not the
    // loose one.
    EXPECT_EQ (pad.alcPath, str (alc.getChildFile ("Pad Folder/Synth_Pad_Cm_95.alc").getFullPathName()));

    EXPECT_EQ (elements[0].alcPath, str (alc.getChildFile ("._Pad_90.alc").getFullPathName()));
    EXPECT_FALSE (elements[5].hasProjectFolder);
}

TEST (LibraryScanner, ClipFolderWithTwoClipsGivesOneElementFromTheFirstListed)
{
    LibraryFixture fixture;
    auto pack = fixture.pack ("Dust_95_2_0").clipInFolder ("Two", "Kick_Deep_95").clipInFolder ("Two", "Kick_Soft_95");
    const auto folder = pack.folder().getChildFile ("Dust_95_2_0_alc/Two");

    const auto elements = LibraryScanner().scanElements (pack.folder().getChildFile ("Dust_95_2_0_alc"));
    ASSERT_EQ (elements.size(), 1u);
    // Which clip comes first is up to the file system, so the path is compared with the first of
    // the same listing rather than with a fixed name.
    EXPECT_EQ (elements[0].alcPath, str (listed (folder, juce::File::findFiles, "*.alc")[0].getFullPathName()));
}

TEST (LibraryScanner, MapsRendersByBaseNameAndTempo)
{
    LibraryFixture fixture;
    // A render belongs to the clip whose name is left when the last underscore and the tempo are
    // cut off: Pad_Wide_95_128.ogg is Pad_Wide_95 at 128. A tempo of 0 is kept. Of the Bass_Sub_95
    // files, "fast" is no number, 99999999999 does not fit an int, .OGG does not match in its case
    // and .wav is another format, which leaves 120 and 0120.
    auto pack = fixture.pack ("Dust_95_2_0")
                    .looseClip ("Pad_Wide_95")
                    .looseClip ("Dust_95_2_0") // named like its pack: never gets renders
                    .looseClip ("Bass_Sub_95")
                    .render ("Pad_Wide_95_128.ogg")
                    .render ("Pad_Wide_95_90.ogg")
                    .render ("Pad_Wide_95_120.ogg")
                    .render ("Pad_Wide_95_0.ogg")
                    .render ("Dust_95_2_0_120.ogg")
                    .render ("Other_Clip_120.ogg")
                    .render ("Bass_Sub_95_fast.ogg")
                    .render ("Bass_Sub_95_99999999999.ogg")
                    .render ("Bass_Sub_95_133.OGG")
                    .render ("Bass_Sub_95_145.wav")
                    .render ("Bass_Sub_95_120.ogg")
                    .render ("Bass_Sub_95_0120.ogg");

    const auto renderFolder = pack.folder().getChildFile ("Dust_95_2_0_Render");
    const auto library = LibraryScanner().scan (fixture.rootPath());
    ASSERT_EQ (library.packs.size(), 1u);
    const auto& elements = library.packs[0].elements;
    ASSERT_EQ (namesOf (elements), (std::vector<std::string> { "Bass_Sub_95", "Dust_95_2_0", "Pad_Wide_95" }));

    const auto path = [&] (const char* name) { return str (renderFolder.getChildFile (name).getFullPathName()); };
    EXPECT_EQ (elements[2].renders,
               (std::map<int, std::string> { { 0, path ("Pad_Wide_95_0.ogg") },
                                             { 90, path ("Pad_Wide_95_90.ogg") },
                                             { 120, path ("Pad_Wide_95_120.ogg") },
                                             { 128, path ("Pad_Wide_95_128.ogg") } }));
    EXPECT_TRUE (elements[1].renders.empty());

    // 120 and 0120 are one tempo: the render listed last wins.
    std::string last120;
    for (auto& f : listed (renderFolder, juce::File::findFiles, "*.ogg"))
        if (f.getFileName() == "Bass_Sub_95_120.ogg" || f.getFileName() == "Bass_Sub_95_0120.ogg")
            last120 = str (f.getFullPathName());
    EXPECT_EQ (elements[0].renders, (std::map<int, std::string> { { 120, last120 } }));
}

TEST (LibraryScanner, TwoClipsOfOneNameGiveTwoElementsAndTheLaterGetsTheRenders)
{
    LibraryFixture fixture;
    // Clips in two folders do not shut each other out, as a folder's clip does a loose one of the
    // same name. The render is not shared between them: one of the pair stays without.
    auto pack = fixture.pack ("Dust_95_2_0")
                    .clipInFolder ("A", "Kick_Deep_95")
                    .clipInFolder ("B", "Kick_Deep_95")
                    .render ("Kick_Deep_95_120.ogg");

    const auto library = LibraryScanner().scan (fixture.rootPath());
    ASSERT_EQ (library.packs.size(), 1u);
    const auto& elements = library.packs[0].elements;
    ASSERT_EQ (namesOf (elements), (std::vector<std::string> { "Kick_Deep_95", "Kick_Deep_95" }));
    EXPECT_TRUE (elements[0].renders.empty());
    EXPECT_EQ (elements[1].renders.size(), 1u);
}

TEST (LibraryScanner, SortsPacksByteWiseAndFollowsSymbolicLinks)
{
    LibraryFixture fixture;
    fixture.pack ("alpha_95_1_0");
    fixture.pack ("Zephyr_95_1_0");
    fixture.pack (utf8 ("\xc3\x89t\xc3\xa9_95_1_0")); // "Été": UTF-8 bytes sort after ASCII
    fixture.pack ("Beta_95_1_0");

    // A pack folder that is a link to a folder elsewhere is scanned like any other.
    const auto elsewhere = fixture.folder().makeFolder ("Elsewhere/Linked_Am_100_1_0");
    fixture.folder().makeFile ("Elsewhere/Linked_Am_100_1_0/Linked_Am_100_1_0_alc/Synth_Arp_100.alc");
    // Called on the target, with the link to create as its argument. The target lies outside the
    // library root, so its clip can be found through the link alone.
    ASSERT_TRUE (elsewhere.createSymbolicLink (fixture.root().getChildFile ("Linked_Am_100_1_0"), false));

    const auto library = LibraryScanner().scan (fixture.rootPath());
    std::vector<std::string> names;
    for (auto& p : library.packs)
        names.push_back (p.name);
    // Capitals sort before small letters, so alpha follows Zephyr, and 0xC3, the first byte of the
    // accented name, is above every ASCII byte. Compared as signed chars it would come first
    // instead.
    EXPECT_EQ (names, (std::vector<std::string> { "Beta", "Linked", "Zephyr", "alpha", "\xc3\x89t\xc3\xa9" }));
    EXPECT_EQ (library.packs[1].elements.size(), 1u);
}

// A name that is not UTF-8 could not come back from the page as the same bytes,
// so nothing the JSON names could be served, played or dragged: such entries are
// left out, each with a line that shows its bytes.
TEST (LibraryScanner, NamesThatAreNotUtf8AreLeftOutWithALogLine)
{
    LibraryFixture fixture;
    fixture.pack ("Good_95_1_0").looseClip ("Pad_Wide_95").render ("Pad_Wide_95_120.ogg");
    const auto root = fixture.rootPath();
    const auto pack = root + "/Good_95_1_0";
    const std::string badNames[] = {
        root + "/Bad\xff_95_1_0", // a pack folder
        pack + "/Good_95_1_0_alc/Lead\xc0\xaf", // a clip folder (an overlong "/")
        pack + "/Good_95_1_0_Cover", // (a cover folder for the cover below)
    };
    const std::string badFiles[] = {
        pack + "/Good_95_1_0_alc/Lead\xc0\xaf/Synth_Lead_95.alc",
        pack + "/Good_95_1_0_alc/Bass\xed\xa0\x80_95.alc", // a surrogate
        pack + "/Good_95_1_0_Cover/front\xfe.png",
    };
    // Removed here: the temporary folder's clean-up lists folders with JUCE's
    // iterator, which is not safe with such names.
    struct RemoveBadNames
    {
        const std::string (&folders)[3];
        const std::string (&files)[3];
        // Runs even when an ASSERT leaves the test early, and before the fixture's own clean-up,
        // as this object is made after the fixture. Files go first, since rmdir only removes an
        // empty folder. The arrays are held by reference and were declared earlier, so they still
        // exist here.
        ~RemoveBadNames()
        {
            for (const auto& file : files)
                unlink (file.c_str());
            for (const auto& folder : folders)
                rmdir (folder.c_str());
        }
    } removeBadNames { badNames, badFiles };
    // Plain system calls take the bytes as they are. The folders come first, as two of the files
    // go into them.
    for (const auto& folder : badNames)
        ASSERT_EQ (mkdir (folder.c_str(), 0755), 0) << folder;
    for (const auto& file : badFiles)
        ASSERT_TRUE (std::ofstream (file).good()) << file;

    const auto offset = test::logFileSize();
    const auto library = LibraryScanner().scan (root);
    ASSERT_EQ (library.packs.size(), 1u);
    EXPECT_EQ (library.packs[0].id, "Good_95_1_0");
    // The clip in the badly named folder has a good name of its own, but is left out together with
    // its folder.
    EXPECT_EQ (namesOf (library.packs[0].elements), std::vector<std::string> { "Pad_Wide_95" });
    EXPECT_EQ (library.packs[0].coverPath, "");
    EXPECT_TRUE (isWellFormedUtf8 (LibraryScanner::toJson (library)));

    const auto messages = messagesSince (offset);
    for (const auto* bad : { "/Bad\\xFF_95_1_0",
                             "/Good_95_1_0_alc/Lead\\xC0\\xAF",
                             "/Good_95_1_0_alc/Bass\\xED\\xA0\\x80_95.alc",
                             "/Good_95_1_0_Cover/front\\xFE.png" })
    {
        // The bad pack folder lies directly under the root, the other entries inside the good
        // pack. Searching backwards from position 0 can only match at the very start, so the test
        // holds for the path beginning with /Bad and not for the one with /Bass further in, which
        // gets the pack's path in front.
        const auto prefix = root + (std::string (bad).rfind ("/Bad", 0) == 0 ? "" : "/Good_95_1_0");
        EXPECT_NE (std::find (messages.begin(), messages.end(), "SCAN_SKIP_NAME reason=not_utf8 path=" + prefix + bad),
                   messages.end())
            << bad;
    }
}

TEST (LibraryScanner, TempoTooLongForThirtyTwoBitsNeitherStopsTheScanNorCounts)
{
    LibraryFixture fixture;
    // 99999999999 is past the largest 32-bit int, 2147483647, which the second pack uses to show
    // that the limit itself still reads. In a pack's name the long number spoils the whole name;
    // in a clip's it only loses its meaning as a tempo and stays in the subcategory as text.
    fixture.pack ("Huge_99999999999_1_0").looseClip ("Pad_1");
    fixture.pack ("Fine_Am_2147483647_1_0")
        .looseClip ("Synth_Lead_99999999999")
        .render ("Synth_Lead_99999999999_120.ogg");

    const auto before = test::logFileSize();
    const auto library = LibraryScanner().scan (fixture.rootPath());
    const auto messages = messagesSince (before);

    EXPECT_NE (
        std::find (messages.begin(), messages.end(), "SCAN_PACK_SKIP folder=Huge_99999999999_1_0 reason=invalid_name"),
        messages.end());
    ASSERT_EQ (library.packs.size(), 1u);
    EXPECT_EQ (library.packs[0].bpm, 2147483647);
    ASSERT_EQ (library.packs[0].elements.size(), 1u);
    const auto& element = library.packs[0].elements[0];
    EXPECT_EQ (element.bpm, 0);
    EXPECT_EQ (element.subcategory, "Lead 99999999999");
    EXPECT_EQ (element.renders.size(), 1u); // the render's own tempo 120 still reads
}

TEST (LibraryScanner, KeepsEveryLogLineOfALargeLibrary)
{
    // More lines than the diagnostic log holds between two flushes.
    LibraryFixture fixture;
    constexpr int numFolders = 300;
    for (int i = 0; i < numFolders; ++i)
        fixture.folderAt ("Invalid" + juce::String (i));

    const auto before = test::logFileSize();
    LibraryScanner().scan (fixture.rootPath());
    const auto messages = messagesSince (before);

    // One skip line for each of the 300 folders, plus the clip format at the start and the total
    // at the end: 302.
    ASSERT_EQ ((int) messages.size(), numFolders + 2);
    EXPECT_EQ (messages.front(), "SCAN_CLIP_FORMAT=_alc");
    EXPECT_EQ (messages.back(), "SCAN_TOTAL_PACKS=0");
}

// A library large enough to be read by several threads gives what one thread gives: the packs,
// the log lines in the listing's order, the packs' summary before the clips (its clip counts
// those of the clip folders' entries), and every pack folder's share of the change check.
TEST (LibraryScanner, ReadsALargeLibraryOnThreadsAsOneThreadWould)
{
    LibraryFixture fixture;
    constexpr int numPacks = 48;
    for (int i = 0; i < numPacks; ++i)
    {
        // Two digits for each number make the pack names six characters long, from Pack00 to
        // Pack47, which the substr below depends on, and keep their order the same by number and
        // by byte.
        auto pack = fixture.pack ("Pack" + juce::String (i).paddedLeft ('0', 2) + "_Am_120_1_0");
        pack.metadata ("_Author_Someone.txt").clipInFolder ("Bass", "Bass_Sub_Am_120").looseClip ("Pad_Wide_120");
        // True for 3, 10, 17, 24, 31, 38 and 45, the packs whose summary the loop near the end
        // adjusts.
        if (i % 7 == 3)
            pack.folder().getChildFile (pack.folder().getFileName() + "_alc/Empty").createDirectory(); // no clip in it
    }
    fixture.folderAt ("Loops_128");
    fixture.folderAt ("Plain");
    // Left out of the library, counted by the change check all the same.
    ASSERT_EQ (::mkdir ((fixture.rootPath() + "/Bad\xff_Am_120_1_0").c_str(), 0755), 0);
    ASSERT_GT (LibraryScanner::threadsFor (numPacks), 1);

    // The folder that is not UTF-8 gets its line before those of the other folders, wherever the
    // listing has it, so the loop passes over it.
    std::vector<std::string> expected {
        "SCAN_CLIP_FORMAT=_alc", "SCAN_SKIP_NAME reason=not_utf8 path=" + fixture.rootPath() + "/Bad\\xFF_Am_120_1_0"
    };
    for (auto& folder : listed (fixture.root(), juce::File::findDirectories))
    {
        const auto name = str (folder.getFileName());
        if (! isWellFormedUtf8 (name))
            continue;
        if (name == "Loops_128" || name == "Plain")
            expected.push_back ("SCAN_PACK_SKIP folder=" + name + " reason=invalid_name");
        else
            expected.push_back ("SCAN_PACK_OK name=" + name.substr (0, 6) + " elements=2");
    }
    expected.push_back ("SCAN_TOTAL_PACKS=" + std::to_string (numPacks));

    const auto before = test::logFileSize();
    std::string summary;
    std::optional<LibraryChangeCheck::PackPrints> prints;
    // The callback receives the summary of the packs, and prints is filled on the side; neither
    // may change the library, which the scan without them below confirms.
    const auto library = LibraryScanner().scan (
        fixture.rootPath(), [&] (std::string packs) { summary = std::move (packs); }, &prints);
    EXPECT_EQ (messagesSince (before), expected);
    EXPECT_EQ (LibraryScanner::toJson (library), LibraryScanner::toJson (LibraryScanner().scan (fixture.rootPath())));

    // The summary came with the clip folders' entries counted: one too many where a folder
    // holds no clip, which the library's own summary has right.
    auto guessed = LibraryJsonWriter::writePacks (library);
    // Steps through the same packs as the i % 7 == 3 above. In each, the clip folder has three
    // entries (Bass, Pad_Wide_120.alc and Empty) but two clips, so the first count after the
    // pack's id is raised from 2 to 3. The 17 characters replaced are the length of the text
    // searched for.
    for (int i = 3; i < numPacks; i += 7)
    {
        const auto id = "\"id\": \"Pack" + juce::String (i).paddedLeft ('0', 2).toStdString() + "_Am_120_1_0\"";
        const auto count = guessed.find ("\"elementCount\": 2", guessed.find (id));
        ASSERT_NE (count, std::string::npos);
        guessed.replace (count, 17, "\"elementCount\": 3");
    }
    EXPECT_EQ (summary, guessed);

    ASSERT_TRUE (prints.has_value());
    // The prints gathered during the scan must equal those of a separate pass over the folder,
    // otherwise comparing the two would show a change where there is none.
    EXPECT_EQ (*prints, LibraryChangeCheck::packPrints (fixture.rootPath()));
    EXPECT_EQ (LibraryChangeCheck::fingerprintOf (*prints), LibraryChangeCheck::fingerprint (fixture.rootPath()));
}

//==============================================================================
namespace
{
// One pack with its members filled in and one that leaves most at their defaults; likewise one
// clip with renders and one with just a name and a path. The tests below rely on these positions
// and values.
Library sampleLibrary()
{
    Element withRenders;
    withRenders.name = "Bass_Sub_Am_124_Operator";
    withRenders.category = "Bass";
    withRenders.subcategory = "Sub";
    withRenders.key = "Am";
    withRenders.bpm = 124;
    withRenders.device = "Operator";
    withRenders.hasProjectFolder = true;
    withRenders.alcPath = "/lib/P/P_alc/B/Bass_Sub_Am_124_Operator.alc";
    // The map orders these by tempo whatever the order here, so the JSON must name them 90, 120,
    // 128.
    withRenders.renders = { { 128, "/lib/P/P_Render/b_128.ogg" },
                            { 90, "/lib/P/P_Render/b_90.ogg" },
                            { 120, "/lib/P/P_Render/b_120.ogg" } };

    Element bare;
    bare.name = "Pad";
    bare.alcPath = "/lib/P/P_alc/Pad.alc";

    Pack full;
    full.id = "Night Drive_Am_124_1_2";
    full.name = "Night Drive";
    full.key = "Am";
    full.bpm = 124;
    full.version = "1.2";
    full.author = "Studio North";
    full.checkedBy = "QA Team";
    full.genre = "Deep House";
    full.coverPath = "/lib/P/P_Cover/front.jpg";
    full.modified = 1765843200;
    full.elements.push_back (withRenders);
    full.elements.push_back (bare);

    Pack empty;
    empty.id = "Dust_95_2_0";
    empty.name = "Dust";
    empty.bpm = 95;
    empty.version = "2.0";

    Library library;
    library.rootPath = "/lib";
    library.packs = { full, empty };
    return library;
}
} // namespace

TEST (LibraryJson, WritesEveryMemberInOrderWithNullsAndEmptyContainers)
{
    const auto json = parse (LibraryScanner::toJson (sampleLibrary()));

    EXPECT_EQ (keysOf (json), (std::vector<std::string> { "rootPath", "packs" }));
    EXPECT_EQ (str (json["rootPath"]), "/lib");
    ASSERT_EQ (json["packs"].size(), 2);

    const auto full = json["packs"][0];
    EXPECT_EQ (keysOf (full),
               (std::vector<std::string> { "id",
                                           "name",
                                           "key",
                                           "bpm",
                                           "version",
                                           "author",
                                           "checkedBy",
                                           "genre",
                                           "coverPath",
                                           "elements",
                                           "modified" }));
    EXPECT_EQ (str (full["key"]), "Am");
    EXPECT_TRUE (full["bpm"].isInt());
    EXPECT_EQ ((int) full["bpm"], 124);
    EXPECT_EQ (str (full["checkedBy"]), "QA Team");
    EXPECT_EQ ((juce::int64) full["modified"], 1765843200);

    const auto element = full["elements"][0];
    EXPECT_EQ (
        keysOf (element),
        (std::vector<std::string> {
            "name", "category", "subcategory", "key", "bpm", "device", "hasProjectFolder", "alcPath", "renders" }));
    EXPECT_TRUE (element["hasProjectFolder"].isBool());
    EXPECT_TRUE ((bool) element["hasProjectFolder"]);
    // Ordered as numbers, as the map holds them; ordered as text, 120 would come before 90.
    EXPECT_EQ (keysOf (element["renders"]), (std::vector<std::string> { "90", "120", "128" }));
    EXPECT_EQ (str (element["renders"]["120"]), "/lib/P/P_Render/b_120.ogg");

    const auto bare = full["elements"][1];
    EXPECT_TRUE (bare["key"].isVoid()); // null, present
    // A member that is missing reads as void too, so only this check tells a null that was written
    // from one that was left out.
    EXPECT_TRUE (bare.getDynamicObject()->hasProperty ("key"));
    EXPECT_TRUE (bare["bpm"].isInt());
    EXPECT_EQ ((int) bare["bpm"], 0);
    // The type is checked first, since keysOf gives an empty list for anything that is no object.
    EXPECT_TRUE (bare["renders"].isObject());
    EXPECT_TRUE (keysOf (bare["renders"]).empty());
    for (auto* member : { "category", "subcategory", "device" })
        EXPECT_TRUE (bare[member].isString() && bare[member].toString().isEmpty()) << member;

    const auto empty = json["packs"][1];
    EXPECT_TRUE (empty["key"].isVoid());
    EXPECT_TRUE (empty["elements"].isArray());
    EXPECT_EQ (empty["elements"].size(), 0);
    for (auto* member : { "author", "checkedBy", "genre", "coverPath" })
        EXPECT_TRUE (empty[member].isString() && empty[member].toString().isEmpty()) << member;
}

TEST (LibraryJson, UsesTheMultiLineLayoutWithCrLf)
{
    Library library;
    library.rootPath = "/lib";
    Pack pack;
    pack.id = "Dust_95_2_0";
    pack.name = "Dust";
    pack.bpm = 95;
    pack.version = "2.0";
    Element element;
    element.name = "Pad";
    element.alcPath = "/lib/Pad.alc";
    element.renders = { { 120, "/lib/r_120.ogg" } };
    pack.elements.push_back (element);
    Element bare;
    bare.name = "Vox";
    bare.key = "Gb";
    bare.bpm = 140;
    bare.hasProjectFolder = true;
    pack.elements.push_back (bare);
    library.packs.push_back (pack);

    // Two spaces a level, CRLF between lines and none after the last brace. An empty renders
    // object still takes two lines, while an empty list of packs is written as [] on one.
    // CompactLibraryJson::toLibraryJson must give the writer's text back byte for byte, so the
    // layout cannot change here alone.
    const std::string expected = "{\r\n"
                                 "  \"rootPath\": \"/lib\",\r\n"
                                 "  \"packs\": [\r\n"
                                 "    {\r\n"
                                 "      \"id\": \"Dust_95_2_0\",\r\n"
                                 "      \"name\": \"Dust\",\r\n"
                                 "      \"key\": null,\r\n"
                                 "      \"bpm\": 95,\r\n"
                                 "      \"version\": \"2.0\",\r\n"
                                 "      \"author\": \"\",\r\n"
                                 "      \"checkedBy\": \"\",\r\n"
                                 "      \"genre\": \"\",\r\n"
                                 "      \"coverPath\": \"\",\r\n"
                                 "      \"elements\": [\r\n"
                                 "        {\r\n"
                                 "          \"name\": \"Pad\",\r\n"
                                 "          \"category\": \"\",\r\n"
                                 "          \"subcategory\": \"\",\r\n"
                                 "          \"key\": null,\r\n"
                                 "          \"bpm\": 0,\r\n"
                                 "          \"device\": \"\",\r\n"
                                 "          \"hasProjectFolder\": false,\r\n"
                                 "          \"alcPath\": \"/lib/Pad.alc\",\r\n"
                                 "          \"renders\": {\r\n"
                                 "            \"120\": \"/lib/r_120.ogg\"\r\n"
                                 "          }\r\n"
                                 "        },\r\n"
                                 "        {\r\n"
                                 "          \"name\": \"Vox\",\r\n"
                                 "          \"category\": \"\",\r\n"
                                 "          \"subcategory\": \"\",\r\n"
                                 "          \"key\": \"Gb\",\r\n"
                                 "          \"bpm\": 140,\r\n"
                                 "          \"device\": \"\",\r\n"
                                 "          \"hasProjectFolder\": true,\r\n"
                                 "          \"alcPath\": \"\",\r\n"
                                 "          \"renders\": {\r\n"
                                 "          }\r\n"
                                 "        }\r\n"
                                 "      ],\r\n"
                                 "      \"modified\": 0\r\n"
                                 "    }\r\n"
                                 "  ]\r\n"
                                 "}";
    EXPECT_EQ (LibraryScanner::toJson (library), expected);

    Library none;
    none.rootPath = "/nowhere";
    EXPECT_EQ (LibraryScanner::toJson (none), "{\r\n  \"rootPath\": \"/nowhere\",\r\n  \"packs\": []\r\n}");
}

TEST (LibraryJson, NamesAndPathsRoundTripWhateverTheirCharacters)
{
    // UTF-8 sequences of two, three and four bytes, then the characters JSON has to escape; the
    // forward slash may stay as it is.
    const std::string texts[] = {
        "Caf\xc3\xa9 Noir", // é
        "\xe5\xa4\x9c\xe3\x81\xae\xe9\x9f\xb3", // CJK
        "\xf0\x9f\x8e\xb9 Keys", // outside the BMP
        "quote \" backslash \\ slash /",
        "tab\tnew\nline\rbell\x07",
    };

    for (const auto& text : texts)
    {
        auto library = sampleLibrary();
        library.rootPath = "/" + text;
        library.packs[0].name = text;
        library.packs[0].elements[0].renders[120] = "/lib/" + text + ".ogg";

        const auto json = parse (LibraryScanner::toJson (library));
        EXPECT_EQ (str (json["rootPath"]), "/" + text);
        EXPECT_EQ (str (json["packs"][0]["name"]), text);
        EXPECT_EQ (str (json["packs"][0]["elements"][0]["renders"]["120"]), "/lib/" + text + ".ogg");
    }
}

//==============================================================================
namespace
{
// The version goes in as given, without XML escaping, so it must not hold markup characters.
juce::String plistWithVersion (const juce::String& version)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleExecutable</key>\n\t<string>Live</string>\n"
           "\t<key>CFBundleShortVersionString</key>\n\t<string>"
           + version + "</string>\n</dict>\n</plist>\n";
}

// "<folder>/<bundle>/Contents/MacOS/Live" and, when given, "Contents/Info.plist".
juce::File makeAppTree (const test::TempFolder& temp, const juce::String& bundle, const juce::String* plist)
{
    const auto executable = temp.makeFile (bundle + "/Contents/MacOS/Live", "binary");
    // A null plist leaves the file out altogether, which is not the same case as a plist with
    // nothing usable in it.
    if (plist != nullptr)
        temp.makeFile (bundle + "/Contents/Info.plist", *plist);
    // This is where the walk up starts: MacOS, then Contents, then the bundle whose Info.plist is
    // read.
    return executable;
}
} // namespace

TEST (LibraryScanner, ReadsTheHostVersionFromTheEnclosingAppBundle)
{
    // Major and minor are read as leading whole numbers, and a third part is ignored: 12.1.10
    // gives 12 and 1. A missing or unreadable minor counts as 0, as in 11 and 10.x. A major that
    // is unreadable or too large for an int gives 0 and 0, even with a good minor behind it, while
    // a minor that is too large only costs the minor.
    const std::pair<juce::String, std::pair<int, int>> cases[] = {
        { "12.1.10", { 12, 1 } }, { "11", { 11, 0 } },           { "10.x", { 10, 0 } },
        { " 9.7", { 9, 7 } },     { "-1.2", { -1, 2 } },         { "abc", { 0, 0 } },
        { "", { 0, 0 } },         { "99999999999.1", { 0, 0 } }, { "12.99999999999", { 12, 0 } },
    };

    for (const auto& [version, expected] : cases)
    {
        test::TempFolder temp;
        const auto plist = plistWithVersion (version);
        const auto executable = makeAppTree (temp, "Applications/Live 12 Suite.app", &plist);
        EXPECT_EQ (LibraryScanner::detectVersionOfBundleAround (executable), expected) << version;
        EXPECT_EQ (LibraryScanner::parseMajorMinor (version.toStdString()), expected) << version;
    }
}

TEST (LibraryScanner, HostVersionWalkStopsAtTheNearestAppOrGivesZero)
{
    test::TempFolder temp;
    const auto outer = plistWithVersion ("10.1");
    const auto inner = plistWithVersion ("12.3");
    const auto noKey = juce::String ("<plist><dict><key>CFBundleVersion</key><string>12.3</string></dict></plist>");
    const auto notString =
        juce::String ("<plist><dict><key>CFBundleShortVersionString</key><real>12.3</real></dict></plist>");
    const auto binary = juce::String ("bplist00\x01\x02");

    // The outer bundle holds the inner one, and the nearest wins: 12.3 from inside Inner.app,
    // although 10.1 is further up.
    temp.makeFile ("Outer.app/Contents/Info.plist", outer);
    EXPECT_EQ (LibraryScanner::detectVersionOfBundleAround (makeAppTree (temp, "Outer.app/Contents/Inner.app", &inner)),
               std::make_pair (12, 3));
    EXPECT_EQ (LibraryScanner::detectVersionOfBundleAround (temp.makeFile ("Outer.app/Contents/Resources/x")),
               std::make_pair (10, 1));
    // The bundle's own path counts as well, so the walk begins at the path given and not at its
    // parent.
    EXPECT_EQ (LibraryScanner::detectVersionOfBundleAround (temp / "Outer.app"), std::make_pair (10, 1));

    // The bundles made here stand beside Outer.app, not in it, so its version cannot be picked up
    // further along the walk. The missing executable does lie in Outer.app, whose version reads
    // well, so its zero comes from the missing file alone. Some cases hold 12.3 in a form that
    // does not count: under an .APP suffix, under another key, or as a real instead of a string.
    const std::pair<juce::File, const char*> zeroCases[] = {
        { makeAppTree (temp, "Upper.APP", &inner), "the suffix is case-sensitive" },
        { makeAppTree (temp, "NoPlist.app", nullptr), "no Contents/Info.plist" },
        { makeAppTree (temp, "NoKey.app", &noKey), "no version key" },
        { makeAppTree (temp, "Real.app", &notString), "not a string" },
        { makeAppTree (temp, "Binary.app", &binary), "binary property list" },
        { temp / "Outer.app/Contents/MacOS/missing", "the executable does not exist" },
        { temp.makeFile ("plain/bin/host"), "no bundle up to the root" },
        { juce::File(), "no executable path" },
    };
    for (const auto& [executable, why] : zeroCases)
        EXPECT_EQ (LibraryScanner::detectVersionOfBundleAround (executable), std::make_pair (0, 0)) << why;

    // This test program does not live in a bundle.
    EXPECT_EQ (LibraryScanner::detectAbletonVersion(), std::make_pair (0, 0));
}
