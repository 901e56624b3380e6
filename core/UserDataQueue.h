#pragma once

#include "core/MessageLink.h"
#include "core/UserDataStore.h"
#include "core/WorkerThread.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace tarvelo
{

/**
    Runs the page's reads and updates of a UserDataStore in order on a thread
    of its own and answers each on the message thread.

    An update renames a file over the old one, and freeing the old file's
    blocks may wait on the disk (a file system mounted with "discard" waited
    over 200 ms): on the message thread that froze the host's interface.

    Order: reads and updates run in the order they were asked for, so a read
    sees every update asked for before it. The thread is the process's one
    user-data thread, shared by every queue: destroying a queue (closing a
    window) drops the answers not yet delivered and returns at once, while what
    it asked for still runs (nothing the page asked to save is lost); answers
    finished after that are dropped on the user-data thread (MessageLink); the
    thread finishes its work and ends when the process ends or this library is
    unloaded. Create, use and destroy a queue on the message thread.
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

    const UserDataStore store;
    MessageLink answers;
    WorkerThread& worker;

    JUCE_DECLARE_NON_COPYABLE (UserDataQueue)
};

} // namespace tarvelo
