#pragma once

#include <juce_events/juce_events.h>

#include <algorithm>

namespace vokel::hosting
{

/** The longest gap between two ticks of a 10 ms timer on the message thread, from
    begin() to end() (the gap still open at end() counts): the longest time the host's
    interface could not react. Message thread. */
class StallMeter : private juce::Timer
{
public:
    void begin()
    {
        longest = 0.0;
        last = juce::Time::getMillisecondCounterHiRes();
        startTimer (10);
    }

    double end()
    {
        stopTimer();
        return std::max (longest, juce::Time::getMillisecondCounterHiRes() - last);
    }

private:
    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        longest = std::max (longest, now - last);
        last = now;
    }

    double last = 0.0, longest = 0.0;
};

} // namespace vokel::hosting
