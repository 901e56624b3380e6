/*
 * Checks how the settings object reads its JSON file when it is constructed, fills gaps with
 * defaults and writes the file back in a fixed layout. The fixture deletes the settings folder
 * around each test, so a test that needs a file must write it before it constructs a
 * GlobalSettings. A second object constructed after a save shows what reached the disk, as opposed
 * to what the first still holds in memory.
 */
#include "core/GlobalSettings.h"

#include <gtest/gtest.h>

using tarvelo::GlobalSettings;

namespace
{
// Every test starts without a settings folder (the test main gives the program a
// private HOME, shared by the tests of one run).
class GlobalSettingsTest : public testing::Test
{
protected:
    void SetUp() override { folder().deleteRecursively(); }
    void TearDown() override { folder().deleteRecursively(); }

    // Derived from the settings path, so the fixture cleans whatever folder the code under test
    // really uses.
    static juce::File folder() { return GlobalSettings::getSettingsFile().getParentDirectory(); }

    static void writeFile (const juce::String& text)
    {
        // SetUp has removed the folder, so it must be made again before a file can be written into
        // it.
        folder().createDirectory();
        GlobalSettings::getSettingsFile().replaceWithText (text);
    }

    // A snapshot of four fields as text, so one comparison covers them and a failure prints
    // readable values. keepKey and preparedLoopsMegabytes are not in it; tests that care about
    // those check them directly.
    static std::vector<std::string> valuesOf (const GlobalSettings& s)
    {
        return { s.onboardingCompleted ? "true" : "false",
                 s.sidebarSide.toStdString(),
                 s.theme.toStdString(),
                 s.language.toStdString() };
    }
};

using Values = std::vector<std::string>;
} // namespace

TEST_F (GlobalSettingsTest, LivesInTheUsersConfigFolder)
{
    const auto expected = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                              .getChildFile (".config/VokelPluginBeta/settings.json");
    EXPECT_EQ (GlobalSettings::getSettingsFile(), expected);
    EXPECT_EQ (GlobalSettings().settingsFile, expected);
}

TEST_F (GlobalSettingsTest, WithoutAFileGivesTheDefaultsAndCreatesNothing)
{
    GlobalSettings settings;
    EXPECT_EQ (valuesOf (settings), (Values { "false", "right", "dark", "en" }));
    // Reading must have no side effect: constructing the object may not even create the folder.
    EXPECT_FALSE (folder().exists());

    const auto v = settings.toVar();
    EXPECT_TRUE (v["onboardingCompleted"].isBool());
    EXPECT_EQ (v["sidebarSide"].toString(), "right");
}

TEST_F (GlobalSettingsTest, ReadsWhatTheFileHoldsWithDefaultsForTheRest)
{
    // Scalars of another type are converted, not rejected: 5 becomes "5", and null becomes an
    // empty string where a missing key would give "right". Text that is not a complete JSON object
    // gives the defaults throughout, so the "light" in the unclosed object is not picked up.
    const std::pair<juce::String, Values> cases[] = {
        { R"({"theme": "light"})", { "false", "right", "light", "en" } },
        { R"({"language": 5})", { "false", "right", "dark", "5" } },
        { R"({"language": "de", "onboardingCompleted": true, "extra": [1], "sidebarSide": "left", "theme": "x"})",
          { "true", "left", "x", "de" } },
        { R"({"onboardingCompleted": 1, "theme": true, "sidebarSide": null})",
          { "true", "", "1", "en" } }, // juce::var writes a boolean as 1
        { "{\r\n  \"theme\": \"light\"\r\n}\r\n", { "false", "right", "light", "en" } },
        { juce::String::fromUTF8 ("\xef\xbb\xbf{\"theme\": \"light\"}"),
          { "false", "right", "light", "en" } }, // byte-order mark
        { R"([1, 2, 3])", { "false", "right", "dark", "en" } },
        { R"("just text")", { "false", "right", "dark", "en" } },
        { R"(42)", { "false", "right", "dark", "en" } },
        { "not json at all", { "false", "right", "dark", "en" } },
        { R"({"theme": "light")", { "false", "right", "dark", "en" } },
        { "", { "false", "right", "dark", "en" } },
    };

    for (const auto& [text, expected] : cases)
    {
        writeFile (text);
        EXPECT_EQ (valuesOf (GlobalSettings()), expected) << text;
    }
}

TEST_F (GlobalSettingsTest, ObjectAndArrayValuesCountAsMissing)
{
    writeFile (R"({"theme": {"nested": [1, {"a": null}]}, "language": [true, 1.5], "onboardingCompleted": {},
                  "sidebarSide": "left"})");
    GlobalSettings settings;
    EXPECT_EQ (valuesOf (settings), (Values { "false", "left", "dark", "en" }));
    // Saving writes the defaults in place of the nested values, so the second object reads the
    // same four values from plain entries.
    settings.save();
    EXPECT_EQ (valuesOf (GlobalSettings()), (Values { "false", "left", "dark", "en" }));
}

TEST_F (GlobalSettingsTest, SaveWritesTheSixKeysInOrderWithCrLfAndCreatesTheFolder)
{
    // The key "obsolete" is read here but must not come back: the saved text below holds the six
    // known keys only.
    writeFile (R"({"theme": "light", "language": "fr", "obsolete": 1})");
    GlobalSettings settings;
    EXPECT_TRUE (settings.keepKey) << "on unless the file says otherwise";
    // With the file gone after loading, "light" and "fr" in the saved text can only come from
    // memory, and save has to make the folder itself.
    folder().deleteRecursively();

    settings.onboardingCompleted = true;
    settings.keepKey = false;
    settings.save();

    const auto file = GlobalSettings::getSettingsFile();
    ASSERT_TRUE (file.existsAsFile());

    // Read as raw bytes, so that line endings and a possible byte-order mark are seen exactly as
    // written.
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto text = bytes.toString();
    EXPECT_EQ (text,
               "{\r\n"
               "  \"onboardingCompleted\": true,\r\n"
               "  \"sidebarSide\": \"right\",\r\n"
               "  \"theme\": \"light\",\r\n"
               "  \"language\": \"fr\",\r\n"
               "  \"keepKey\": false,\r\n"
               "  \"preparedLoopsMegabytes\": 1024\r\n"
               "}");
    EXPECT_NE (static_cast<const unsigned char*> (bytes.getData())[0], 0xef); // no byte-order mark

    const auto reread = juce::JSON::parse (file);
    ASSERT_NE (reread.getDynamicObject(), nullptr);
    const auto& properties = reread.getDynamicObject()->getProperties();
    ASSERT_EQ (properties.size(), 6);
    EXPECT_EQ (properties.getName (0).toString(), "onboardingCompleted");
    EXPECT_EQ (properties.getName (3).toString(), "language");
    EXPECT_EQ (properties.getName (4).toString(), "keepKey");

    EXPECT_EQ (valuesOf (GlobalSettings()), (Values { "true", "right", "light", "fr" }));
    EXPECT_FALSE (GlobalSettings().keepKey);
}

TEST_F (GlobalSettingsTest, LineBreaksInsideValuesStayEscaped)
{
    GlobalSettings settings;
    settings.theme = "a\nb\r\nc";
    settings.language = juce::String::fromUTF8 ("fran\xc3\xa7"
                                                "ais");
    settings.save();

    const auto text = GlobalSettings::getSettingsFile().loadFileAsString();
    // Six entries give seven breaks, one after the opening brace and one after each entry. At two
    // characters each, removing them shortens the text by 14; a raw break inside theme would make
    // the difference larger.
    EXPECT_EQ (text.removeCharacters ("\r\n").length() + 2 * 7, text.length()); // only the 7 layout breaks
    GlobalSettings reread;
    EXPECT_EQ (reread.theme, "a\nb\r\nc");
    EXPECT_EQ (reread.language,
               juce::String::fromUTF8 ("fran\xc3\xa7"
                                       "ais"));
}

TEST_F (GlobalSettingsTest, ToVarBuildsANewObjectEachCall)
{
    GlobalSettings settings;
    auto first = settings.toVar();
    // A juce::var refers to its object, it does not copy it. If toVar handed out one shared
    // object, this extra property would appear in the second result and make its size seven.
    first.getDynamicObject()->setProperty ("currentHostBpm", 120);

    const auto second = settings.toVar();
    ASSERT_NE (second.getDynamicObject(), first.getDynamicObject());
    const auto& properties = second.getDynamicObject()->getProperties();
    ASSERT_EQ (properties.size(), 6);
    const char* names[] = { "onboardingCompleted", "sidebarSide", "theme", "language", "keepKey", "preparedLoopsMegabytes" };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (properties.getName (i).toString(), names[i]);
}

TEST_F (GlobalSettingsTest, AnUnwritableLocationKeepsTheValuesInMemory)
{
    // A plain file where the folder should be: neither folder nor file can be made.
    folder().getParentDirectory().createDirectory();
    folder().replaceWithText ("in the way");

    GlobalSettings settings;
    settings.onboardingCompleted = true;
    settings.save();
    // A failed save must leave the object usable with the value just set.
    EXPECT_TRUE (settings.onboardingCompleted);
    EXPECT_FALSE (GlobalSettings::getSettingsFile().existsAsFile());

    folder().deleteFile();
}

// The prepared loops' limit is a size: a number, bounded; anything else keeps the default.
TEST_F (GlobalSettingsTest, ThePreparedLoopsLimitIsANumberOfMegabytes)
{
    struct Case
    {
        const char* value;
        juce::int64 megabytes;
    };
    // Numbers are cut to whole megabytes and bounded: 2.5 gives 2, -5 gives 0. 1e30 is more than a
    // 64-bit integer can hold, so it must end at the maximum. A quoted "300" is text, not a
    // number, and keeps 1024.
    for (const auto& c : { Case { "200", 200 },
                           Case { "0", 0 },
                           Case { "-5", 0 },
                           Case { "2.5", 2 },
                           Case { "1e30", GlobalSettings::kMaxPreparedLoopsMegabytes },
                           Case { "\"300\"", 1024 },
                           Case { "[1]", 1024 },
                           Case { "null", 1024 } })
    {
        // The value is pasted in unquoted, so a case that means a string carries its own quotes.
        writeFile (juce::String ("{\"preparedLoopsMegabytes\": ") + c.value + "}");
        EXPECT_EQ (GlobalSettings().preparedLoopsMegabytes, c.megabytes) << c.value;
    }
}
