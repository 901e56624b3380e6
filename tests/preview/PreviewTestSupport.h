#pragma once

#include "preview/AudioPlayer.h"
#include "preview/PreviewController.h"
#include "support/ScriptedPlayHead.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <vector>

namespace tarvelo::test
{

/** Quality index of JUCE's Ogg Vorbis writer: 10 is libvorbis's best (about 500 kbps). */
constexpr int kBestOggQuality = 10;

/** Encodes audio as a real Ogg Vorbis file with libvorbis (through JUCE's writer). */
juce::File writeOgg (const juce::File& file,
                     const juce::AudioBuffer<float>& audio,
                     double sampleRate,
                     int qualityIndex = kBestOggQuality);

/** numFrames of a sine per channel (channel c at frequency x (c + 1)), starting at phase 0. */
juce::AudioBuffer<float>
    makeSine (int numChannels, int numFrames, double sampleRate, double frequency, float amplitude = 0.5f);

/** Audio from a function of (channel, frame). */
juce::AudioBuffer<float> makeAudio (int numChannels, int numFrames, const std::function<float (int, int)>& sample);

/** Short tone bursts (2 kHz under a Hann window of 33 frames) centred on every multiple of framesPerBeat. */
juce::AudioBuffer<float> makeClickTrack (int numFrames, double sampleRate, int framesPerBeat);

/** The largest |x[n + 1] - x[n]| of a recording. */
float largestStep (const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX);

/** The largest step inside a loop's material (its loop region, frame to frame). */
float largestStep (const LoopBuffer& loop, int channel = 0);

/**
    A player in a scripted host: renders blocks with the play head and keeps
    every output frame. The player is prepared at the given rate and block size.
*/
struct PlayerRig
{
    PlayerRig (double rate = 44100.0, int blockSize = 512, int numOutputs = 2);

    /** Renders one block of n frames (the rig's block size when n < 0), appends the
        output to the recording and moves the play head on. Returns the block's output. */
    const juce::AudioBuffer<float>& renderBlock (int n = -1);

    /** Renders blocks until `frames` frames have been rendered. */
    void renderFrames (std::int64_t frames);

    /** Forgets what was recorded so far (the player and play head go on). */
    void clearRecording();

    /** Recorded output frames per channel since construction or clearRecording(). */
    std::vector<std::vector<float>> recorded;
    /** The play head's ppq at the start of each recorded block, with the block's first frame. */
    std::vector<std::pair<std::int64_t, double>> blockPpq;
    std::int64_t framesRendered() const { return (std::int64_t) recorded[0].size(); }

    double rate;
    int blockSize;
    AudioPlayer player;
    ScriptedPlayHead head;
    bool usePlayHead = true;
    double hostBpmArgument = 120.0;
    juce::AudioBuffer<float> block;
};

/** The strongest frequency between lo and hi Hz of a recording at rate, to a small
    part of a cent. */
double strongestFrequency (const std::vector<float>& x, double rate, double lo, double hi);

/** The spectrum of frames [from, from + count) of a recording at rate, under a Kaiser window
    (beta 20, side lobes some 150 dB down), zero-padded to a power of two: level in dB of each
    bin, 0 dB for a sine of amplitude 1. */
struct Spectrum
{
    Spectrum (const std::vector<float>& x, size_t from, size_t count, double rate);

    /** The level of a tone at frequency (the loudest bin within 4 bins of it). */
    [[nodiscard]] double levelAt (double frequency) const;
    /** The loudest bin from lo to hi Hz. */
    [[nodiscard]] double loudestBetween (double lo, double hi) const;

    std::vector<double> db;
    double binHz;
};

/** Decodes a whole audio file (Ogg Vorbis, WAV) into memory. */
juce::AudioBuffer<float> decodeFile (const juce::File& file);

/** Loads a file the way the player would at the given host rate, for comparison. */
std::unique_ptr<LoopBuffer> referenceLoop (const juce::File& file, int bpm, double hostRate);

/** A renders map of one render. */
std::map<int, std::string> rendersOf (int bpm, const juce::File& file);

/** Asks the controller to play renders, as the page does, and waits (pumping messages)
    until the request was handled: started, cancelled or failed. False after a minute. */
bool requestPlayAndWait (PreviewController& controller,
                         std::map<int, std::string> renders,
                         PreviewController::Element element = {},
                         int semitones = 0);

/** Whether the log says, since offset (logFileSize()), that the whole loop made anew for
    the tempo and shift was swapped in. */
bool madeWholeSince (juce::int64 offset, double bpm, int semitones);

/** A copy of a loop, offered as the same music made anew for load and tempo (0: any). */
std::unique_ptr<LoopBuffer> remadeCopy (const LoopBuffer& loop, std::uint64_t load, double tempo);

} // namespace tarvelo::test
