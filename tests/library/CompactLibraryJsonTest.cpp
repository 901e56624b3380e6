/*
 * Checks the compact text of a library's JSON from both sides: what it keeps of the laid-out text,
 * and that the laid-out text and its length can be had again from it, directly or through gzip.
 * The tests build a Library in memory and turn it into text with LibraryScanner::toJson, so the
 * scanner's writer sets the expected bytes and no folder is read. Comparisons of meaning go
 * through parsed() and text(), comparisons of bytes use the strings as they are. Broken input
 * shows as an empty string from the functions tested.
 */
#include "library/CompactLibraryJson.h"
#include "library/LibraryJsonWriter.h"
#include "library/LibraryScanner.h"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace tarvelo;

namespace
{
// Writes both sides of a comparison through the same JUCE writer, so two texts that differ only in
// whitespace outside their strings come out equal, while a changed value or member order still
// shows.
std::string text (const juce::var& doc) { return juce::JSON::toString (doc, false, 15).toStdString(); }

juce::var parsed (const std::string& json)
{
    return juce::JSON::parse (juce::String::fromUTF8 (json.data(), (int) json.size()));
}

// One pack with a clip beside one without, so that both a filled and an empty elements array are
// written. The strings carry what could be taken for layout: spaces, a tab and a line break in the
// author, and quotes, backslashes, a colon and opening brackets in the clip's name. Losing track
// of where such a string ends would change its spaces or what follows it.
Library libraryIn (const std::string& root)
{
    Pack pack;
    pack.id = "Dusty Keys_Am_90_1_0";
    pack.name = "Dusty Keys";
    pack.bpm = 90;
    pack.author = "  spaced \t out \r\n ";
    pack.coverPath = root + "/Dusty Keys_Am_90_1_0/Dusty Keys_Am_90_1_0_Cover/cover.png";
    Element element;
    element.name = "Keys_Chords \"Warm, \\\" \\ : { [ Fm_90";
    element.alcPath = root + "/Dusty Keys_Am_90_1_0/Dusty Keys_Am_90_1_0_alc/Keys.alc";
    element.renders = { { 120, root + "/Dusty Keys_Am_90_1_0/R/Keys_120.ogg" } };
    pack.elements = { element };
    Pack empty;
    empty.id = empty.name = "Empty";
    empty.bpm = 120;
    return { root, { pack, empty } };
}
} // namespace

// The compact form is the same document, whose strings keep their spaces, quotes and
// backslashes; of the layout's whitespace only a line break before each pack is left.
TEST (CompactLibraryJson, IsTheLibraryJsonsDocumentWithoutItsLayout)
{
    for (const std::string root : { "/home/producer/Music/Tarvelo/Library",
                                    "/tmp/a folder \"quoted\" \\ back\\slash",
                                    "/tmp/Bibliothèque ♯ 音" })
    {
        SCOPED_TRACE (root);
        const auto full = LibraryScanner::toJson (libraryIn (root));
        const auto compact = CompactLibraryJson::fromLibraryJson (full);

        EXPECT_EQ (text (parsed (compact)), text (parsed (full)));
        // A line per pack, each a whole pack, as the page reads them while the rest comes.
        juce::StringArray lines;
        // The empty quote set makes addTokens break at every line feed, whatever quotes come
        // before it. A line feed inside a name cannot split a line, since JSON writes it as an
        // escape.
        lines.addTokens (juce::String::fromUTF8 (compact.data(), (int) compact.size()), "\n", "");
        const auto document = parsed (full);
        const auto* packs = document["packs"].getArray();
        // One line opens the document, one closes it, and each pack has its own between them: four
        // lines for the two packs here. The loop below relies on this count for its index i + 1.
        ASSERT_EQ (lines.size(), packs->size() + 2);
        EXPECT_TRUE (lines[0].startsWith ("{\"rootPath\":") && lines[0].endsWith (",\"packs\":["));
        for (int i = 0; i < packs->size(); ++i)
            EXPECT_EQ (text (parsed (lines[i + 1].trimCharactersAtEnd (",").toStdString())), text ((*packs)[i]));
        EXPECT_EQ (lines[lines.size() - 1], "]}");
        EXPECT_LT (compact.size(), full.size() * 4 / 5);

        // As the page is sent it: gzip's format around the same bytes.
        const auto gzipped = CompactLibraryJson::gzippedFromLibraryJson (full);
        // Neither stream owns what it reads: the false here leaves the bytes in gzipped, and the
        // false below leaves packed to its own scope, so both must outlive unpacked.
        juce::MemoryInputStream packed (gzipped.data(), gzipped.size(), false);
        juce::GZIPDecompressorInputStream unpacked (&packed, false, juce::GZIPDecompressorInputStream::gzipFormat);
        EXPECT_EQ (unpacked.readEntireStreamAsString().toStdString(), compact);
    }
}

// The host keeps only the gzipped compact form and makes the library JSON again from it when
// asked: it must be the scan's text, byte for byte, whatever the names hold.
TEST (CompactLibraryJson, MakesTheLibraryJsonAgainByteForByte)
{
    const auto withNames = [] (const std::string& packName, const std::string& clipName)
    {
        auto library = libraryIn ("/music");
        library.packs[0].name = packName;
        library.packs[0].elements[0].name = clipName;
        return library;
    };
    auto keyed = libraryIn ("/music");
    keyed.packs[0].key = "Am";
    keyed.packs[0].elements[0].key = "F#m";
    auto noRenders = libraryIn ("/music");
    noRenders.packs[0].elements[0].renders.clear(); // an empty object: "{\r\n<indent>}"
    auto manyClips = libraryIn ("/music");
    manyClips.packs[0].elements.resize (5, manyClips.packs[0].elements[0]);
    // The compact text has lost the indents and line breaks, so toLibraryJson must work them out
    // from the nesting; each case puts a different shape or string in its way. The names that look
    // like the layout must stay untouched inside their quotes, and those that are not UTF-8 are
    // compared as raw bytes, without a juce::String between.
    const struct
    {
        const char* name;
        Library library;
    } cases[] = {
        { "no packs", Library { "/music", {} } },
        { "a pack without clips beside one with a clip", libraryIn ("/music") },
        { "odd root", libraryIn ("/tmp/a folder \"quoted\" \\ back\\slash") },
        { "keys set", keyed },
        { "a clip without renders", noRenders },
        { "several clips", manyClips },
        { "names that look like the layout", withNames ("\",\"name\":\"x", "\"packs\": [\r\n    {") },
        { "control characters and tabs", withNames ("a\x01b\x1f\tc", "line\nbreak\rreturn") },
        { "not UTF-8", withNames ("caf\xe9", "\xff\xfe half \xc3") },
        { "UTF-8 beyond ASCII", withNames ("Bibliothèque ♯ 音", "Keys_♭_Fm_90") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto json = LibraryScanner::toJson (c.library);
        const auto compact = CompactLibraryJson::fromLibraryJson (json);
        ASSERT_FALSE (compact.empty());
        EXPECT_EQ (CompactLibraryJson::toLibraryJson (compact), json);
        EXPECT_EQ (CompactLibraryJson::libraryJsonSize (compact), json.size());
        EXPECT_EQ (CompactLibraryJson::gunzip (CompactLibraryJson::gzippedFromLibraryJson (json)), compact);
        EXPECT_EQ (CompactLibraryJson::gunzip (CompactLibraryJson::gzipped (compact)), compact);
        // Each pack's line as the splice of one pack writes it, and its laid-out length.
        for (const auto& pack : c.library.packs)
        {
            const auto laidOut = LibraryJsonWriter::writePack (pack);
            const auto line = CompactLibraryJson::packLine (laidOut);
            EXPECT_NE (compact.find ("\n" + line), std::string::npos) << line;
            EXPECT_EQ (CompactLibraryJson::libraryJsonSize (line, 2), laidOut.size());
        }
    }
}

TEST (CompactLibraryJson, AGzippedFormThatIsNotWholeUnpacksToNothing)
{
    const auto gzipped = CompactLibraryJson::gzippedFromLibraryJson (LibraryScanner::toJson (libraryIn ("/music")));
    auto flipped = gzipped;
    flipped[gzipped.size() / 2] ^= 0x20;
    auto badSum = gzipped;
    // gzip ends with four bytes of CRC-32 and four of length, so the sixth byte from the end
    // belongs to the check sum: the text still unpacks in full and only the comparison of sums can
    // refuse it.
    badSum[gzipped.size() - 6] ^= 0x01;
    for (const auto& broken : { std::string(),
                                gzipped.substr (0, gzipped.size() / 2),
                                gzipped.substr (0, gzipped.size() - 1),
                                flipped,
                                badSum,
                                std::string ("not gzip at all, but long enough to look") })
        EXPECT_EQ (CompactLibraryJson::gunzip (broken), "") << broken.size() << " bytes";
    EXPECT_EQ (CompactLibraryJson::toLibraryJson (R"({"rootPath":"/mus)"), "");
}

TEST (CompactLibraryJson, AnEmptyLibraryAndATextCutInAStringGiveTheirOwnResult)
{
    const auto empty = LibraryScanner::toJson (Library { "/music", {} });
    // The closing brackets keep their own line even with no pack before them, so the first and
    // last lines have the same form for a library of any size.
    EXPECT_EQ (CompactLibraryJson::fromLibraryJson (empty), "{\"rootPath\":\"/music\",\"packs\":[\n]}");
    EXPECT_EQ (CompactLibraryJson::fromLibraryJson (R"({"rootPath": "/mus)"), "");
    EXPECT_EQ (CompactLibraryJson::gzippedFromLibraryJson (R"({"rootPath": "/mus)"), "");
    // The last quote is escaped, so the string is still open at the end of the text; taking that
    // quote for the closing one would hide the cut.
    EXPECT_EQ (CompactLibraryJson::fromLibraryJson (R"({"rootPath": "/mus\")"), "");
}

// A library large enough to be compressed in pieces side by side unpacks, as one gzip member, to
// the compact text; zlib's own reader (the engine's DecompressionStream is zlib too) checks its
// check sum and length.
TEST (CompactLibraryJson, ALargeLibraryGzippedInPiecesUnpacksToTheCompactText)
{
    Library library { "/music", {} };
    for (int p = 0; p < 600; ++p)
    {
        Pack pack;
        pack.id = "Pack" + std::to_string (p) + "_Am_120_1_0";
        pack.name = "Pack" + std::to_string (p);
        pack.bpm = 120;
        for (int e = 0; e < 40; ++e)
        {
            Element element;
            // Numbers run on across the packs, so no two clips share a name: clip 5 of pack 2 is 2
            // * 40 + 5 = 85.
            element.name = "Clip_" + std::to_string (p * 40 + e) + "_Am_120";
            element.alcPath =
                "/music/" + pack.id + "/" + pack.id + "_alc/" + element.name + "/" + element.name + ".alc";
            for (const int bpm : { 90, 120, 140 })
                element.renders[bpm] = "/music/" + pack.id + "/" + pack.id + "_Render/" + element.name + "_"
                                       + std::to_string (bpm) + ".ogg";
            pack.elements.push_back (element);
        }
        library.packs.push_back (pack);
    }
    const auto json = LibraryScanner::toJson (library);
    const auto compact = CompactLibraryJson::fromLibraryJson (json);
    // With a single piece the checks below would pass without testing how pieces are joined.
    if (CompactLibraryJson::piecesFor (compact.size()) < 2)
        GTEST_SKIP() << "one core, or a text of " << compact.size() << " bytes: one piece";

    const auto gzipped = CompactLibraryJson::gzippedFromLibraryJson (json);
    juce::MemoryInputStream packed (gzipped.data(), gzipped.size(), false);
    juce::GZIPDecompressorInputStream unpacked (&packed, false, juce::GZIPDecompressorInputStream::gzipFormat);
    EXPECT_EQ (unpacked.readEntireStreamAsString().toStdString(), compact);
    EXPECT_LT (gzipped.size(), compact.size() / 8);

    // The same from the compact text (as a pack's splice compresses it), and back.
    const auto again = CompactLibraryJson::gzipped (compact);
    juce::MemoryInputStream packedAgain (again.data(), again.size(), false);
    juce::GZIPDecompressorInputStream unpackedAgain (
        &packedAgain, false, juce::GZIPDecompressorInputStream::gzipFormat);
    EXPECT_EQ (unpackedAgain.readEntireStreamAsString().toStdString(), compact);
    EXPECT_EQ (CompactLibraryJson::gunzip (gzipped), compact);
    EXPECT_EQ (CompactLibraryJson::toLibraryJson (CompactLibraryJson::gunzip (again)), json);

    // The trailer: the whole text's CRC-32 and length, as gzip's own tools check them.
    const auto* end = reinterpret_cast<const unsigned char*> (gzipped.data() + gzipped.size() - 8);
    // gzip stores both numbers lowest byte first: the bytes 01 02 00 00 read as 1 + 2 * 256 = 513.
    // Each byte is widened to unsigned before its shift, since a promoted int could overflow into
    // its sign bit at 24.
    const auto crc = (std::uint32_t) end[0] | (std::uint32_t) end[1] << 8 | (std::uint32_t) end[2] << 16
                     | (std::uint32_t) end[3] << 24;
    const auto length = (std::uint32_t) end[4] | (std::uint32_t) end[5] << 8 | (std::uint32_t) end[6] << 16
                        | (std::uint32_t) end[7] << 24;
    EXPECT_EQ (crc, (std::uint32_t) crc32 (0, reinterpret_cast<const Bytef*> (compact.data()), (uInt) compact.size()));
    EXPECT_EQ (length, (std::uint32_t) compact.size());
}
