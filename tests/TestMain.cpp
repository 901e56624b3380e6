// One main for every test: a private HOME (so the log, the settings and the
// library folder of the tests never touch the user's), then JUCE's GUI
// initialiser on this thread, which becomes the message thread.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>

int main (int argc, char** argv)
{
    if (std::getenv ("VOKEL_TEST_KEEP_HOME") == nullptr)
    {
        char pattern[] = "/tmp/vokel-test-home-XXXXXX";
        if (const char* home = mkdtemp (pattern))
        {
            setenv ("HOME", home, 1);
            unsetenv ("XDG_CONFIG_HOME");
        }
    }

    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
