/*
 * Carries functions from other threads to the message thread through a state shared by the link,
 * its copies and the functions still queued.
 */
#include "core/MessageLink.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <mutex>

namespace tarvelo
{

struct MessageLink::State
{
    // Held across a post, so that closing waits for one under way.
    std::mutex posting;
    std::atomic<bool> open { true };
};

MessageLink::MessageLink() : state (std::make_shared<State>()) {}

void MessageLink::close()
{
    const std::lock_guard<std::mutex> lock (state->posting);
    state->open.store (false);
}

bool MessageLink::post (std::function<void()> fn) const
{
    const std::lock_guard<std::mutex> lock (state->posting);
    if (! state->open.load())
        return false;
    return juce::MessageManager::callAsync (
        [s = state, fn = std::move (fn)]
        {
            // Checked again because close() may have run after the post; both run on the message
            // thread, so neither interrupts the other.
            if (s->open.load())
                fn();
        });
}

} // namespace tarvelo
