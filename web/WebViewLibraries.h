#pragma once

#include <string>
#include <vector>

namespace tarvelo
{

/**
    Loads the libraries the web view's check needs, a little at a time.

    On Linux, JUCE's web view makes sure GTK 3 and WebKitGTK can be loaded before it
    starts its child process, by loading them into the host process: 150 libraries,
    100-250 ms the first time, in one piece on the thread that creates the web view (the
    host's message thread). Loaded here first, one library per message on the message
    thread, each after those it needs, with the flags JUCE opens them with, so that no
    message takes longer than one library (25 ms at most), JUCE's own check later finds
    them in place and takes no time. They stay loaded for the life of the process, as
    JUCE keeps them.

    startLoading() starts the load once per process (a window that needs the libraries
    calls it) and returns at once; pauseLoading() matches it when that window goes, and the
    load waits, with nothing queued for the message thread, until a window wants it again:
    a JUCE host that drops the plug-in from one of its own messages while the plug-in has a
    message queued crashes. isLoaded() says whether it has finished (whether or not every
    library was found: a missing one is JUCE's to report; without a message loop it counts
    as finished at once). startLoading() and pauseLoading() on the message thread,
    isLoaded() on any thread but the audio thread. Elsewhere than on Linux there is
    nothing to load and isLoaded() is always true.
*/
struct WebViewLibraries
{
    static void startLoading();
    static void pauseLoading();
    static bool isLoaded() noexcept;

    /** The names an ELF shared library lists as needed (DT_NEEDED), in its order; none for
        a file that is not one of this process's class or cannot be read whole. */
    static std::vector<std::string> neededBy (const std::string& path);
};

} // namespace tarvelo
