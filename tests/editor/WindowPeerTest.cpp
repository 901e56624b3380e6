// The Linux window peer drives painting and vblank callbacks from a timer that
// stops while the window has nothing to do (scripts/juce-patches). A window
// must still paint every repaint and call every vblank listener after the timer
// went idle; under Xvfb.
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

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

/** Lets the peer's timer go idle: it stops once the paint image has gone unused for 3 s. */
void idle() { juce::MessageManager::getInstance()->runDispatchLoopUntil (3500); }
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
        idle();
        const auto before = window.paints;
        window.repaint (10, 10, 20, 20);
        EXPECT_TRUE (runUntil ([&] { return window.paints > before; }))
            << "a repaint after idling was lost, round " << round;

        idle();
        int ticks = 0;
        auto attachment = std::make_unique<juce::VBlankAttachment> (&window, [&] { ++ticks; });
        EXPECT_TRUE (runUntil ([&] { return ticks >= 5; }))
            << "a vblank listener added while idle got " << ticks << " calls, round " << round;
        attachment.reset();
    }

    window.removeFromDesktop();
}
