#include "web/WebViewAhead.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

using tarvelo::WebViewAhead;

namespace
{
// Polls, with a generous ceiling, for what the starter's thread does on its own time.
bool within (int ceilingMs, const std::function<bool()>& condition)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() - start > (juce::uint32) ceilingMs)
            return false;
        juce::Thread::sleep (10);
    }
    return true;
}
} // namespace

// Instances made, prepared and dropped on several threads at once, as hosts do: the starter's
// thread starts once and readies one process, and the last holder to go ends both. (Run under ThreadSanitizer by scripts/sanitize.sh.
// This program cannot host the web view's child, which ends at once: its pid stays the one
// ready until it is taken or dropped.)
TEST (WebViewAhead, StartsOnceForManyInstancesOnManyThreadsAndEndsWithTheLastOne)
{
    ASSERT_FALSE (WebViewAhead::isRunning());
    {
        std::optional<WebViewAhead::Holder> first;
        first.emplace();
        EXPECT_FALSE (WebViewAhead::isRunning()) << "started before any instance was prepared";

        std::vector<std::thread> hosts;
        for (int i = 0; i < 4; ++i)
            hosts.emplace_back (
                []
                {
                    const WebViewAhead::Holder instance;
                    WebViewAhead::hostStartedUsingThePlugIn();
                    (void) WebViewAhead::readyProcess();
                });
        for (auto& host : hosts)
            host.join();
        WebViewAhead::hostStartedUsingThePlugIn();
        EXPECT_TRUE (WebViewAhead::isRunning());

        int ready = 0;
        ASSERT_TRUE (within (60000, [&] { return (ready = WebViewAhead::readyProcess()) > 0; }))
            << "no process readied within 60 s";

        // Told of a window whose web view did not take it (there is none here), it stays the one
        // ready: one per process.
        EXPECT_FALSE (WebViewAhead::tookReadyProcess (ready, 1));
        EXPECT_EQ (WebViewAhead::readyProcess(), ready);
        WebViewAhead::webViewClosed();

        first.reset();
        EXPECT_FALSE (WebViewAhead::isRunning());
        EXPECT_EQ (WebViewAhead::readyProcess(), 0);
    }

    // A later instance of the process starts afresh.
    const WebViewAhead::Holder again;
    WebViewAhead::hostStartedUsingThePlugIn();
    EXPECT_TRUE (WebViewAhead::isRunning());
}
