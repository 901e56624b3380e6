#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tarvelo
{

/**
    Writes the loop that a preview plays as a WAV file that any DAW reads: the
    render the player would choose for a tempo (BpmSelector), cut to exactly its
    loop (AudioPlayer::loopLength frames at the render's own rate, no tail, no
    resampling), 24-bit at the render's rate.

    A file that exists and is newer than its render is reused as it is; a new
    one is written beside its final name and renamed into place, so a reader
    never sees half a file and a crash never leaves one to be reused.

    Threads: any thread but the audio thread, one export per file at a time;
    reads and writes files, allocates.
*/
class LoopExporter
{
public:
    /** The file for a render: "<folder>/<name> <bpm> BPM.wav", name made legal. */
    [[nodiscard]] static juce::File targetFile (const juce::File& folder, const juce::String& name, int bpm);

    /** Chooses the render for hostBpm, then writes or reuses its WAV in folder,
        named after name and the render's tempo. Nothing when there is no render
        or it cannot be read or written. */
    [[nodiscard]] static std::optional<juce::File> exportLoop (const std::map<int, std::string>& renders,
                                                               double hostBpm,
                                                               const juce::File& folder,
                                                               const juce::String& name);

    /** Writes the loop of one render at tempo bpm to target. False when the render
        cannot be read or the file cannot be written. */
    [[nodiscard]] static bool writeLoop (const juce::File& render, int bpm, const juce::File& target);
};

} // namespace tarvelo
