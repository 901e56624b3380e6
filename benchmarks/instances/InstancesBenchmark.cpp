// The memory of N instances of the plug-in in one process, as a project with one instance
// per track holds them: real processors on a generated library (N packs x 40 clips in
// HOME's music folder), each with its library loaded as an opened page would ask for it.
// Printed: the process's resident memory after the first instance and after the last,
// once with every instance on the library folder (one library for all), once with each
// instance on a folder of its own that links to the same library (one library each, as
// every instance had before the library was shared).
//
//   instances_benchmark [--packs 1000] [--instances 8]    (HOME must be a fresh folder)
#include "BenchmarkLibrary.h"
#include "hosting/CommandLine.h"
#include "library/SharedLibrary.h"
#include "plugin/PluginProcessor.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <malloc.h>
#include <string>
#include <unistd.h>

namespace
{
// The resident memory of this process in MB, from /proc/self/status.
double residentMb()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stod (line.substr (6)) / 1024.0;
    return 0.0;
}

// Points an instance at a library folder, as a saved project does.
void setLibraryFolder (TarveloProcessor& processor, const juce::String& folder)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    xml->setAttribute ("libraryPath", folder);
    juce::AudioProcessor::copyXmlToBinary (*xml, state);
    processor.setStateInformation (state.getData(), (int) state.getSize());
}

void settle()
{
    // The disposal thread frees replaced providers and libraries; give it time, then hand
    // freed memory back so that the figures count what is held.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);
    malloc_trim (0);
}
} // namespace

int main (int argc, char** argv)
{
    const vokel::hosting::CommandLine args (argc, argv);
    const auto packs = args.value ("--packs", "1000").getIntValue();
    const auto instances = args.value ("--instances", "8").getIntValue();

    const juce::ScopedJuceInitialiser_GUI gui;
    const auto music = juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("Tarvelo");
    const auto library = music.getChildFile ("Library");
    if (library.exists())
    {
        std::cerr << "the library folder exists already; give this program a fresh HOME\n";
        return 2;
    }
    tarvelo::bench::BenchmarkLibrary generated;
    generated.numPacks = packs;
    if (! music.createDirectory() || generated.writeTo (library.getFullPathName().toStdString()) == 0)
        return 2;

    std::printf ("%d packs x %d clips, %d instances: resident memory of the process (MB)\n",
                 packs,
                 generated.clipsInFolders + generated.looseClips,
                 instances);
    const auto before = residentMb();
    for (const bool shared : { true, false })
    {
        std::vector<std::unique_ptr<TarveloProcessor>> processors;
        double one = 0.0;
        const auto scans = tarvelo::SharedLibrary::getScanCount();
        for (int i = 0; i < instances; ++i)
        {
            auto processor = std::make_unique<TarveloProcessor>();
            if (! shared)
            {
                // A folder of its own: a link to the library, so the same packs.
                const auto link = music.getChildFile ("Link-" + juce::String (i));
                link.deleteRecursively();
                library.createSymbolicLink (link, true);
                setLibraryFolder (*processor, link.getFullPathName());
            }
            (void) processor->contentProvider->takeCompactLibraryBytes(); // what an opened page reads
            processors.push_back (std::move (processor));
            if (i == 0)
            {
                settle();
                one = residentMb();
            }
        }
        settle();
        const auto all = residentMb();
        std::printf ("%-34s one instance %7.1f, %d instances %7.1f (%.2fx; the process before any: %.1f), scans %d\n",
                     shared ? "one library folder (shared):" : "a folder each (one library each):",
                     one,
                     instances,
                     all,
                     all / one,
                     before,
                     tarvelo::SharedLibrary::getScanCount() - scans);
        std::fflush (stdout);
        processors.clear();
        settle();
    }
    return 0;
}
