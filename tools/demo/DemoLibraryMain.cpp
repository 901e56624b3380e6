// tarvelo-demo-library <folder>         writes the demo packs into the folder
// tarvelo-demo-library --seed-user-library
//                                       writes them into the plug-in's library folder
//                                       ("Tarvelo/Library" in the music folder), only
//                                       when that folder does not exist yet
#include "demo/DemoLibrary.h"
#include "plugin/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: tarvelo-demo-library <folder> | --seed-user-library\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const juce::String argument = juce::String::fromUTF8 (argv[1]);

    juce::File root;
    if (argument == "--seed-user-library")
    {
        root = juce::File (juce::String::fromUTF8 (TarveloProcessor::getDefaultLibraryRoot().c_str()));
        if (root.exists())
        {
            std::cout << "The library folder " << root.getFullPathName() << " exists: left as it is.\n";
            return 0;
        }
        std::cout << "No library folder yet: writing the demo packs into " << root.getFullPathName() << "\n";
    }
    else
    {
        root = juce::File::getCurrentWorkingDirectory().getChildFile (argument);
    }

    if (! tarvelo::DemoLibrary::create (root))
    {
        std::cerr << "could not write every demo file into " << root.getFullPathName() << "\n";
        return 1;
    }
    std::cout << "demo library written to " << root.getFullPathName() << "\n";
    return 0;
}
