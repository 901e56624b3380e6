#include "core/UserDataStore.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using tarvelo::UserDataStore;
using tarvelo::test::TempFolder;

namespace
{
juce::var parse (const char* json) { return juce::JSON::parse (juce::String (json)); }

// One line without spaces (no test value holds one).
juce::String compact (const juce::var& value) { return juce::JSON::toString (value, true).removeCharacters (" "); }

juce::Array<juce::File> setAsideFiles (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, false, "userData.corrupt-*");
}

// How many entries each writer adds, and the names the writer process reads its task from.
constexpr int kEntriesPerWriter = 60;
constexpr const char* kFileVariable = "VOKEL_USERDATA_TEST_FILE";
constexpr const char* kPrefixVariable = "VOKEL_USERDATA_TEST_PREFIX";
constexpr const char* kGoVariable = "VOKEL_USERDATA_TEST_GO";

void addEntries (const UserDataStore& store, const juce::String& prefix)
{
    for (int i = 0; i < kEntriesPerWriter; ++i)
        store.update (juce::JSON::parse (R"({"add": {"favourites": [")" + prefix + juce::String (i) + R"("]}})"));
}

void expectEveryEntry (const juce::var& content, const juce::StringArray& prefixes)
{
    const auto* favourites = content["favourites"].getArray();
    ASSERT_NE (favourites, nullptr) << compact (content);
    EXPECT_EQ (favourites->size(), kEntriesPerWriter * prefixes.size());
    for (const auto& prefix : prefixes)
        for (int i = 0; i < kEntriesPerWriter; ++i)
            EXPECT_TRUE (favourites->contains (prefix + juce::String (i))) << prefix << i;
}
} // namespace

TEST (UserDataStoreTest, LivesBesideTheSettingsFile)
{
    EXPECT_EQ (UserDataStore::getDefaultFile(),
               juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                   .getChildFile (".config/VokelPluginBeta/userData.json"));
}

TEST (UserDataStoreTest, AppliesSetAddRemoveAndLimit)
{
    struct Case
    {
        const char* content;
        const char* changes;
        const char* expected;
    };
    const Case cases[] = {
        { "{}",
          R"({"set": {"autoAudition": false, "window": {"view": "recent"}}})",
          R"({"autoAudition":false,"window":{"view":"recent"}})" },
        { R"({"a": 1})", R"({"set": {"a": 2}})", R"({"a":2})" },
        // Added entries go to the front in the order given, an existing copy moves.
        { R"({"recent": ["x", "y"]})", R"({"add": {"recent": ["y", "z"]}})", R"({"recent":["z","y","x"]})" },
        { R"({"favourites": ["x", "y"]})", R"({"remove": {"favourites": ["x", "w"]}})", R"({"favourites":["y"]})" },
        { R"({"recent": ["a", "b", "c"]})",
          R"({"add": {"recent": ["d"]}, "limit": {"recent": 2}})",
          R"({"recent":["d","a"]})" },
        // A list that held something else becomes a list; malformed members change nothing.
        { R"({"favourites": 5})", R"({"add": {"favourites": ["a", 3]}})", R"({"favourites":["a"]})" },
        { R"({"favourites": ["a"]})",
          R"({"add": {"favourites": "b"}, "remove": {"favourites": 1}, "limit": {"favourites": "x"}, "set": 4})",
          R"({"favourites":["a"]})" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (compact (UserDataStore::applyChanges (parse (c.content), parse (c.changes))), c.expected)
            << c.changes;
}

TEST (UserDataStoreTest, KeepsUpdatesInTheFileAndLeavesNoTemporaryFile)
{
    TempFolder folder;
    const UserDataStore store (folder / "sub/userData.json");
    EXPECT_EQ (compact (store.read()), "{}");
    EXPECT_FALSE ((folder / "sub").exists()) << "reading creates nothing";

    store.update (parse (R"({"add": {"favourites": ["/lib/a.alc"]}, "set": {"volume": 0.5}})"));
    const auto reread = UserDataStore (folder / "sub/userData.json").read();
    EXPECT_EQ (compact (reread), R"({"volume":0.5,"favourites":["/lib/a.alc"]})");
    EXPECT_EQ ((folder / "sub").getNumberOfChildFiles (juce::File::findFiles), 2) << "the file and its lock file";
}

TEST (UserDataStoreTest, SetsABadFileAsideAndStartsEmpty)
{
    const juce::String big =
        "{\"a\": \"" + juce::String::repeatedString ("x", (int) UserDataStore::kMaxFileBytes) + "\"}";
    for (const auto& text : { juce::String ("not json"), juce::String ("[1, 2]"), juce::String ("{\"a\": "), big })
    {
        TempFolder folder;
        const auto file = folder.makeFile ("userData.json", text);
        const auto logStart = tarvelo::test::logFileSize();

        const UserDataStore store (file);
        EXPECT_EQ (compact (store.read()), "{}") << text.substring (0, 20);
        const auto aside = setAsideFiles (folder.get());
        ASSERT_EQ (aside.size(), 1) << text.substring (0, 20);
        EXPECT_EQ (aside[0].loadFileAsString(), text) << "kept as it was";
        EXPECT_TRUE (tarvelo::test::logMessagesSince (logStart).joinIntoString ("\n").contains (
            "set aside as " + aside[0].getFileName()));

        // The next update starts from the empty object.
        store.update (parse (R"({"add": {"favourites": ["a"]}})"));
        EXPECT_EQ (compact (store.read()), R"({"favourites":["a"]})");
    }
}

// A host that died during a write leaves its temporary file behind; the next write
// must not add to it.
TEST (UserDataStoreTest, ALeftoverTemporaryFileDoesNotCorruptTheNextWrite)
{
    TempFolder folder;
    const UserDataStore store (folder / "userData.json");
    store.update (parse (R"({"add": {"favourites": ["kept"]}})"));
    folder.makeFile ("userData.json.tmp", R"({"favourites": ["from a write that never finished", "and more text than the next one")");

    EXPECT_EQ (compact (store.update (parse (R"({"add": {"favourites": ["new"]}})"))), R"({"favourites":["new","kept"]})");
    EXPECT_EQ (compact (UserDataStore (folder / "userData.json").read()), R"({"favourites":["new","kept"]})");
    EXPECT_TRUE (setAsideFiles (folder.get()).isEmpty());
    EXPECT_FALSE ((folder / "userData.json.tmp").exists());
}

namespace
{
// Runs fn on a thread without the capabilities that let root read any file (Linux keeps
// capabilities per thread), so that a file without read permission cannot be opened,
// as for any other user.
void withoutFileCapabilities (const std::function<void()>& fn)
{
    std::thread thread (
        [&]
        {
            __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
            __user_cap_data_struct data[2] {};
            if (syscall (SYS_capget, &header, data) == 0)
            {
                for (const int cap : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH })
                    data[cap / 32].effective &= ~(1u << (cap % 32));
                syscall (SYS_capset, &header, data);
            }
            fn();
        });
    thread.join();
}
} // namespace

// A file that cannot be opened says nothing about its content: it stays where it is,
// and an update is not written over it.
TEST (UserDataStoreTest, AFileThatCannotBeOpenedIsNeitherSetAsideNorOverwritten)
{
    TempFolder folder;
    const auto file = folder.makeFile ("userData.json", R"({"favourites": ["precious"]})");
    file.setReadOnly (true);
    ASSERT_EQ (chmod (file.getFullPathName().toRawUTF8(), 0), 0);

    withoutFileCapabilities (
        [&]
        {
            const UserDataStore store (file);
            EXPECT_EQ (compact (store.read()), "{}");
            store.update (parse (R"({"add": {"favourites": ["new"]}})"));
        });

    ASSERT_EQ (chmod (file.getFullPathName().toRawUTF8(), 0644), 0);
    EXPECT_TRUE (setAsideFiles (folder.get()).isEmpty());
    EXPECT_EQ (compact (UserDataStore (file).read()), R"({"favourites":["precious"]})");
}

TEST (UserDataStoreTest, RefusesAnUpdateAboveTheSizeLimit)
{
    TempFolder folder;
    const UserDataStore store (folder / "userData.json");
    store.update (parse (R"({"set": {"a": 1}})"));
    const auto logStart = tarvelo::test::logFileSize();

    auto* set = new juce::DynamicObject();
    set->setProperty ("big", juce::String::repeatedString ("y", (int) UserDataStore::kMaxFileBytes));
    auto* changes = new juce::DynamicObject();
    changes->setProperty ("set", juce::var (set));

    EXPECT_EQ (compact (store.update (juce::var (changes))), R"({"a":1})");
    EXPECT_EQ (compact (store.read()), R"({"a":1})");
    EXPECT_TRUE (
        tarvelo::test::logMessagesSince (logStart).joinIntoString ("\n").contains ("[USERDATA] update refused"));
}

// Two stores on two threads (run under ThreadSanitizer by scripts/sanitize.sh thread).
TEST (UserDataStoreTest, TwoThreadsAddingAtOnceLoseNothing)
{
    TempFolder folder;
    const auto file = folder / "userData.json";
    std::thread first ([&] { addEntries (UserDataStore (file), "a"); });
    std::thread second ([&] { addEntries (UserDataStore (file), "b"); });
    first.join();
    second.join();
    expectEveryEntry (UserDataStore (file).read(), { "a", "b" });
}

// Two processes (this test program, started twice) add entries to one file at once.
TEST (UserDataStoreTest, TwoProcessesAddingAtOnceLoseNothing)
{
    TempFolder folder;
    const auto file = folder / "userData.json";
    const auto go = folder / "go";

    // Both are started; the go file lets them write at the same moment.
    std::vector<tarvelo::test::ChildVariables> writers;
    for (const char* prefix : { "p", "q" })
        writers.push_back ({ { kFileVariable, file.getFullPathName() },
                             { kPrefixVariable, prefix },
                             { kGoVariable, go.getFullPathName() } });
    EXPECT_EQ (tarvelo::test::runTestInChildProcesses (
                   "UserDataStoreTest.DISABLED_WriterProcess", writers, [&] { go.create(); }),
               juce::StringArray());
    expectEveryEntry (UserDataStore (file).read(), { "p", "q" });
}

// The writer of the test above, run only in the processes it starts.
TEST (UserDataStoreTest, DISABLED_WriterProcess)
{
    const char* file = std::getenv (kFileVariable);
    const char* prefix = std::getenv (kPrefixVariable);
    const char* go = std::getenv (kGoVariable);
    ASSERT_TRUE (file != nullptr && prefix != nullptr && go != nullptr);
    ASSERT_TRUE (tarvelo::test::pumpMessagesUntil ([&] { return juce::File (go).exists(); }, 60000));
    addEntries (UserDataStore (juce::File (file)), prefix);
}
