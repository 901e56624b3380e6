// The Linux window peer drives painting and vblank callbacks from a timer that
// stops while the window has nothing to do (scripts/juce-patches). The timer
// must go idle, and a window must still paint every repaint and call every
// vblank listener after it did; under Xvfb.
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <unistd.h>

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

/** Runs the message loop until `done`, for up to 10 s; says whether it came. */
bool runUntil (const std::function<bool()>& done)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 10000.0;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}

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
    ASSERT_TRUE (runUntil ([&] { return window.paints > 0; })) << "the window never painted";

    for (int round = 1; round <= 2; ++round)
    {
        ASSERT_TRUE (goesIdle()) << "round " << round;
        const auto before = window.paints;
        window.repaint (10, 10, 20, 20);
        EXPECT_TRUE (runUntil ([&] { return window.paints > before; }))
            << "a repaint after idling was lost, round " << round;

        ASSERT_TRUE (goesIdle()) << "round " << round;
        int ticks = 0;
        auto attachment = std::make_unique<juce::VBlankAttachment> (&window, [&] { ++ticks; });
        EXPECT_TRUE (runUntil ([&] { return ticks >= 5; }))
            << "a vblank listener added while idle got " << ticks << " calls, round " << round;
        attachment.reset();
    }

    window.removeFromDesktop();
}
