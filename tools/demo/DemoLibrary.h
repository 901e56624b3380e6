#pragma once

#include <juce_core/juce_core.h>

namespace tarvelo
{

/**
    Writes a small library of demo packs into a folder, in the layout and with
    the names the scanner reads: several categories, keys and devices; loops
    synthesised and encoded as Ogg Vorbis at 120, 133 and 145 BPM; covers;
    metadata files; one clip with a project folder. Used by the run script to
    seed an empty library, and by tests and benchmarks.
*/
class DemoLibrary
{
public:
    /** Writes the packs into root (created if needed); returns false if a file
        could not be written. Existing files of the same names are replaced. */
    static bool create (const juce::File& root, double sampleRate = 44100.0);

    /** The render tempos every demo clip comes with. */
    static constexpr int kTempos[] = { 120, 133, 145 };
};

} // namespace tarvelo
