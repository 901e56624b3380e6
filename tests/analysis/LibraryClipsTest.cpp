#include "analysis/LibraryClips.h"

#include "library/Library.h"
#include "library/LibraryScanner.h"

#include <gtest/gtest.h>

using namespace tarvelo;

namespace
{
struct Clip
{
    std::string alcPath, render;
    bool operator== (const Clip& other) const { return alcPath == other.alcPath && render == other.render; }
};

std::vector<Clip> clipsOf (const std::string& json)
{
    std::vector<Clip> clips;
    EXPECT_TRUE (LibraryClips::forEach (
        json,
        [&] (const std::string& alcPath, std::size_t alcPathAt, const std::string& render, std::size_t at)
        {
            clips.push_back ({ alcPath, render });
            EXPECT_EQ (LibraryClips::stringAt (json, alcPathAt).value_or ("?"), alcPath);
            EXPECT_EQ (LibraryClips::stringAt (json, at).value_or ("?"), render);
        }));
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
        expected.push_back ({ e.alcPath, e.renders.begin()->second });
        pack.elements.push_back (e);
    }
    Element withoutRenders;
    withoutRenders.name = "No_Render";
    withoutRenders.alcPath = "/music/Library/Dust_95_2_0/Dust_95_2_0_alc/No_Render.alc";
    pack.elements.push_back (withoutRenders);
    library.packs.push_back (pack);

    const auto clips = clipsOf (LibraryScanner::toJson (library));
    ASSERT_EQ (clips.size(), expected.size());
    for (size_t i = 0; i < clips.size(); ++i)
        EXPECT_EQ (clips[i], expected[i]) << cases[i].what;
}

TEST (LibraryClips, BrokenTextGivesWhatCameBeforeTheBreak)
{
    const std::string json = R"({"packs": [{"elements": [
        {"alcPath": "/a.alc", "renders": {"120": "/a_120.ogg"}},
        {"alcPath": "/b.alc", "renders": {"120": "/b_12)";
    std::vector<std::string> seen;
    EXPECT_FALSE (LibraryClips::forEach (
        json, [&] (const std::string& a, std::size_t, const std::string&, std::size_t) { seen.push_back (a); }));
    EXPECT_EQ (seen, std::vector<std::string> { "/a.alc" });
    EXPECT_FALSE (LibraryClips::stringAt (json, 0).has_value());
    EXPECT_FALSE (LibraryClips::stringAt (json, json.size()).has_value());
}
