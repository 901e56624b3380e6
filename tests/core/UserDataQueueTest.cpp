#include "core/UserDataQueue.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using tarvelo::UserDataQueue;
using tarvelo::UserDataStore;
using tarvelo::test::pumpMessagesUntil;
using tarvelo::test::TempFolder;

namespace
{
juce::String compact (const juce::var& value) { return juce::JSON::toString (value, true).removeCharacters (" "); }

juce::var adding (const juce::String& favourite)
{
    return juce::JSON::parse (R"({"add": {"favourites": [")" + favourite + R"("]}})");
}

struct Answers
{
    UserDataQueue::Answer record (const juce::String& what)
    {
        return [this, what] (const juce::var& content)
        {
            EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread()) << what;
            got.add (what + " " + compact (content));
        };
    }

    juce::StringArray got;
};
} // namespace

// The store's lock is held by another "process" (an flock of our own), as a slow disk would
// hold a write: asking must not wait for it, and the answers come in the order asked, each
// seeing every update asked for before it.
TEST (UserDataQueue, AnswersInOrderOnTheMessageThreadWithoutWaitingForTheFile)
{
    TempFolder folder;
    const auto file = folder / "userData.json";
    const auto lockFd = ::open ((folder / "userData.json.lock").getFullPathName().toRawUTF8(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE (lockFd, 0);
    ASSERT_EQ (::flock (lockFd, LOCK_EX), 0);

    // The other "process" lets go once the calls returned, or after 10 s: calls that waited for
    // the file would return only then, and find it released.
    std::promise<void> returned;
    std::atomic<bool> released { false };
    std::thread other (
        [&, asked = returned.get_future()]
        {
            asked.wait_for (std::chrono::seconds (10));
            released = true;
            ::close (lockFd);
        });

    Answers answers;
    UserDataQueue queue { UserDataStore (file) };
    queue.update (adding ("a"), answers.record ("update a"));
    queue.read (answers.record ("read"));
    queue.update (adding ("b"), answers.record ("update b"));
    queue.read (answers.record ("read"));
    EXPECT_FALSE (released) << "the calls waited for the file";
    returned.set_value();
    other.join();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return answers.got.size() == 4; }, 10000)) << answers.got.joinIntoString (" | ");
    EXPECT_EQ (answers.got.joinIntoString (" | "),
               R"(update a {"favourites":["a"]} | read {"favourites":["a"]} | )"
               R"(update b {"favourites":["b","a"]} | read {"favourites":["b","a"]})");
}

// A window closed right after the page saved something: the saves still reach the file, and
// no answer reaches the window that is gone.
TEST (UserDataQueue, RunsWhatIsQueuedWhenDestroyedAndDropsTheAnswers)
{
    TempFolder folder;
    const auto file = folder / "userData.json";
    Answers answers;
    {
        UserDataQueue queue { UserDataStore (file) };
        for (int i = 0; i < 20; ++i)
            queue.update (adding ("x" + juce::String (i)), answers.record ("update"));
    }

    // Answers posted before this message would have been delivered before it.
    bool flushed = false;
    juce::MessageManager::callAsync ([&] { flushed = true; });
    ASSERT_TRUE (pumpMessagesUntil ([&] { return flushed; }, 10000));
    EXPECT_EQ (answers.got.size(), 0);

    const auto content = UserDataStore (file).read();
    const auto* favourites = content["favourites"].getArray();
    ASSERT_NE (favourites, nullptr);
    EXPECT_EQ (favourites->size(), 20);
    EXPECT_EQ ((*favourites)[0].toString(), "x19");
}
