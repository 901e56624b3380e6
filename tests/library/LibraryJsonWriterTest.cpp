/*
 * Holds the JSON writer to the exact bytes that juce::JSON produces. Whole libraries are written
 * by LibraryScanner::toJson and, for comparison, built as a juce::var and printed by JUCE; the
 * packs' summary is compared with the same document after its clip arrays have been replaced by
 * counts. Strings are then tested on their own, because escapes and malformed UTF-8 have far more
 * combinations than a few libraries could hold. The expected text comes from JUCE each time, so no
 * escape is spelt out here.
 */
#include "library/LibraryJsonWriter.h"
#include "library/LibraryScanner.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

using namespace tarvelo;

// The library JSON is defined as juce::JSON::toString (multi-line, 15 decimal places)
// of the document that toJsonVar builds; the writer must give exactly those bytes.

namespace
{
std::string juceText (const Library& library)
{
    return juce::JSON::toString (LibraryScanner::toJsonVar (library), false, 15).toStdString();
}

std::string juceLiteral (const std::string& text)
{
    // The length is passed explicitly because the byte runs tested below can contain zeros.
    return juce::JSON::toString (juce::var (juce::String::fromUTF8 (text.data(), (int) text.size()))).toStdString();
}

std::string writerLiteral (const std::string& text)
{
    std::string out;
    LibraryJsonWriter::appendString (out, text);
    return out;
}

Element element (const std::string& name, std::map<int, std::string> renders, std::optional<std::string> key = {})
{
    Element e;
    e.name = name;
    e.category = "Bass";
    e.subcategory = "Sub Low";
    e.key = std::move (key);
    e.bpm = 124;
    e.device = "Drum Rack";
    // Gives both values without another parameter: "Solo" has four letters and gets true, "One"
    // has three and gets false.
    e.hasProjectFolder = name.size() % 2 == 0;
    e.alcPath = "/lib/" + name + ".alc";
    e.renders = std::move (renders);
    return e;
}

Pack pack (const std::string& id, std::vector<Element> elements, std::optional<std::string> key = {})
{
    Pack p;
    p.id = id;
    // The text before the first underscore: "Empty_95_1_0" gives "Empty".
    p.name = id.substr (0, id.find ('_'));
    p.key = std::move (key);
    p.bpm = 95;
    p.version = "1.0";
    p.author = "Studio North";
    p.checkedBy = "QA";
    p.genre = "";
    p.coverPath = "/lib/" + id + "/cover.png";
    p.elements = std::move (elements);
    return p;
}
} // namespace

TEST (LibraryJsonWriter, WritesTheBytesOfJuceJsonForEveryShapeOfLibrary)
{
    std::vector<Library> libraries (5);

    // The smallest document: no root path and no packs.
    libraries[0].rootPath = "";

    libraries[1].rootPath = "/lib";
    libraries[1].packs.push_back (pack ("Empty_95_1_0", {}));

    libraries[2].rootPath = "/lib";
    // Elements with no, one and three renders. The map keeps tempos in numeric order, 0, 90, 145,
    // where sorting them as text would put "145" before "90".
    libraries[2].packs.push_back (
        pack ("A_Am_95_1_0",
              { element ("One", {}),
                element ("Two", { { 120, "/r/120.ogg" } }, "Am"),
                element ("Three", { { 0, "/r/0.ogg" }, { 90, "/r/90.ogg" }, { 145, "/r/145.ogg" } }) },
              "Am"));
    libraries[2].packs.push_back (pack ("B_95_1_0", {}));
    // Tempos become member names, so a negative one and the largest int have to be printed
    // correctly as well.
    libraries[2].packs.push_back (
        pack ("C_95_1_0", { element ("Solo", { { -5, "/neg.ogg" }, { INT_MAX, "/max.ogg" } }) }));

    libraries[3].rootPath = "/lib";
    // The packs hold 0, 1, 2, 3, 0... elements, so empty and filled arrays alternate with
    // separators between them. The bpm swings between the ends of int: INT_MIN for i = 0, INT_MAX
    // - 1 for i = 1, INT_MIN + 2 for i = 2.
    for (int i = 0; i < 50; ++i)
    {
        std::vector<Element> elements;
        for (int j = 0; j < i % 4; ++j)
            elements.push_back (element ("E" + std::to_string (j), { { 120 + j, "/r" + std::to_string (j) } }));
        auto p = pack ("P" + std::to_string (i) + "_95_1_0", elements);
        p.bpm = i % 2 == 0 ? INT_MIN + i : INT_MAX - i;
        libraries[3].packs.push_back (p);
    }

    // One path mixes a two-byte character, quotes, a backslash, control characters, 0x7f and, at
    // its end, bytes that are not UTF-8.
    libraries[4].rootPath = "/Caf\xc3\xa9 \"quoted\"\\\t\x01\x7f/\xff\xc0\xaf";
    libraries[4].packs.push_back (
        pack ("\xe5\xa4\x9c_95_1_0", { element ("a\0b", { { 1, "\xed\xa0\x80" } }) }, "\xf0\x9f\x8e\xb9"));

    for (const auto& library : libraries)
        EXPECT_EQ (LibraryScanner::toJson (library), juceText (library));

    // The packs' summary: the same document with each pack's clips replaced by their number.
    for (const auto& library : libraries)
    {
        auto expected = LibraryScanner::toJsonVar (library);
        for (auto& packVar : *expected["packs"].getArray())
        {
            auto* object = packVar.getDynamicObject();
            // Properties keep the order in which they were set, so the object is rebuilt member by
            // member. Removing "elements" and adding "elementCount" would move the count to the
            // end and change the bytes.
            const auto count = object->getProperty ("elements").size();
            auto summary = std::make_unique<juce::DynamicObject>();
            for (const auto& member : object->getProperties())
                summary->setProperty (member.name == juce::Identifier ("elements") ? juce::Identifier ("elementCount")
                                                                                    : member.name,
                                      member.name == juce::Identifier ("elements") ? juce::var (count) : member.value);
            // The var takes over the released object and counts references to it. packVar refers
            // into the document's own array, so this assignment changes expected itself.
            packVar = juce::var (summary.release());
        }
        EXPECT_EQ (LibraryJsonWriter::writePacks (library), juce::JSON::toString (expected, false, 15).toStdString())
            << library.rootPath;
    }
}

TEST (LibraryJsonWriter, WritesEveryStringAsJuceJsonDoes)
{
    // Every single byte and every pair of bytes, then random short runs of the bytes that
    // matter: ASCII, control characters, escapes, lead and continuation bytes of UTF-8.
    for (int a = 0; a < 256; ++a)
    {
        // Parentheses mean one copy of the character, while the braces used for the pair below
        // list two characters.
        const std::string one (1, (char) a);
        ASSERT_EQ (writerLiteral (one), juceLiteral (one)) << a;
        for (int b = 0; b < 256; ++b)
        {
            const std::string two { (char) a, (char) b };
            ASSERT_EQ (writerLiteral (two), juceLiteral (two)) << a << " " << b;
        }
    }

    // Many of these bytes sit at the borders of the UTF-8 rules: 0x80, 0x8f, 0x90, 0x9f, 0xa0 and
    // 0xbf limit the second byte after leads such as 0xe0, 0xed, 0xf0 and 0xf4, while 0xc0, 0xc1,
    // 0xf5 and 0xff occur in no valid text.
    const unsigned char alphabet[] = { 'a',  '"',  '\\', '/',  0,    1,    '\b', '\t', '\n', '\r',
                                       0x1f, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1,
                                       0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff };
    // The fixed seed makes every run test the same texts, so the index printed on a failure leads
    // back to the same one.
    std::mt19937 random (20240611);
    for (int i = 0; i < 200000; ++i)
    {
        // Lengths run from 0 to 6, enough for a four-byte character with neighbours on both sides.
        std::string text ((std::size_t) (random() % 7), ' ');
        for (auto& c : text)
            c = (char) alphabet[random() % sizeof (alphabet)];
        ASSERT_EQ (writerLiteral (text), juceLiteral (text)) << i;
    }

    // Well-formed texts, which random bytes seldom produce, up to U+10FFFF, the highest code
    // point.
    for (const auto& text :
         std::vector<std::string> { "", "Night Drive", "\xc3\xa9\xe5\xa4\x9c\xf0\x9f\x8e\xb9", "\xf4\x8f\xbf\xbf" })
        EXPECT_EQ (writerLiteral (text), juceLiteral (text));
}
