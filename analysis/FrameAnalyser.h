#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

namespace tarvelo
{

/** A clip described frame by frame (aubio's MFCC, energy and centroid, and its onsets), at the analysis rate. */
struct ClipFrames
{
    static constexpr int coefficients = 20;
    /** aubio's spread, slope, decrease and roll-off. */
    static constexpr int shapeDescriptors = 4;

    int numFrames = 0;
    double frameSeconds = 0.0;
    double seconds = 0.0;
    /** numFrames rows of `coefficients` MFCCs. */
    std::vector<float> mfcc;
    /** Each frame's spectral energy in dB (aubio's "energy" descriptor). */
    std::vector<float> energyDb;
    /** Each frame's spectral centroid, log2 of Hz. */
    std::vector<float> centroid;
    /** numFrames rows of shapeDescriptors values. */
    std::vector<float> shape;
    /** Each frame's pitch (aubio's "yinfast"), log2 of Hz, and how sure of it aubio is (0..1). */
    std::vector<float> pitch, pitchConfidence;
    /** The frames aubio's onset detector marked. */
    int onsets = 0;
};

/**
    Turns audio into ClipFrames with aubio: mono, at 22.05 kHz (libsoxr, quick), 1024-sample
    Hann windows every 512 samples (23 ms hops), the first maxSeconds only. Any thread but the audio thread; one per thread.
*/
class FrameAnalyser
{
public:
    static constexpr double analysisRate = 22050.0;
    static constexpr int window = 1024;
    static constexpr int hop = 512;
    /** Longer audio is analysed for its first this many seconds (renders are loops). */
    static constexpr double maxSeconds = 6.0;

    FrameAnalyser();
    ~FrameAnalyser();

    /** Analyses the first maxSeconds of the audio, all channels mixed; nothing in frames for no audio. */
    const ClipFrames& analyse (const juce::AudioBuffer<float>& audio, double sampleRate);

private:
    struct Aubio;
    std::unique_ptr<Aubio> aubio;
    std::vector<float> mono, resampled;
    ClipFrames frames;
};

/** Summaries of a clip's frames that make its features: statistics over the frames, nothing more. */
namespace FramePooling
{
/** The frames whose energy is within 50 dB of the loudest one's (and above -100 dB). */
std::vector<bool> activeFrames (const ClipFrames& frames);
/** The MFCCs' mean and standard deviation over the active frames: 2 x coefficients values. */
void mfccMeanAndDeviation (const ClipFrames& frames, const std::vector<bool>& active, std::vector<float>& out);
/** The mean MFCCs of the frames `from` to `to` (not included) counted from the first active one. */
void segmentMfcc (const ClipFrames& frames, const std::vector<bool>& active, int from, int to, std::vector<float>& out);
/** The standard deviation of the MFCCs' change from frame to frame over the active frames. */
void mfccChangeDeviation (const ClipFrames& frames, const std::vector<bool>& active, std::vector<float>& out);
/** The envelope's shape: log of the sounding length, of the time to the peak and of the decay to -20 dB
    below it, and the share of frames within 20 dB of the peak: 4 values. */
void envelope (const ClipFrames& frames, std::vector<float>& out);
/** Onsets per second (log1p) and the centroid's mean and deviation over the active frames: 3 values. */
void rhythmAndBrightness (const ClipFrames& frames, const std::vector<bool>& active, std::vector<float>& out);
/** The spectral shape descriptors' mean and deviation over the active frames: 2 x shapeDescriptors values. */
void spectralShape (const ClipFrames& frames, const std::vector<bool>& active, std::vector<float>& out);
/** The active frames' MFCCs, standardised (less frameMean, times frameScale), counted against
    the nearest of `words` codewords (rows of `coefficients`): the square roots of the shares. */
void codebookHistogram (const ClipFrames& frames,
                        const std::vector<bool>& active,
                        const float* frameMean,
                        const float* frameScale,
                        const float* codewords,
                        int words,
                        std::vector<float>& out);
/** How tonal the active frames are (aubio's pitch confidence, mean) and their pitch's mean and deviation
    (weighted by it): 3 values. */
void tonality (const ClipFrames& frames, const std::vector<bool>& active, std::vector<float>& out);
} // namespace FramePooling

} // namespace tarvelo
