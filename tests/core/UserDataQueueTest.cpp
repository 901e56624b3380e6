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

// The store's lock held by another "process" (an flock of our own), as a slow disk would hold
// a write. It lets go when told (letGo) or after 10 s: a call that waited for the file would
// return only then, and find released set.
class HeldLock
{
public:
    explicit HeldLock (const juce::File& lockFile)
        : fd (::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT, 0644))
    {
        locked = fd >= 0 && ::flock (fd, LOCK_EX) == 0;
        holder = std::thread (
            [this, asked = told.get_future()]
            {
                asked.wait_for (std::chrono::seconds (10));
                released = true;
                ::close (fd);
            });
    }

    ~HeldLock() { letGo(); }

    void letGo()
    {
        if (holder.joinable())
        {
            told.set_value();
            holder.join();
        }
    }

    bool locked = false;
    std::atomic<bool> released { false };

private:
    int fd;
    std::promise<void> told;
    std::thread holder;
};
} // namespace

// The store's lock is held by another "process" (an flock of our own), as a slow disk would
// hold a write: asking must not wait for it, and the answers come in the order asked, each
// seeing every update asked for before it.
TEST (UserDataQueue, AnswersInOrderOnTheMessageThreadWithoutWaitingForTheFile)
{
    TempFolder folder;
    const auto file = folder / "userData.json";
    HeldLock lock (folder / "userData.json.lock");
    ASSERT_TRUE (lock.locked);

    Answers answers;
    UserDataQueue queue { UserDataStore (file) };
    queue.update (adding ("a"), answers.record ("update a"));
    queue.read (answers.record ("read"));
    queue.update (adding ("b"), answers.record ("update b"));
    queue.read (answers.record ("read"));
    EXPECT_FALSE (lock.released) << "the calls waited for the file";
    lock.letGo();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return answers.got.size() == 4; }, 10000)) << answers.got.joinIntoString (" | ");
    EXPECT_EQ (answers.got.joinIntoString (" | "),
               R"(update a {"favourites":["a"]} | read {"favourites":["a"]} | )"
               R"(update b {"favourites":["b","a"]} | read {"favourites":["b","a"]})");
}

// A window closed right after the page saved something, while the file is held (a slow
// disk): closing does not wait for the file, the saves still reach it, and no answer
// reaches the window that is gone.
TEST (UserDataQueue, ClosingDoesNotWaitButWhatWasAskedStillReachesTheFile)
{
    TempFolder folder;
    const auto file = folder / "userData.json";
    HeldLock lock (folder / "userData.json.lock");
    ASSERT_TRUE (lock.locked);

    Answers answers;
    {
        UserDataQueue queue { UserDataStore (file) };
        for (int i = 0; i < 20; ++i)
            queue.update (adding ("x" + juce::String (i)), answers.record ("update"));
    }
    EXPECT_FALSE (lock.released) << "closing waited for the file";
    lock.letGo();

    const auto favourites = [&] { return UserDataStore (file).read()["favourites"]; };
    ASSERT_TRUE (pumpMessagesUntil ([&] { return favourites().size() == 20; }, 10000)) << compact (favourites());
    EXPECT_EQ (favourites()[0].toString(), "x19");

    // Answers posted before this message would have been delivered before it.
    bool flushed = false;
    juce::MessageManager::callAsync ([&] { flushed = true; });
    ASSERT_TRUE (pumpMessagesUntil ([&] { return flushed; }, 10000));
    EXPECT_EQ (answers.got.size(), 0);
}

// An answer finished after its window closed is dropped on the user-data thread: nothing of
// it is left in the message queue, where it could run after the last instance of the plug-in
// (and the message manager with it) is gone. No message is pumped while this waits.
TEST (UserDataQueue, AnAnswerFinishedAfterClosingIsNeverPosted)
{
    TempFolder folder;
    const auto file = folder / "userData.json";
    HeldLock lock (folder / "userData.json.lock");
    ASSERT_TRUE (lock.locked);

    const auto answer = std::make_shared<int> (0);
    {
        UserDataQueue queue { UserDataStore (file) };
        queue.read ([answer] (const juce::var&) { ++*answer; });
    }
    lock.letGo();

    const auto end = juce::Time::getMillisecondCounter() + 10000;
    while (answer.use_count() > 1 && juce::Time::getMillisecondCounter() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    EXPECT_EQ (answer.use_count(), 1) << "the answer waits in the message queue";
    EXPECT_EQ (*answer, 0);
}
