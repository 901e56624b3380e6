// tarvelo-demo-library <folder>: writes the demo packs into the folder.
#include "demo/DemoLibrary.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: tarvelo-demo-library <folder>\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const auto root = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    if (! tarvelo::DemoLibrary::create (root))
    {
        std::cerr << "could not write every demo file into " << root.getFullPathName() << "\n";
        return 1;
    }
    std::cout << "demo library written to " << root.getFullPathName() << "\n";
    return 0;
}
