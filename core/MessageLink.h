#pragma once

#include <functional>
#include <memory>

namespace tarvelo
{

/**
    The way back from a worker thread to one object on the message thread: posts
    a function there while the object lives, and a posted function runs only if
    the object still does.

    Closing the link (in the object's destructor) refuses every later post, after
    waiting for one under way: what a worker finishes afterwards is dropped on
    the worker's thread instead of being queued. So nothing is posted once the
    window's objects are gone, which they are before the last plug-in instance
    goes and JUCE's message manager may go with it; and no late message reaches
    a destroyed object.

    Threads: construct and close on the message thread; post from any thread
    but the audio thread (it allocates and takes a lock). Copies share one link.
*/
class MessageLink
{
public:
    MessageLink();

    /** Refuses every later post, and keeps the functions posted but not yet run from
        running. Waits only for a post under way on another thread. Message thread. */
    void close();

    /** Posts fn to the message thread, where it runs unless the link was closed in
        between; false, and fn dropped on this thread, once the link is closed. */
    bool post (std::function<void()> fn) const;

private:
    struct State;
    std::shared_ptr<State> state;
};

} // namespace tarvelo
