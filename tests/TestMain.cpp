// One main for every test: a private HOME (so the log, the settings and the
// library folder of the tests never touch the user's), then JUCE's GUI
// initialiser on this thread, which becomes the message thread.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstring>

#if JUCE_WEB_BROWSER
// JUCE's Linux web view runs WebKit in a child process. A plug-in starts it from
// its shared library; an application (and so a test program showing a web view)
// starts itself again with "--juce-gtkwebkitfork-child", as JUCE's own main does.
extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);
#endif

#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace
{
// Hosts install an X error handler of their own (as JUCE's Standalone wrapper and
// every GTK host do); without one, Xlib ends the process on the first harmless
// error, such as a window-manager atom that Xvfb does not know. The tests host
// windows too, so they do the same.
int ignoreXError (void*, void*) { return 0; }

void installXErrorHandler()
{
    if (void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
        if (auto* setHandler = reinterpret_cast<void* (*) (int (*) (void*, void*))> (dlsym (x11, "XSetErrorHandler")))
            setHandler (ignoreXError);
}
} // namespace

int main (int argc, char** argv)
{
#if JUCE_WEB_BROWSER
    if (argc >= 2 && std::strcmp (argv[1], "--juce-gtkwebkitfork-child") == 0)
        return juce_gtkWebkitMain (argc, argv);

    // Marks this program as an application, so that JUCE starts the web view's
    // child process from this binary rather than from a plug-in library.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
#endif

    if (std::getenv ("VOKEL_TEST_KEEP_HOME") == nullptr)
    {
        char pattern[] = "/tmp/vokel-test-home-XXXXXX";
        if (const char* home = mkdtemp (pattern))
        {
            setenv ("HOME", home, 1);
            unsetenv ("XDG_CONFIG_HOME");
            unsetenv ("XDG_CACHE_HOME");
        }
    }

    installXErrorHandler();
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
