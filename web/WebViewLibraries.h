#pragma once

#include <string>
#include <vector>

namespace tarvelo
{

/**
    Loads the libraries the web view's check needs, away from the message thread.

    On Linux, JUCE's web view makes sure GTK 3 and WebKitGTK can be loaded before it
    starts its child process, by loading them into the host process: more than a hundred
    libraries, 150-250 ms the first time, on the thread that creates the web view (the
    host's message thread). Loaded here first, on a thread of this library's own, with the
    names and flags JUCE opens them with, its own check later finds them in place and
    takes no time. They stay loaded for the life of the process, as JUCE keeps them.

    startLoading() starts the load once per process and returns at once; isLoaded() says
    whether it has finished (whether or not every library was found: a missing one is
    JUCE's to report). Any thread but the audio thread. Elsewhere than on Linux there is
    nothing to load and isLoaded() is always true.
*/
struct WebViewLibraries
{
    static void startLoading();
    static bool isLoaded() noexcept;

    /** The names an ELF shared library lists as needed (DT_NEEDED), in its order; none for
        a file that is not one of this process's class or cannot be read whole. */
    static std::vector<std::string> neededBy (const std::string& path);
};

} // namespace tarvelo
