#pragma once

#include <juce_core/juce_core.h>

namespace tarvelo
{

/**
    The page's "pageTimings" event: sent once, when the first list is on screen,
    with how the page opened. "navigationStart" is wall-clock time in milliseconds
    since the Unix epoch; "libraryResponseEnd" (the library JSON fully received)
    and "firstListPainted" are milliseconds after it, -1 for a step that never
    happened. It may add "librarySearchable": when every clip of the whole
    library could be found by a search.

    pageTimingsLogLine gives the one diagnostic-log line for a payload:
    "PAGE_TIMINGS navigationStart=<ms> libraryResponseEnd=<ms> firstListPainted=<ms>"
    (and " librarySearchable=<ms>" when given), or, for anything but an object with
    those three finite numbers (and a finite fourth if it has one),
    "PAGE_TIMINGS ignored, not three numbers: <payload as JSON>".

    Threads: any; allocates.
*/
juce::String pageTimingsLogLine (const juce::var& payload);

} // namespace tarvelo
