#pragma once

namespace tarvelo
{

/**
    The program name under which the web view's child process keeps its data.

    WebKitGTK puts a web view's website data (localStorage and the like) in
    "$XDG_DATA_HOME/<program name>" and its cache in "$XDG_CACHE_HOME/<program name>".
    In a plug-in, JUCE runs the web view from a temporary copy of its helper
    program, "temp_<random>_juce_linux_subprocess", which would be that name:
    each window would leave two new empty-looking folders behind and find
    none of its earlier data. When this library is loaded into such a child
    (the helper loads the plug-in's shared library to run the web view), a
    load-time function names the program "VokelPluginBeta" before GTK starts,
    so every window shares one folder. Other processes, the host and the
    Standalone among them, are left as they are.
*/
const char* webViewProgramName() noexcept;

} // namespace tarvelo
