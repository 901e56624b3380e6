#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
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
    one is written beside its final name under a temporary name of its writer's
    own (".<name>.<pid>-<id>.partial") and renamed into place, so a reader never
    sees half a file and a crash never leaves one to be reused. What a crash
    leaves is removed by removeStaleTemporaries.

    Threads: any thread but the audio thread; exports of one file may run at
    once (each writes a temporary file of its own). Reads and writes files,
    allocates.
*/
class LoopExporter
{
public:
    /** Asked between chunks of a write: true ends the write, leaving no file. */
    using Cancelled = std::function<bool()>;

    /** What the project needs of a loop: its tempo and rate, and whether it keeps its
        key (moved by semitones, and then named keyName, e.g. "Cm"). */
    struct Fit
    {
        double hostBpm = 120.0;
        double hostRate = 44100.0;
        bool keepKey = false;
        int semitones = 0;
        juce::String keyName;
    };

    /** With the key kept, writes or reuses the loop that fits the project: the render
        nearest its tempo, at its rate, made anew as exactly 32 beats at its tempo in the
        clip's key (or moved by fit.semitones), named "<name> <tempo> BPM <key>.wav".
        Without, exportLoop. Nothing when there is no readable render, the export was
        cancelled, or the file cannot be written; then whyNot (when given) says which, in
        words a producer reads ("cancelled" for a cancelled export). Takes a second or two
        (the stretch). */
    [[nodiscard]] static std::optional<juce::File> exportFitted (const std::map<int, std::string>& renders,
                                                                 const Fit& fit,
                                                                 const juce::File& folder,
                                                                 const juce::String& name,
                                                                 const Cancelled& cancelled = {},
                                                                 juce::String* whyNot = nullptr);

    /** "<folder>/<name> <tempo> BPM[ <key>] <rate> kHz.wav", name and key made legal; the
        tempo with up to two decimals, the rate in kHz with up to three ("44.1"): exactly
        what the file holds, so a loop for 93.4 BPM or 44.1 kHz is never taken for one for
        93.2 BPM or 48 kHz. */
    [[nodiscard]] static juce::File fittedTargetFile (const juce::File& folder,
                                                      const juce::String& name,
                                                      double bpm,
                                                      const juce::String& key,
                                                      double rate);

    /** What names a fitted loop's file besides the clip and its key: "<tempo> BPM <rate> kHz"
        with the key kept, "render <tempo> BPM" (the render's own loop) without. Two fits
        with the same text give the same files. */
    [[nodiscard]] static juce::String fitText (const Fit& fit);

    /** Removes the temporary files that writers which no longer run left in folder and the
        folders inside it: those of a process that has ended, and any older than a day.
        Returns how many it removed. Reads and deletes files: not for the message thread. */
    static int removeStaleTemporaries (const juce::File& folder);

    /** The file for a render: "<folder>/<name> <bpm> BPM.wav", name made legal. */
    [[nodiscard]] static juce::File targetFile (const juce::File& folder, const juce::String& name, int bpm);

    /** Chooses the render for hostBpm, then writes or reuses its WAV in folder,
        named after name and the render's tempo. Nothing when there is no render
        or it cannot be read or written, or the export was cancelled (whyNot, when given,
        says which). */
    [[nodiscard]] static std::optional<juce::File> exportLoop (const std::map<int, std::string>& renders,
                                                               double hostBpm,
                                                               const juce::File& folder,
                                                               const juce::String& name,
                                                               const Cancelled& cancelled = {},
                                                               juce::String* whyNot = nullptr);

    /** Writes the loop of one render at tempo bpm to target. False when the render
        cannot be read, claims more than a render may hold (RenderLimits), the file
        cannot be written, or cancelled() said so (whyNot, when given, says which). */
    [[nodiscard]] static bool writeLoop (const juce::File& render,
                                         int bpm,
                                         const juce::File& target,
                                         const Cancelled& cancelled = {},
                                         juce::String* whyNot = nullptr);
};

} // namespace tarvelo
