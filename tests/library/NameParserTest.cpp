/*
 * Runs tables of names through the parser and compares the parts it returns with the expected
 * ones, for pack folders, clips, renders and metadata files. The first tests pin down the building
 * blocks, namely splitting, the key and category words and numbers, and the later ones check whole
 * names that depend on them. The tests keep no state between them, so they can run in any order. A
 * missing part shows up differently by kind: no value for a key, 0 for a pack or clip tempo, -1
 * for a render tempo and an empty string for the rest.
 */
#include "library/NameParser.h"

#include <gtest/gtest.h>

#include <climits>

using tarvelo::NameParser;

namespace
{
// An empty optional, which does not compare equal to an optional holding an empty string, so a
// parser returning "" for a missing key would fail.
const std::optional<std::string> noKey;

// Rows fill the fields by position. The first two are both strings, so swapping them would still
// compile and quietly change what is tested.
struct PackCase
{
    std::string folderName, name;
    std::optional<std::string> key;
    // 0 covers both a missing tempo and one written as 0: "Sunset_Am_1_0" and "Deep_0_1_0" expect
    // the same value.
    int bpm;
    std::string version;
};

struct ElementCase
{
    // The subcategory is what remains after the category once device, tempo and key are taken off
    // the end, joined with spaces. Words before the category are dropped, as "Night Drive" is in
    // "Night Drive_Synth_Arp_Cm_124".
    std::string clipName, category, subcategory;
    std::optional<std::string> key;
    int bpm;
    std::string device;
};
} // namespace

TEST (NameParser, SplitDropsEmptyTokensAndKeepsSpaces)
{
    using V = std::vector<std::string>;
    // The extra parentheses keep the macro from taking the commas inside the braces as argument
    // separators.
    EXPECT_EQ (NameParser::split ("__Old__Set_120__1_0", '_'), (V { "Old", "Set", "120", "1", "0" }));
    EXPECT_EQ (NameParser::split ("Night Drive_Am", '_'), (V { "Night Drive", "Am" }));
    EXPECT_EQ (NameParser::split ("", '_'), V {});
    EXPECT_EQ (NameParser::split ("___", '_'), V {});
    EXPECT_EQ (NameParser::split (" _ ", '_'), (V { " ", " " }));
}

TEST (NameParser, VocabulariesAreExactAndCaseSensitive)
{
    for (const char* key :
         { "Am",  "Bm",  "Cm",  "Dm",  "Em", "Fm", "Gm", "A",  "B",  "C",   "D",   "E",   "F",   "G",  "Abm",
           "Bbm", "Dbm", "Ebm", "Gbm", "Ab", "Bb", "Db", "Eb", "Gb", "Csm", "Dsm", "Fsm", "Gsm", "Asm" })
        EXPECT_TRUE (NameParser::isKnownKey (key)) << key;
    // Split keeps spaces, so a token such as "Am " can reach this check and must be refused.
    for (const char* notKey : { "am", "F#m", "Cs", "A#", "H", "", "Am " })
        EXPECT_FALSE (NameParser::isKnownKey (notKey)) << notKey;

    for (const char* category : { "Drums", "Kick", "Perc", "Bass", "Synth", "FX", "Vox" })
        EXPECT_TRUE (NameParser::isKnownCategory (category)) << category;
    // "Live_Instrument" is refused here because splitting at underscores can't yield it as one
    // token. Clip names still get that category, from the two neighbouring tokens.
    for (const char* notCategory : { "drums", "Fx", "Live_Instrument", "Live", "" })
        EXPECT_FALSE (NameParser::isKnownCategory (notCategory)) << notCategory;
}

TEST (NameParser, NumbersAreDigitTokensThatFitThirtyTwoBits)
{
    EXPECT_EQ (NameParser::parseNumber ("0124"), 124);
    EXPECT_EQ (NameParser::parseNumber ("0"), 0);
    EXPECT_EQ (NameParser::parseNumber ("2147483647"), INT_MAX);
    // Leading zeros don't count against the limit: the value decides, not the number of digits.
    EXPECT_EQ (NameParser::parseNumber ("000000000000000000120"), 120);
    // Too long for 32 bits: an ordinary word, not a tempo.
    EXPECT_EQ (NameParser::parseNumber ("2147483648"), std::nullopt);
    // This value overflows 64 bits too, so a wider accumulator alone would not be enough to detect
    // it.
    EXPECT_EQ (NameParser::parseNumber ("99999999999999999999999999"), std::nullopt);
    // Signs and leading spaces are refused, though strtol would accept them.
    for (const char* word : { "", "-5", "+5", "12a", " 12", "1.5", "\xd9\xa1" }) // the last is Arabic-Indic 1
        EXPECT_EQ (NameParser::parseNumber (word), std::nullopt) << word;
}

// Names are read from the end: two version tokens, then the tempo, then the key. "Harbour
// Lights_Extra_Fsm_140_1_0" gives version 1.0, tempo 140 and key Fsm; the first token is the name
// and "Extra" is dropped. Without a tempo, the key sits right before the version.
TEST (NameParser, PackNames)
{
    const PackCase cases[] = {
        { "Night Drive_Am_124_1_2", "Night Drive", "Am", 124, "1.2" },
        { "Dust_95_2_0", "Dust", noKey, 95, "2.0" },
        { "Harbour Lights_Extra_Fsm_140_1_0", "Harbour Lights", "Fsm", 140, "1.0" },
        { "Cold Room_F#m_128_1_0", "Cold Room", noKey, 128, "1.0" },
        { "Sunset_Am_1_0", "Sunset", "Am", 0, "1.0" },
        { "Deep_0_1_0", "Deep", noKey, 0, "1.0" },
        { "Loops_128", "", noKey, 0, "" },
        { "__Old__Set_120__1_0", "Old", noKey, 120, "1.0" },
        { "Am_120_1_0", "Am", noKey, 120, "1.0" }, // token 0 is never a key
        { "Pad_Cm_Extra_120_1_0", "Pad", noKey, 120, "1.0" }, // the key must sit right before the tempo
        { "Beta_Am_124_v1_rc", "Beta", "Am", 124, "v1.rc" }, // version tokens need not be numbers
        { "Huge_99999999999_1_0", "Huge", noKey, 0, "1.0" }, // tempo too long for 32 bits: no tempo
        { "Zeros_Am_0000124_1_0", "Zeros", "Am", 124, "1.0" },
        { "", "", noKey, 0, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.folderName);
        const auto info = NameParser::parsePack (c.folderName);
        // The id is the full folder name even when nothing else could be read, as with
        // "Loops_128".
        EXPECT_EQ (info.id, c.folderName);
        EXPECT_EQ (info.name, c.name);
        EXPECT_EQ (info.key, c.key);
        EXPECT_EQ (info.bpm, c.bpm);
        EXPECT_EQ (info.version, c.version);
    }
}

// In "Live_Instrument_Pad_Wide_Fm_90_Wavetable" the end gives Wavetable, 90 and Fm, the first two
// tokens form the category, and "Pad Wide" is left.
TEST (NameParser, ClipNames)
{
    const ElementCase cases[] = {
        { "Bass_Reese Growl_Am_124_Operator", "Bass", "Reese Growl", "Am", 124, "Operator" },
        { "Drums_Top_Loop_128_Drum_Rack", "Drums", "Top Loop", noKey, 128, "Drum Rack" },
        { "Live_Instrument_Pad_Wide_Fm_90_Wavetable", "Live_Instrument", "Pad Wide", "Fm", 90, "Wavetable" },
        { "Night Drive_Synth_Arp_Cm_124", "Synth", "Arp", "Cm", 124, "" },
        { "FX_Riser_Instrument_Rack", "FX", "Riser", noKey, 0, "Instrument Rack" },
        { "Synth_Lead_Drum_Synth", "Synth", "Lead", noKey, 0, "Drum Synth" },
        { "Texture_Field_Rec_75", "", "Texture Field Rec", noKey, 75, "" },
        { "Am_120_Simpler", "", "Am", noKey, 120, "Simpler" },
        { "Kick_Punchy", "", "", noKey, 0, "" },
        { "Perc_Shaker_Rack", "Perc", "Shaker Rack", noKey, 0, "" }, // Rack alone is no device
        { "Bass_Sub_Drum_Rack_Operator", "Bass", "Sub Drum Rack", noKey, 0, "Operator" }, // one device only
        { "Kick_Drum_Rack", "Kick", "", noKey, 0, "Drum Rack" },
        { "Synth_Live_Instrument", "Synth", "Live Instrument", noKey, 0, "" }, // first category wins
        { "Pad_Live_Instrument_Am_90", "Live_Instrument", "", "Am", 90, "" },
        { "Pad_Live_120_Instrument_Rack",
          "",
          "Pad Live",
          noKey,
          120,
          "Instrument Rack" }, // Instrument claimed by the device
        { "Vox_Chop_99999999999", "Vox", "Chop 99999999999", noKey, 0, "" }, // too long for a tempo: a word
        { "Bass__Wobble___Gm_0140_", "Bass", "Wobble", "Gm", 140, "" },
        { "Operator_Simpler_Sampler", "", "Operator Simpler", noKey, 0, "Sampler" },
        { "A_B_C", "", "A B", "C", 0, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.clipName);
        const auto info = NameParser::parseElement (c.clipName);
        EXPECT_EQ (info.name, c.clipName);
        EXPECT_EQ (info.category, c.category);
        EXPECT_EQ (info.subcategory, c.subcategory);
        EXPECT_EQ (info.key, c.key);
        EXPECT_EQ (info.bpm, c.bpm);
        EXPECT_EQ (info.device, c.device);
    }
}

TEST (NameParser, DeviceLowersLastPastItsTokens)
{
    struct Case
    {
        std::vector<std::string> tokens;
        // When the device takes every token, last wraps around: 1 minus two tokens becomes the
        // largest std::size_t. Adding one gives 0, the number of tokens left, but the value must
        // not be used as an index.
        std::size_t last, expectedLast;
        std::string device;
    };
    const Case cases[] = {
        { { "X", "Drum", "Rack" }, 2, 0, "Drum Rack" },
        { { "X", "Drum", "Synth" }, 2, 0, "Drum Synth" },
        { { "X", "Instrument", "Rack" }, 2, 0, "Instrument Rack" },
        { { "X", "Impulse" }, 1, 0, "Impulse" },
        { { "X", "Rack" }, 1, 1, "" },
        { { "Drum", "Rack", "X" }, 1, std::size_t (-1), "Drum Rack" }, // looks only up to last
        { { "Operator" }, 0, std::size_t (-1), "Operator" }, // nothing left unclaimed
        { { "Rack" }, 0, 0, "" },
        { {}, 0, 0, "" },
        { { "Operator" }, 5, 5, "" }, // an index outside the tokens
    };

    for (const auto& c : cases)
    {
        // parseDevice changes its second argument, so it gets a copy and the row stays const.
        auto last = c.last;
        EXPECT_EQ (NameParser::parseDevice (c.tokens, last), c.device);
        EXPECT_EQ (last, c.expectedLast);
    }
}

TEST (NameParser, RenderNames)
{
    struct Case
    {
        std::string fileName, withoutExtension, baseName;
        // Renders use -1 for no tempo, because "Pad_0.ogg" has a real tempo of 0.
        int bpm;
    };
    const Case cases[] = {
        { "Bass_Reese Growl_Am_124_Operator_120.ogg",
          "Bass_Reese Growl_Am_124_Operator_120",
          "Bass_Reese Growl_Am_124_Operator",
          120 },
        { "Loop_0128.wav", "Loop_0128", "Loop", 128 },
        { "Kick_Punchy.ogg", "Kick_Punchy", "Kick_Punchy", -1 },
        { "Pad_90.OGG", "Pad_90.OGG", "Pad_90.OGG", -1 },
        { "Arp_.mp3", "Arp_", "Arp_", -1 },
        { "120.ogg", "120", "120", -1 },
        { ".ogg", ".ogg", ".ogg", -1 },
        { "a.mp4", "a", "a", -1 },
        { "Pad_0.ogg", "Pad_0", "Pad", 0 },
        { "Pad_90.ogg.ogg", "Pad_90.ogg", "Pad_90.ogg", -1 }, // one extension only
        { "Pad_99999999999.ogg", "Pad_99999999999", "Pad_99999999999", -1 }, // too long for a tempo
        { "_90.ogg", "_90", "", 90 },
        { "", "", "", -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileName);
        EXPECT_EQ (NameParser::removeRenderExtension (c.fileName), c.withoutExtension);
        // The base name loses the last token only when that is a tempo after an underscore.
        // "Loop_0128.wav" becomes "Loop", while "120.ogg" has no underscore and stays "120".
        EXPECT_EQ (NameParser::renderBaseName (c.fileName), c.baseName);
        EXPECT_EQ (NameParser::parseRenderBpm (c.fileName), c.bpm);
    }
}

TEST (NameParser, MetadataNames)
{
    using Pair = std::pair<std::string, std::string>;
    // The first part runs from the leading underscore to the next one, and later underscores
    // become spaces. In "__x.txt" the second underscore ends the first part at once, leaving it
    // empty with "x" as the value.
    const std::pair<std::string, Pair> cases[] = {
        { "_Author_Studio_North.txt", { "Author", "Studio North" } },
        { "_Genre_Deep_House.txt", { "Genre", "Deep House" } },
        { "_Checked_by_QA_Team.txt", { "Checked", "by QA Team" } },
        { "_Notes.txt", { "Notes", "" } },
        { "Author_Studio.txt", { "", "" } },
        { "_Genre_Techno.TXT", { "Genre", "Techno.TXT" } },
        { "_Author_v1.2_final.txt", { "Author", "v1.2 final" } },
        { ".txt", { "", "" } },
        { "_.txt", { "", "" } },
        { "_", { "", "" } },
        { "__x.txt", { "", "x" } },
        { "", { "", "" } },
    };

    for (const auto& [fileName, expected] : cases)
        EXPECT_EQ (NameParser::parseMetadataFile (fileName), expected) << fileName;
}
