// Shared main of the benchmark programs: a private HOME, so that the
// diagnostic log and settings written while measuring never touch the user's,
// and JUCE's GUI initialiser on this thread.
#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    char pattern[] = "/tmp/vokel-bench-home-XXXXXX";
    if (const char* home = mkdtemp (pattern))
        setenv ("HOME", home, 1);

    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
