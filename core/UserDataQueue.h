#pragma once

#include "core/UserDataStore.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tarvelo
{

/**
    Runs the page's reads and updates of a UserDataStore in order on a thread
    of its own and answers each on the message thread.

    An update renames a file over the old one, and freeing the old file's
    blocks may wait on the disk (a file system mounted with "discard" waited
    over 200 ms): on the message thread that froze the host's interface.

    Order: reads and updates run in the order they were asked for, so a read
    sees every update asked for before it. Destruction runs what is still
    queued (nothing the page asked to save is lost) and drops the answers not
    yet delivered. Create, use and destroy on the message thread.
*/
class UserDataQueue
{
public:
    using Answer = std::function<void (const juce::var&)>;

    explicit UserDataQueue (UserDataStore store);
    ~UserDataQueue();

    void read (Answer answer);
    void update (juce::var changes, Answer answer);

private:
    void post (std::function<juce::var()> job, Answer answer);
    void run();

    const UserDataStore store;
    std::shared_ptr<std::atomic<bool>> answering = std::make_shared<std::atomic<bool>> (true);

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs; // guarded by mutex
    bool stopping = false; // guarded by mutex
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (UserDataQueue)
};

} // namespace tarvelo
