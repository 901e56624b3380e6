#include "core/GlobalSettings.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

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

    static juce::File folder() { return GlobalSettings::getSettingsFile().getParentDirectory(); }
    static juce::File file() { return GlobalSettings::getSettingsFile(); }

    static void writeFile (const juce::String& text)
    {
        folder().createDirectory();
        file().replaceWithText (text);
    }

    static std::vector<std::string> valuesOf (const GlobalSettings& s)
    {
        return { s.isOnboardingCompleted() ? "true" : "false",
                 s.getSidebarSide().toStdString(),
                 s.getTheme().toStdString(),
                 s.getLanguage().toStdString() };
    }

    // Changes are written on the user-data thread: waits (ten seconds at most) until the
    // file holds what a test waits for.
    static bool fileHolds (const std::function<bool (const juce::var&)>& predicate)
    {
        return tarvelo::test::pumpMessagesUntil ([&] { return predicate (juce::JSON::parse (file())); }, 10000);
    }

    static bool fileHolds (const char* key, const juce::var& value)
    {
        return fileHolds (
            [&] (const juce::var& v)
            { return v.getDynamicObject() != nullptr && v.getDynamicObject()->hasProperty (key) && v[key] == value; });
    }
};

using Values = std::vector<std::string>;

// What a host process of the test below changes, and the names it reads its task from.
constexpr int kChangesPerHost = 40;
constexpr const char* kFileVariable = "VOKEL_SETTINGS_TEST_FILE";
constexpr const char* kKeyVariable = "VOKEL_SETTINGS_TEST_KEY";
constexpr const char* kGoVariable = "VOKEL_SETTINGS_TEST_GO";

struct RecordingListener : GlobalSettings::Listener
{
    void globalSettingsChanged (const GlobalSettings& settings) override { heard.add (settings.toVar()); }
    juce::Array<juce::var> heard;
};
} // namespace

TEST_F (GlobalSettingsTest, LivesInTheUsersConfigFolder)
{
    const auto expected = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                              .getChildFile (".config/VokelPluginBeta/settings.json");
    EXPECT_EQ (GlobalSettings::getSettingsFile(), expected);
    EXPECT_EQ (GlobalSettings().getFile(), expected);
    EXPECT_EQ (GlobalSettings::shared()->getFile(), expected);
}

TEST_F (GlobalSettingsTest, WithoutAFileGivesTheDefaultsAndCreatesNothing)
{
    GlobalSettings settings;
    EXPECT_EQ (valuesOf (settings), (Values { "false", "right", "dark", "en" }));
    EXPECT_TRUE (settings.keepsKey());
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
    settings.setKeepKey (false);
    ASSERT_TRUE (fileHolds ("keepKey", false));
    EXPECT_EQ (valuesOf (GlobalSettings()), (Values { "false", "left", "dark", "en" }));
}

TEST_F (GlobalSettingsTest, AChangeWritesTheSixKeysInOrderWithCrLfAndCreatesTheFolder)
{
    writeFile (R"({"theme": "light", "language": "fr", "obsolete": 1})");
    GlobalSettings settings;
    EXPECT_TRUE (settings.keepsKey()) << "on unless the file says otherwise";
    folder().deleteRecursively();

    settings.setOnboardingCompleted (true);
    settings.setKeepKey (false);
    ASSERT_TRUE (fileHolds ("keepKey", false));

    juce::MemoryBlock bytes;
    file().loadFileAsData (bytes);
    EXPECT_EQ (bytes.toString(),
               "{\r\n"
               "  \"onboardingCompleted\": true,\r\n"
               "  \"sidebarSide\": \"right\",\r\n"
               "  \"theme\": \"light\",\r\n"
               "  \"language\": \"fr\",\r\n"
               "  \"keepKey\": false,\r\n"
               "  \"evenLoudness\": true\r\n"
               "}");
    EXPECT_NE (static_cast<const unsigned char*> (bytes.getData())[0], 0xef); // no byte-order mark

    EXPECT_EQ (valuesOf (GlobalSettings()), (Values { "true", "right", "light", "fr" }));
    EXPECT_FALSE (GlobalSettings().keepsKey());
    EXPECT_EQ (folder().findChildFiles (juce::File::findFiles, false, "*.tmp", juce::File::FollowSymlinks::no).size(),
               0)
        << "a temporary file was left";
}

TEST_F (GlobalSettingsTest, EvenLoudnessIsOnUnlessTheFileSaysOffAndIsWrittenWhenChanged)
{
    struct Case
    {
        const char* file;
        bool expected;
    };
    for (const auto& c : { Case { "{}", true },
                           Case { R"({"evenLoudness": false})", false },
                           Case { R"({"evenLoudness": true})", true },
                           Case { R"({"evenLoudness": 0})", false },
                           Case { R"({"evenLoudness": [false]})", true },
                           Case { "not JSON", true } })
    {
        writeFile (c.file);
        EXPECT_EQ (GlobalSettings().playsEvenLoudness(), c.expected) << c.file;
    }

    writeFile ("{}");
    GlobalSettings settings;
    settings.setEvenLoudness (false);
    EXPECT_FALSE (settings.playsEvenLoudness());
    EXPECT_EQ (settings.toVar()["evenLoudness"], juce::var (false));
    ASSERT_TRUE (fileHolds ("evenLoudness", false));
    EXPECT_FALSE (GlobalSettings().playsEvenLoudness());
}

TEST_F (GlobalSettingsTest, LineBreaksInsideValuesStayEscaped)
{
    const auto french = juce::String::fromUTF8 ("fran\xc3\xa7"
                                                "ais");
    auto* held = new juce::DynamicObject();
    held->setProperty ("theme", "a\nb\r\nc");
    held->setProperty ("language", french);
    writeFile (juce::JSON::toString (juce::var (held)));

    GlobalSettings settings;
    settings.setKeepKey (false);
    ASSERT_TRUE (fileHolds ("keepKey", false));

    const auto text = file().loadFileAsString();
    EXPECT_EQ (text.removeCharacters ("\r\n").length() + 2 * 7, text.length()); // only the 7 layout breaks
    GlobalSettings reread;
    EXPECT_EQ (reread.getTheme(), "a\nb\r\nc");
    EXPECT_EQ (reread.getLanguage(), french);
}

TEST_F (GlobalSettingsTest, ToVarBuildsANewObjectEachCall)
{
    GlobalSettings settings;
    auto first = settings.toVar();
    first.getDynamicObject()->setProperty ("currentHostBpm", 120);

    const auto second = settings.toVar();
    ASSERT_NE (second.getDynamicObject(), first.getDynamicObject());
    const auto& properties = second.getDynamicObject()->getProperties();
    ASSERT_EQ (properties.size(), 6);
    const char* names[] = { "onboardingCompleted", "sidebarSide", "theme", "language", "keepKey", "evenLoudness" };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (properties.getName (i).toString(), names[i]);
}

TEST_F (GlobalSettingsTest, AnUnwritableLocationKeepsTheValuesInMemoryAndSaysSo)
{
    // A plain file where the folder should be: neither folder nor file can be made.
    folder().getParentDirectory().createDirectory();
    folder().replaceWithText ("in the way");

    const auto logStart = tarvelo::test::logFileSize();
    GlobalSettings settings;
    settings.setOnboardingCompleted (true);
    EXPECT_TRUE (settings.isOnboardingCompleted());
    EXPECT_TRUE (tarvelo::test::pumpMessagesUntil (
        [&]
        {
            return tarvelo::test::logMessagesSince (logStart).contains ("[SETTINGS] could not create the folder "
                                                                        + folder().getFullPathName()
                                                                        + ", onboardingCompleted not written");
        },
        10000));
    EXPECT_TRUE (settings.isOnboardingCompleted());

    folder().deleteFile();
}

// Another host's instance has a store of its own on the same file: what either changes
// survives the other's later change of another key, and so do keys written by hand or by
// a later version of the plug-in.
TEST_F (GlobalSettingsTest, AChangeKeepsWhatOthersWroteToOtherKeys)
{
    writeFile (R"({"theme": "light"})");
    GlobalSettings ours, theirs;

    theirs.setOnboardingCompleted (true);
    ASSERT_TRUE (fileHolds ("onboardingCompleted", true));
    ours.setKeepKey (false);
    ASSERT_TRUE (fileHolds ("keepKey", false));
    EXPECT_EQ (juce::JSON::parse (file())["onboardingCompleted"], juce::var (true)) << "their change was lost";

    // Edited by hand meanwhile: another theme, a key this version does not know.
    auto edited = juce::JSON::parse (file());
    edited.getDynamicObject()->setProperty ("theme", "sepia");
    edited.getDynamicObject()->setProperty ("fromALaterVersion", 7);
    file().replaceWithText (juce::JSON::toString (edited));

    ours.setKeepKey (true);
    ASSERT_TRUE (fileHolds ("keepKey", true));
    const auto now = juce::JSON::parse (file());
    EXPECT_EQ (now["theme"].toString(), "sepia");
    EXPECT_EQ (now["onboardingCompleted"], juce::var (true));
    EXPECT_EQ (now["fromALaterVersion"], juce::var (7));
    EXPECT_EQ (now.getDynamicObject()->getProperties().getName (4).toString(), "keepKey") << "the six come first";
    EXPECT_EQ (now.getDynamicObject()->getProperties().getName (5).toString(), "evenLoudness") << "the six come first";
    EXPECT_EQ (valuesOf (GlobalSettings()), (Values { "true", "right", "sepia", "en" }));
}

// One store per process: every holder sees a change at once and every listener hears it.
TEST_F (GlobalSettingsTest, TheSharedStoreIsOnePerProcessAndTellsEveryListener)
{
    writeFile (R"({"language": "de"})");
    auto first = GlobalSettings::shared();
    auto second = GlobalSettings::shared();
    ASSERT_EQ (first, second);
    EXPECT_EQ (second->getLanguage(), "de");

    RecordingListener a, b;
    first->addListener (&a);
    second->addListener (&b);
    first->setKeepKey (false);
    EXPECT_FALSE (second->keepsKey());
    ASSERT_EQ (b.heard.size(), 1);
    EXPECT_EQ (b.heard[0]["keepKey"], juce::var (false));
    EXPECT_EQ (b.heard[0]["language"].toString(), "de");
    EXPECT_EQ (a.heard.size(), 1);

    second->removeListener (&b);
    second->setOnboardingCompleted (true);
    EXPECT_EQ (a.heard.size(), 2);
    EXPECT_EQ (b.heard.size(), 1) << "a listener that left was told";
    first->removeListener (&a);
    ASSERT_TRUE (fileHolds ("onboardingCompleted", true));

    // With the last holder gone, the next store reads the file anew.
    first.reset();
    second.reset();
    writeFile (R"({"language": "fr"})");
    const auto next = GlobalSettings::shared();
    EXPECT_EQ (next->getLanguage(), "fr");
}

// Two hosts (this test program, started twice), each with its own store on one file, change
// one key each, over and over at the same moment: each host's last value stays. A host that
// wrote its whole copy would put back the other's key as it read it at its start.
TEST_F (GlobalSettingsTest, TwoHostsChangingAtOnceKeepEachOthersLastValue)
{
    tarvelo::test::TempFolder temp;
    const auto shared = temp / "settings.json";
    const auto go = temp / "go";

    std::vector<tarvelo::test::ChildVariables> hosts;
    for (const char* key : { "onboardingCompleted", "keepKey" })
        hosts.push_back ({ { kFileVariable, shared.getFullPathName() },
                           { kKeyVariable, key },
                           { kGoVariable, go.getFullPathName() } });
    const auto failed = tarvelo::test::runTestInChildProcesses (
        "GlobalSettingsTest.DISABLED_HostProcess",
        hosts,
        [&]
        {
            // Both have read the file before either writes.
            EXPECT_TRUE (tarvelo::test::pumpMessagesUntil (
                [&] { return (temp / "ready-onboardingCompleted").exists() && (temp / "ready-keepKey").exists(); },
                60000));
            go.create();
        });
    EXPECT_EQ (failed, juce::StringArray());

    const GlobalSettings reread (shared);
    EXPECT_TRUE (reread.isOnboardingCompleted()) << "the first host's last change was lost";
    EXPECT_FALSE (reread.keepsKey()) << "the second host's last change was lost";
}

// A host of the test above, run only in the processes it starts: its changes end with
// onboardingCompleted true or keepKey false, and are all on disk when the process has ended.
TEST_F (GlobalSettingsTest, DISABLED_HostProcess)
{
    const char* path = std::getenv (kFileVariable);
    const char* key = std::getenv (kKeyVariable);
    const char* go = std::getenv (kGoVariable);
    ASSERT_TRUE (path != nullptr && key != nullptr && go != nullptr);
    GlobalSettings store ((juce::File (path)));
    ASSERT_TRUE (juce::File (go).getSiblingFile ("ready-" + juce::String (key)).create());
    ASSERT_TRUE (tarvelo::test::pumpMessagesUntil ([&] { return juce::File (go).exists(); }, 60000));
    for (int i = 0; i < kChangesPerHost; ++i)
    {
        if (juce::String (key) == "keepKey")
            store.setKeepKey (i % 2 == 0);
        else
            store.setOnboardingCompleted (i % 2 == 1);
    }
}

// The prepared loops' limit is a size: a number, bounded; anything else keeps the default.
TEST_F (GlobalSettingsTest, ThePreparedLoopsLimitIsANumberOfMegabytes)
{
    struct Case
    {
        const char* value;
        juce::int64 megabytes;
    };
    for (const auto& c : { Case { "200", 200 },
                           Case { "0", 0 },
                           Case { "-5", 0 },
                           Case { "2.5", 2 },
                           Case { "1e30", GlobalSettings::kMaxPreparedLoopsMegabytes },
                           Case { "\"300\"", 1024 },
                           Case { "[1]", 1024 },
                           Case { "null", 1024 } })
    {
        writeFile (juce::String ("{\"preparedLoopsMegabytes\": ") + c.value + "}");
        EXPECT_EQ (GlobalSettings().getPreparedLoopsMegabytes(), c.megabytes) << c.value;
    }
}
