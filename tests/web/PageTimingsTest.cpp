/*
 * Checks the log line made from the timings a page reports: three required numbers and an optional
 * fourth give one line of times, anything else a line that says the payload was ignored.
 */
#include "web/PageTimings.h"

#include <gtest/gtest.h>

using tarvelo::pageTimingsLogLine;

TEST (PageTimings, LogsTheTimesOnOneLine)
{
    // The integer 655 has to come out as 655.0: each time is written with one decimal.
    const auto payload =
        juce::JSON::parse (R"({"navigationStart":1765900000123.5,"libraryResponseEnd":412.3,"firstListPainted":655})");
    EXPECT_EQ (pageTimingsLogLine (payload),
               "PAGE_TIMINGS navigationStart=1765900000123.5 libraryResponseEnd=412.3 firstListPainted=655.0");
    const auto searchable = juce::JSON::parse (
        R"({"navigationStart":1765900000123.5,"libraryResponseEnd":412.3,"firstListPainted":655,"librarySearchable":980.4})");
    EXPECT_EQ (pageTimingsLogLine (searchable),
               "PAGE_TIMINGS navigationStart=1765900000123.5 libraryResponseEnd=412.3 firstListPainted=655.0 "
               "librarySearchable=980.4");
}

TEST (PageTimings, NamesBadPayloadsAndLogsNoTimes)
{
    // The last payload has its three required numbers, but the optional fourth is a string: a
    // value that is present must be a number, or the whole payload is refused.
    for (const auto* json :
         { "null",
           "[]",
           "\"x\"",
           R"({"navigationStart":1,"libraryResponseEnd":2})",
           R"({"navigationStart":1,"libraryResponseEnd":"2","firstListPainted":3})",
           R"({"navigationStart":1,"libraryResponseEnd":2,"firstListPainted":3,"librarySearchable":"4"})" })
    {
        const auto line = pageTimingsLogLine (juce::JSON::parse (json));
        EXPECT_TRUE (line.startsWith ("PAGE_TIMINGS ignored, not three numbers: ")) << json << " -> " << line;
    }
    EXPECT_EQ (pageTimingsLogLine ({}), "PAGE_TIMINGS ignored, not three numbers: null");
}
