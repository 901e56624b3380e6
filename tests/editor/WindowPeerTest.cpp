// The Linux window peer drives painting and vblank callbacks from a timer that
// stops while the window has nothing to do (scripts/juce-patches). The timer
// must go idle, and a window must still paint every repaint and call every
// vblank listener after it did; under Xvfb.
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <unistd.h>

using tarvelo::test::pumpMessagesUntil;

namespace
{
struct CountingComponent : juce::Component
{
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::darkslategrey);
        ++paints;
    }

    int paints = 0;
};

/** Voluntary context switches of this process's threads other than the message thread (which
    sleeps in runDispatchLoopUntil): a running timer wakes JUCE's timer thread at its rate. */
long wakeUpsOffTheMessageThread()
{
    long total = 0;
    const auto self = juce::String (getpid());
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getFileName() != self)
            for (const auto& line : juce::StringArray::fromLines (task.getChildFile ("status").loadFileAsString()))
                if (line.startsWith ("voluntary_ctxt_switches:"))
                    total += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    return total;
}

/** Polls until the threads stay nearly asleep for 250 ms (the peer's timer ran at 60-100 Hz
    and stops once the paint image has gone unused for 3 s); up to 15 s. Says what it saw last. */
::testing::AssertionResult goesIdle()
{
    long last = 0;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 15000.0;
    while (juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        const auto before = wakeUpsOffTheMessageThread();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (250);
        last = wakeUpsOffTheMessageThread() - before;
        if (last < 10)
            return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the window's timer never went idle: " << last
                                         << " wake-ups in the last 250 ms";
}
} // namespace

TEST (WindowPeer, PaintsAndCallsVBlankListenersAfterItsTimerWentIdle)
{
    CountingComponent window;
    window.setBounds (40, 40, 200, 120);
    window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    window.setVisible (true);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return window.paints > 0; }, 10000)) << "the window never painted";

    for (int round = 1; round <= 2; ++round)
    {
        ASSERT_TRUE (goesIdle()) << "round " << round;
        const auto before = window.paints;
        window.repaint (10, 10, 20, 20);
        EXPECT_TRUE (pumpMessagesUntil ([&] { return window.paints > before; }, 10000))
            << "a repaint after idling was lost, round " << round;

        ASSERT_TRUE (goesIdle()) << "round " << round;
        int ticks = 0;
        auto attachment = std::make_unique<juce::VBlankAttachment> (&window, [&] { ++ticks; });
        EXPECT_TRUE (pumpMessagesUntil ([&] { return ticks >= 5; }, 10000))
            << "a vblank listener added while idle got " << ticks << " calls, round " << round;
        attachment.reset();
    }

    window.removeFromDesktop();
}
