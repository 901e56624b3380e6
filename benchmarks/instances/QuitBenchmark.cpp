// How long a host takes to quit while the plug-in's first scan of a large library runs:
// one real processor is made and pointed at the library (as a saved project does), the
// process runs its message loop for --after seconds, then the processor is destroyed and
// the process ends as a host's does (static objects, the plug-in's worker threads among
// them, are destroyed after main). Printed: whether the scan was still running, the time
// to destroy the processor on the message thread and the time from the start of the quit
// to the end of the process's last exit handler.
//
//   quit_benchmark --library PATH [--packs 5000] [--after 3]
//
// The library is written to PATH when it does not exist (5,000 packs take a few minutes);
// HOME is a fresh folder of each run, so there is no index and the library is scanned.
#include "BenchmarkLibrary.h"
#include "hosting/CommandLine.h"
#include "library/SharedLibrary.h"
#include "plugin/PluginProcessor.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace
{
using Clock = std::chrono::steady_clock;
Clock::time_point quitStart;
bool quitting = false;

double msSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

// Registered before any of the plug-in's static objects is made, so it runs after all of
// them are destroyed: the end of the quit.
void reportEndOfQuit()
{
    if (quitting)
        std::printf ("quit: %.0f ms from destroying the processor to the end of the process\n", msSince (quitStart));
}
} // namespace

int main (int argc, char** argv)
{
    std::atexit (reportEndOfQuit);
    const vokel::hosting::CommandLine args (argc, argv);
    const auto folder = args.value ("--library", "");
    const auto packs = args.value ("--packs", "5000").getIntValue();
    const auto afterMs = (int) (args.value ("--after", "3").getDoubleValue() * 1000.0);
    if (folder.isEmpty())
    {
        std::cerr << "usage: quit_benchmark --library PATH [--packs 5000] [--after 3]\n";
        return 2;
    }

    char pattern[] = "/tmp/vokel-quit-home-XXXXXX";
    if (const char* home = mkdtemp (pattern))
        setenv ("HOME", home, 1);
    unsetenv ("XDG_CACHE_HOME");

    const juce::ScopedJuceInitialiser_GUI gui;
    const juce::File library (folder);
    if (! library.isDirectory())
    {
        tarvelo::bench::BenchmarkLibrary generated;
        generated.numPacks = packs;
        std::printf ("writing %d packs to %s\n", packs, folder.toRawUTF8());
        std::fflush (stdout);
        if (generated.writeTo (folder.toStdString()) == 0)
            return 2;
    }

    auto processor = std::make_unique<TarveloProcessor>();
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    xml->setAttribute ("libraryPath", library.getFullPathName());
    juce::AudioProcessor::copyXmlToBinary (*xml, state);
    processor->setStateInformation (state.getData(), (int) state.getSize());

    juce::MessageManager::getInstance()->runDispatchLoopUntil (afterMs);
    std::printf ("after %d ms: scans started %d, library loaded: %s\n",
                 afterMs,
                 tarvelo::SharedLibrary::getScanCount(),
                 processor->contentProvider->isLibraryReady() ? "yes" : "no");

    quitting = true;
    quitStart = Clock::now();
    processor.reset();
    std::printf ("processor destroyed: %.0f ms on the message thread\n", msSince (quitStart));
    std::fflush (stdout);
    return 0;
}
