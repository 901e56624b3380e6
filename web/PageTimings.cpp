#include "web/PageTimings.h"

#include <cmath>

namespace tarvelo
{

juce::String pageTimingsLogLine (const juce::var& payload)
{
    static const juce::Identifier names[] = { "navigationStart", "libraryResponseEnd", "firstListPainted" };

    juce::String line ("PAGE_TIMINGS");
    for (const auto& name : names)
    {
        const auto value = payload.getProperty (name, {});
        // Numbers only: a string such as "12" would read as one through var's conversions.
        if (! payload.isObject() || ! (value.isDouble() || value.isInt() || value.isInt64())
            || ! std::isfinite ((double) value))
            return "PAGE_TIMINGS ignored, not three numbers: " + juce::JSON::toString (payload, true);

        line << " " << name.toString() << "=" << juce::String ((double) value, 1);
    }
    // When the whole library became searchable: later than the rest, so the page may send it.
    static const juce::Identifier searchable ("librarySearchable");
    if (payload.hasProperty (searchable))
    {
        const auto value = payload.getProperty (searchable, {});
        if (! (value.isDouble() || value.isInt() || value.isInt64()) || ! std::isfinite ((double) value))
            return "PAGE_TIMINGS ignored, not three numbers: " + juce::JSON::toString (payload, true);
        line << " librarySearchable=" << juce::String ((double) value, 1);
    }
    return line;
}

} // namespace tarvelo
