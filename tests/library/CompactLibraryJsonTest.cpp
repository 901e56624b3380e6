#include "library/CompactLibraryJson.h"
#include "library/LibraryScanner.h"

#include <gtest/gtest.h>

using namespace tarvelo;

namespace
{
// The compact document read back as a page reads it: "~/" paths joined to the folder.
juce::var expanded (const std::string& compact)
{
    auto doc = juce::JSON::parse (juce::String::fromUTF8 (compact.data(), (int) compact.size()));
    const auto base = doc["rootPath"].toString() + "/";
    const auto expand = [&] (juce::var& holder, const juce::Identifier& name)
    {
        const auto path = holder[name].toString();
        if (path.startsWith ("~/"))
            holder.getDynamicObject()->setProperty (name, base + path.substring (2));
    };
    for (auto& pack : *doc["packs"].getArray())
    {
        expand (pack, "coverPath");
        for (auto& element : *pack["elements"].getArray())
        {
            expand (element, "alcPath");
            auto renders = element["renders"];
            for (const auto& render : renders.getDynamicObject()->getProperties())
                expand (renders, render.name);
        }
    }
    return doc;
}

std::string text (const juce::var& doc) { return juce::JSON::toString (doc, false, 15).toStdString(); }

Library libraryIn (const std::string& root)
{
    Pack pack;
    pack.id = "Dusty Keys_Am_90_1_0";
    pack.name = "Dusty Keys";
    pack.bpm = 90;
    pack.genre = root + "/not a path"; // a text that only looks like one stays whole
    pack.coverPath = root + "/Dusty Keys_Am_90_1_0/Dusty Keys_Am_90_1_0_Cover/cover.png";
    Element inside;
    inside.name = "Keys_Chords \"Warm\" \\ Fm_90";
    inside.alcPath = root + "/Dusty Keys_Am_90_1_0/Dusty Keys_Am_90_1_0_alc/Keys.alc";
    inside.renders = { { 120, root + "/Dusty Keys_Am_90_1_0/R/Keys_120.ogg" },
                       { 133, "/elsewhere/Keys_133.ogg" } }; // outside the folder: stays absolute
    Element bare;
    bare.name = "Bare";
    bare.alcPath = root + "-other/Bare.alc"; // a neighbour whose name starts like the folder
    pack.elements = { inside, bare };
    Pack empty;
    empty.id = empty.name = "Empty";
    empty.bpm = 120;
    return { root, { pack, empty } };
}
} // namespace

// The compact form is the same document: read back with its paths joined to the folder, it
// is the library JSON's, for folders whose names need escaping too; and it is smaller.
TEST (CompactLibraryJson, ReadsBackAsTheLibraryJsonWithPathsRelativeToTheFolder)
{
    for (const std::string root : { "/home/producer/Music/Tarvelo/Library",
                                    "/tmp/a folder \"quoted\" \\ back\\slash",
                                    "/tmp/Bibliothèque ♯ 音",
                                    "/tmp/~ tilde" })
    {
        SCOPED_TRACE (root);
        const auto full = LibraryScanner::toJson (libraryIn (root));
        const auto compact = CompactLibraryJson::fromLibraryJson (full);

        EXPECT_EQ (text (expanded (compact)), text (juce::JSON::parse (juce::String::fromUTF8 (full.c_str()))));
        EXPECT_EQ (compact.find ('\n'), std::string::npos);
        EXPECT_LT (compact.size(), full.size() * 3 / 4);
        EXPECT_NE (compact.find (R"("alcPath":"~/Dusty Keys_Am_90_1_0/Dusty Keys_Am_90_1_0_alc/Keys.alc")"),
                   std::string::npos);
        EXPECT_NE (compact.find (R"("133":"/elsewhere/Keys_133.ogg")"), std::string::npos);
    }
}

TEST (CompactLibraryJson, AnEmptyLibraryAndATextCutInAStringGiveTheirOwnResult)
{
    const auto empty = LibraryScanner::toJson (Library { "/music", {} });
    EXPECT_EQ (CompactLibraryJson::fromLibraryJson (empty), R"({"rootPath":"/music","packs":[]})");
    EXPECT_EQ (CompactLibraryJson::fromLibraryJson (R"({"rootPath": "/mus)"), "");
}
