/*
 * Checks that walking a library's text reports each clip that has a render, in the order of the
 * text, with the positions of its two strings. Libraries are built in memory and turned into JSON
 * by LibraryScanner, then into the gzipped compact form by CompactLibraryJson; LibraryClips reads
 * both forms and the results are compared with one expected list. Damaged input must report
 * failure while keeping the clips read before the damage.
 */
#include "analysis/LibraryClips.h"

#include "library/CompactLibraryJson.h"
#include "library/Library.h"
#include "library/LibraryScanner.h"

#include <gtest/gtest.h>

using namespace tarvelo;

namespace
{
// A pair of paths as the callbacks deliver them; its equality lets whole vectors be compared in
// one expectation.
struct Clip
{
    std::string alcPath, render;
    bool operator== (const Clip& other) const { return alcPath == other.alcPath && render == other.render; }
};

// Besides collecting the clips, looks each string up again through its reported position, so a
// wrong offset fails even when the text itself was right.
std::vector<Clip> clipsOf (const std::string& json)
{
    std::vector<Clip> clips;
    EXPECT_TRUE (LibraryClips::forEach (
        json,
        [&] (const std::string& alcPath, std::size_t alcPathAt, const std::string& render, std::size_t at)
        {
            clips.push_back ({ alcPath, render });
            // The fallback "?" turns a position without a string into a plain mismatch instead of
            // reading an empty optional.
            EXPECT_EQ (LibraryClips::stringAt (json, alcPathAt).value_or ("?"), alcPath);
            EXPECT_EQ (LibraryClips::stringAt (json, at).value_or ("?"), render);
        }));
    return clips;
}

// The clips of the gzipped compact form of the same text, read a line at a time.
std::vector<Clip> clipsOfCompactGzip (const std::string& gzip, std::string& rootPath, bool& whole)
{
    std::vector<Clip> clips;
    // The positions are ignored here because the caller has no unpacked text to look them up in.
    // Clips delivered before a failure stay in the list, so whole has to be checked separately.
    whole = LibraryClips::forEachInCompactGzip (
        gzip,
        rootPath,
        [&] (const std::string& alcPath, std::size_t, const std::string& render, std::size_t) {
            clips.push_back ({ alcPath, render });
        });
    return clips;
}
} // namespace

TEST (LibraryClips, EachClipWithItsFirstRenderInTheTextsOrder)
{
    // Names the JSON must escape: quotes, backslashes, control characters, text beyond ASCII
    // (written as it is) and keys' names inside values.
    struct Case
    {
        const char* what;
        std::string name;
    };
    const Case cases[] = {
        { "plain", "Pad_Wide_95" },
        { "a quote", "Pad \"Wide\" 95" },
        { "a backslash", "Pad\\Wide_95" },
        { "a tab and a line break", "Pad\tWide\n95" },
        { "beyond ASCII", "Caf\xc3\xa9 \xf0\x9f\x8e\xb9 95" },
        { "a key's name in the value", "\"alcPath\": \"renders\": {" },
    };

    Library library { "/music/Library", {} };
    Pack pack;
    pack.id = pack.name = "Dust_95_2_0";
    std::vector<Clip> expected;
    for (const auto& c : cases)
    {
        Element e;
        e.name = c.name;
        e.alcPath = "/music/Library/Dust_95_2_0/Dust_95_2_0_alc/" + c.name + ".alc";
        e.renders[140] = "/music/Library/Dust_95_2_0/Dust_95_2_0_Render/" + c.name + "_140.ogg";
        e.renders[95] = "/music/Library/Dust_95_2_0/Dust_95_2_0_Render/" + c.name + "_95.ogg";
        // The expected render is the one begin() gives, so it follows the container's own order
        // and not that of the two assignments above.
        expected.push_back ({ e.alcPath, e.renders.begin()->second });
        pack.elements.push_back (e);
    }
    // Left out of expected on purpose: six cases, this element and the second pack's make 8
    // elements but 7 clips.
    Element withoutRenders;
    withoutRenders.name = "No_Render";
    withoutRenders.alcPath = "/music/Library/Dust_95_2_0/Dust_95_2_0_alc/No_Render.alc";
    pack.elements.push_back (withoutRenders);
    library.packs.push_back (pack);
    // A second pack: its own line in the compact form.
    Pack second;
    second.id = second.name = "Keys_120";
    Element keys;
    keys.name = "Keys";
    keys.alcPath = "/music/Library/Keys_120/Keys.alc";
    keys.renders[120] = "/music/Library/Keys_120/Keys_120.ogg";
    second.elements.push_back (keys);
    library.packs.push_back (second);
    expected.push_back ({ keys.alcPath, keys.renders[120] });

    const auto json = LibraryScanner::toJson (library);
    const auto clips = clipsOf (json);
    ASSERT_EQ (clips.size(), expected.size());
    // Places 0 to 5 name their case; place 6 lies past the array and is the second pack's clip.
    for (size_t i = 0; i < clips.size(); ++i)
        EXPECT_EQ (clips[i], expected[i]) << (i < std::size (cases) ? cases[i].what : "the second pack");

    std::string rootPath;
    // Starts as the opposite of what is expected, so the call itself must set it; the broken
    // inputs below start from true for the same reason.
    bool whole = false;
    EXPECT_EQ (clipsOfCompactGzip (CompactLibraryJson::gzippedFromLibraryJson (json), rootPath, whole), expected);
    EXPECT_TRUE (whole);
    EXPECT_EQ (rootPath, "/music/Library");
}

TEST (LibraryClips, BrokenTextGivesWhatCameBeforeTheBreak)
{
    // The text ends inside the render of /b.alc. Its own path is complete, but without a whole
    // render the clip must not be reported.
    const std::string json = R"({"packs": [{"elements": [
        {"alcPath": "/a.alc", "renders": {"120": "/a_120.ogg"}},
        {"alcPath": "/b.alc", "renders": {"120": "/b_12)";
    std::vector<std::string> seen;
    EXPECT_FALSE (LibraryClips::forEach (
        json, [&] (const std::string& a, std::size_t, const std::string&, std::size_t) { seen.push_back (a); }));
    EXPECT_EQ (seen, std::vector<std::string> { "/a.alc" });
    // Position 0 holds a brace, not a string, and json.size() is one past the last character: both
    // must give nothing.
    EXPECT_FALSE (LibraryClips::stringAt (json, 0).has_value());
    EXPECT_FALSE (LibraryClips::stringAt (json, json.size()).has_value());

    // A gzipped compact text cut short, or no gzip at all: not whole, and no clip of what is missing.
    Library library { "/music", {} };
    // Fifty packs of one clip each, so a complete read would give 50 clips and a text cut in half
    // must give fewer.
    for (int p = 0; p < 50; ++p)
    {
        Pack pack;
        pack.id = pack.name = "Pack_" + std::to_string (p);
        Element e;
        e.name = "Loop";
        e.alcPath = "/music/" + pack.id + "/Loop.alc";
        e.renders[120] = "/music/" + pack.id + "/Loop_120.ogg";
        pack.elements.push_back (e);
        library.packs.push_back (pack);
    }
    const auto gzip = CompactLibraryJson::gzippedFromLibraryJson (LibraryScanner::toJson (library));
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = { { "cut short", gzip.substr (0, gzip.size() / 2) },
                           { "not a gzip", "{\"rootPath\":\"/music\"}" },
                           { "empty", "" } };
    for (const auto& c : cases)
    {
        std::string rootPath;
        bool whole = true;
        const auto clips = clipsOfCompactGzip (c.bytes, rootPath, whole);
        EXPECT_FALSE (whole) << c.what;
        EXPECT_LT (clips.size(), library.packs.size()) << c.what;
    }
}
