/*
 * Builds a small library in memory, writes it with LibraryScanner::toJson and compacts that text,
 * then parses both forms and compares them as documents. The gzipped form is unpacked and must
 * match the compact text byte for byte. Input that ends inside a string must give an empty result
 * from both functions.
 */
#include "library/CompactLibraryJson.h"
#include "library/LibraryScanner.h"

#include <gtest/gtest.h>

using namespace tarvelo;

namespace
{
// Writing both documents out again in one layout makes them comparable: two vars holding objects
// are equal only if they share the same object.
std::string text (const juce::var& doc) { return juce::JSON::toString (doc, false, 15).toStdString(); }

juce::var parsed (const std::string& json)
{
    return juce::JSON::parse (juce::String::fromUTF8 (json.data(), (int) json.size()));
}

Library libraryIn (const std::string& root)
{
    Pack pack;
    pack.id = "Dusty Keys_Am_90_1_0";
    pack.name = "Dusty Keys";
    pack.bpm = 90;
    pack.author = "  spaced \t out \r\n ";
    pack.coverPath = root + "/Dusty Keys_Am_90_1_0/Dusty Keys_Am_90_1_0_Cover/cover.png";
    Element element;
    // Holds quotes, backslashes, brackets and spaces after punctuation, so a compactor that
    // misjudges where a string ends would drop spaces or break the document.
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
        lines.addTokens (juce::String::fromUTF8 (compact.data(), (int) compact.size()), "\n", "");
        const auto document = parsed (full);
        const auto* packs = document["packs"].getArray();
        // Two packs give four lines: the opening, one for each pack, and the closing brackets.
        ASSERT_EQ (lines.size(), packs->size() + 2);
        EXPECT_TRUE (lines[0].startsWith ("{\"rootPath\":") && lines[0].endsWith (",\"packs\":["));
        for (int i = 0; i < packs->size(); ++i)
            EXPECT_EQ (text (parsed (lines[i + 1].trimCharactersAtEnd (",").toStdString())), text ((*packs)[i]));
        EXPECT_EQ (lines[lines.size() - 1], "]}");
        // At most four fifths in whole numbers: a full text of 1000 bytes must shrink below 800.
        EXPECT_LT (compact.size(), full.size() * 4 / 5);

        // As the page is sent it: gzip's format around the same bytes.
        const auto gzipped = CompactLibraryJson::gzippedFromLibraryJson (full);
        // The stream reads from gzipped without copying it, so that string has to outlive both
        // streams.
        juce::MemoryInputStream packed (gzipped.data(), gzipped.size(), false);
        juce::GZIPDecompressorInputStream unpacked (&packed, false, juce::GZIPDecompressorInputStream::gzipFormat);
        EXPECT_EQ (unpacked.readEntireStreamAsString().toStdString(), compact);
    }
}

TEST (CompactLibraryJson, AnEmptyLibraryAndATextCutInAStringGiveTheirOwnResult)
{
    const auto empty = LibraryScanner::toJson (Library { "/music", {} });
    // The line break before the closing brackets stays even with no packs, so the count of packs
    // plus two lines still holds.
    EXPECT_EQ (CompactLibraryJson::fromLibraryJson (empty), "{\"rootPath\":\"/music\",\"packs\":[\n]}");
    EXPECT_EQ (CompactLibraryJson::fromLibraryJson (R"({"rootPath": "/mus)"), "");
    EXPECT_EQ (CompactLibraryJson::gzippedFromLibraryJson (R"({"rootPath": "/mus)"), "");
    // The last quote is escaped, so the string is still open when the text ends.
    EXPECT_EQ (CompactLibraryJson::fromLibraryJson (R"({"rootPath": "/mus\")"), "");
}
