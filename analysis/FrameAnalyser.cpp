// The frame-by-frame description of a clip comes from aubio (phase vocoder, MFCC,
// spectral descriptors, onset detector); this file only feeds it and keeps its output.
#include "analysis/FrameAnalyser.h"

// The peak picker (the last step of aubio's onset detector) is in aubio's "unstable" part.
#define AUBIO_UNSTABLE 1
#include <aubio/aubio.h>
#include <soxr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace tarvelo
{

namespace
{
constexpr int kMelBands = 40;
constexpr float kFloorDb = -160.0f;

// At a power of 1e-16 the formula gives -160 dB as well, so the floor joins it without a step, and
// a power of 0 does not become minus infinity.
float toDb (float power) { return power > 1.0e-16f ? 10.0f * std::log10 (power) : kFloorDb; }
} // namespace

// Owns aubio's C objects and the buffers they share, made once and used for every hop. The
// pointers are plain ones freed in the destructor, so this must not be copied: both copies would
// free the same objects.
struct FrameAnalyser::Aubio
{
    Aubio() :
        fft (new_aubio_fft (window)),
        weights (new_aubio_window ((char_t*) "hanningz", window)),
        mfcc (new_aubio_mfcc (window, kMelBands, ClipFrames::coefficients, (uint_t) analysisRate)),
        energy (new_aubio_specdesc ("energy", window)),
        centroid (new_aubio_specdesc ("centroid", window)),
        hfc (new_aubio_specdesc ("hfc", window)),
        shape {
            new_aubio_specdesc ("spread", window),
            new_aubio_specdesc ("slope", window),
            new_aubio_specdesc ("decrease", window),
            new_aubio_specdesc ("rolloff", window),
        },
        peaks (new_aubio_peakpicker()),
        pitch (new_aubio_pitch ("yinfast", window, hop, (uint_t) analysisRate)),
        hopIn (new_fvec (hop)),
        frame (new_fvec (window)),
        complex (new_fvec (window)),
        spectrum (new_cvec (window)),
        coefficients (new_fvec (ClipFrames::coefficients)),
        one (new_fvec (1)),
        onset (new_fvec (1))
    {
    }

    ~Aubio()
    {
        del_fvec (onset);
        del_fvec (one);
        del_fvec (coefficients);
        del_cvec (spectrum);
        del_fvec (complex);
        del_fvec (frame);
        del_fvec (hopIn);
        del_aubio_pitch (pitch);
        del_aubio_peakpicker (peaks);
        for (auto* d : shape)
            del_aubio_specdesc (d);
        del_aubio_specdesc (hfc);
        del_aubio_specdesc (centroid);
        del_aubio_specdesc (energy);
        del_aubio_mfcc (mfcc);
        del_fvec (weights);
        del_aubio_fft (fft);
    }

    // The peak picker keeps the last frames' detection values: a fresh clip starts from a fresh one.
    void reset()
    {
        del_aubio_peakpicker (peaks);
        peaks = new_aubio_peakpicker();
        // The pitch detector is given one hop at a time and keeps earlier ones to fill its window,
        // so it too would carry the end of one clip into the next. The transform and the
        // descriptors get a whole window at each call.
        del_aubio_pitch (pitch);
        pitch = new_aubio_pitch ("yinfast", window, hop, (uint_t) analysisRate);
    }

    aubio_fft_t* fft;
    fvec_t* weights;
    aubio_mfcc_t* mfcc;
    aubio_specdesc_t* energy;
    aubio_specdesc_t* centroid;
    aubio_specdesc_t* hfc;
    std::array<aubio_specdesc_t*, ClipFrames::shapeDescriptors> shape;
    aubio_peakpicker_t* peaks;
    aubio_pitch_t* pitch;
    fvec_t* hopIn;
    fvec_t* frame;
    fvec_t* complex;
    cvec_t* spectrum;
    fvec_t* coefficients;
    fvec_t* one;
    fvec_t* onset;
};

FrameAnalyser::FrameAnalyser() : aubio (std::make_unique<Aubio>()) {}
FrameAnalyser::~FrameAnalyser() = default;

// Mixes the clip to mono, brings it to analysisRate and describes it hop by hop. The result is a
// member that the next call overwrites, so a caller copies what it wants to keep. Bad input or a
// failed resampling returns early, before any hop has been described.
const ClipFrames& FrameAnalyser::analyse (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    frames = ClipFrames {};
    frames.frameSeconds = hop / analysisRate;
    const int channels = audio.getNumChannels();
    // Only the first maxSeconds of a long clip are described, which bounds the time and the memory
    // a clip can take.
    const int inputFrames = std::min (audio.getNumSamples(), (int) std::ceil (maxSeconds * sampleRate));
    if (channels < 1 || inputFrames < 1 || ! (sampleRate >= 1.0))
        return frames;

    mono.assign ((size_t) inputFrames, 0.0f);
    // The mean of the channels, not their sum, so the level does not grow with their number:
    // samples of 0.5 and 0.1 give 0.3.
    const float gain = 1.0f / (float) channels;
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::addWithMultiply (mono.data(), audio.getReadPointer (c), gain, inputFrames);

    const float* samples = mono.data();
    size_t numSamples = mono.size();
    if (std::abs (sampleRate - analysisRate) > 0.5)
    {
        // Room for the rounded-up length and one sample more. 1000 frames at twice analysisRate
        // get 501 places, and written then tells how many were really filled.
        resampled.assign ((size_t) std::ceil ((double) inputFrames * analysisRate / sampleRate) + 1, 0.0f);
        const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const auto quality = soxr_quality_spec (SOXR_QQ, 0);
        size_t written = 0;
        if (soxr_oneshot (sampleRate,
                          analysisRate,
                          1,
                          mono.data(),
                          mono.size(),
                          nullptr,
                          resampled.data(),
                          resampled.size(),
                          &written,
                          &io,
                          &quality,
                          nullptr)
            != nullptr)
            return frames;
        // From here on samples points into one of two member buffers, mono or resampled, so
        // neither may be resized before the loop is done.
        samples = resampled.data();
        numSamples = written;
    }

    frames.seconds = (double) numSamples / analysisRate;
    // Rounds up, so that a last hop with only some samples is described as well; the reads below
    // fill the rest with zeros.
    const auto hops = (int) ((numSamples + hop - 1) / hop);
    frames.mfcc.reserve ((size_t) hops * ClipFrames::coefficients);
    frames.energyDb.reserve ((size_t) hops);
    frames.centroid.reserve ((size_t) hops);
    frames.pitch.reserve ((size_t) hops);
    frames.pitchConfidence.reserve ((size_t) hops);
    aubio->reset();

    // Like aubio's phase vocoder (a window ending at each hop's last sample), without the
    // phases: only the magnitudes are described.
    for (int h = 0; h < hops; ++h)
    {
        // Signed, because the window reaches back before the clip in the first hops. If a window
        // were four hops long, the first frame would be three quarters zeros and the fourth the
        // first full one.
        const auto end = (std::ptrdiff_t) (h + 1) * hop;
        for (int i = 0; i < window; ++i)
        {
            const auto at = end - window + i;
            aubio->frame->data[i] = at >= 0 && at < (std::ptrdiff_t) numSamples ? samples[at] : 0.0f;
        }
        // Weights the frame in place, which is why it is filled again from the samples for each
        // hop.
        fvec_weight (aubio->frame, aubio->weights);
        aubio_fft_do_complex (aubio->fft, aubio->frame, aubio->complex);
        aubio_fft_get_norm (aubio->complex, aubio->spectrum);

        aubio_mfcc_do (aubio->mfcc, aubio->spectrum, aubio->coefficients);
        frames.mfcc.insert (
            frames.mfcc.end(), aubio->coefficients->data, aubio->coefficients->data + ClipFrames::coefficients);
        // All descriptors write to the same one-value buffer, so each result must be taken out
        // before the next call.
        aubio_specdesc_do (aubio->energy, aubio->spectrum, aubio->one);
        frames.energyDb.push_back (toDb (aubio->one->data[0]));
        aubio_specdesc_do (aubio->centroid, aubio->spectrum, aubio->one);
        // The centroid comes as a bin number. As a base-2 logarithm of its frequency, equal steps
        // are equal intervals: 440 Hz gives about 8.78 and 880 Hz about 9.78. The lower limit of
        // 20 Hz keeps silence finite, at about 4.32.
        const auto hz = aubio_bintofreq (aubio->one->data[0], (smpl_t) analysisRate, window);
        frames.centroid.push_back (std::log2 (std::max (hz, (smpl_t) 20.0f)));

        for (auto* d : aubio->shape)
        {
            aubio_specdesc_do (d, aubio->spectrum, aubio->one);
            // Descriptor d of frame f ends up at f * shapeDescriptors + d, in the order of the
            // constructor's list. spectralShape reads it back by that rule.
            frames.shape.push_back (aubio->one->data[0]);
        }
        aubio_specdesc_do (aubio->hfc, aubio->spectrum, aubio->one);
        // Takes the high-frequency content just written to the shared buffer, so no other
        // descriptor may come between the two calls. The picker judges a value against those of
        // earlier hops and has to see every hop in order.
        aubio_peakpicker_do (aubio->peaks, aubio->one, aubio->onset);
        if (aubio->onset->data[0] > 0.0f)
            ++frames.onsets;

        // Only the hop's new samples, and without the window's weights, as the detector puts its
        // own window together.
        for (int i = 0; i < hop; ++i)
        {
            const auto at = end - hop + i;
            aubio->hopIn->data[i] = at < (std::ptrdiff_t) numSamples ? samples[at] : 0.0f;
        }
        aubio_pitch_do (aubio->pitch, aubio->hopIn, aubio->one);
        // A pitch below 20 Hz, 0 included, is stored as 20 Hz to keep the logarithm finite. What
        // such a value is worth is told by the confidence kept beside it.
        frames.pitch.push_back (std::log2 (std::max (aubio->one->data[0], (smpl_t) 20.0f)));
        frames.pitchConfidence.push_back (aubio_pitch_get_confidence (aubio->pitch));
    }
    // Set last, when each list holds its values for all hops: the pooling functions trust this
    // number and index the lists without checking.
    frames.numFrames = hops;
    return frames;
}

namespace FramePooling
{
// Marks the frames that sound: within 50 dB of the loudest and above -100 dB. With the loudest at
// -20 dB the limit is -70 dB; with the loudest at -70 dB it is -100 dB and not -120 dB. In a
// silent clip no frame is active, which the functions below must allow for.
std::vector<bool> activeFrames (const ClipFrames& frames)
{
    const auto loudest =
        frames.energyDb.empty() ? kFloorDb : *std::max_element (frames.energyDb.begin(), frames.energyDb.end());
    std::vector<bool> active ((size_t) frames.numFrames);
    for (int f = 0; f < frames.numFrames; ++f)
        active[(size_t) f] = frames.energyDb[(size_t) f] > std::max (loudest - 50.0f, -100.0f);
    return active;
}

// Appends all means, then all deviations. Without active frames it appends as many zeros, so that
// the values after them keep their places in the description.
void mfccMeanAndDeviation (const ClipFrames& frames, const std::vector<bool>& active, std::vector<float>& out)
{
    constexpr int k = ClipFrames::coefficients;
    double sum[k] {}, squares[k] {};
    int count = 0;
    for (int f = 0; f < frames.numFrames; ++f)
    {
        if (! active[(size_t) f])
            continue;
        ++count;
        for (int c = 0; c < k; ++c)
        {
            const double v = frames.mfcc[(size_t) (f * k + c)];
            sum[c] += v;
            squares[c] += v * v;
        }
    }
    for (int c = 0; c < k; ++c)
        out.push_back (count > 0 ? (float) (sum[c] / count) : 0.0f);
    for (int c = 0; c < k; ++c)
    {
        const double mean = count > 0 ? sum[c] / count : 0.0;
        // The deviation comes from the mean square less the squared mean: 2 and 4 give 20 / 2 - 3
        // * 3 = 1. For equal values, rounding can make this slightly negative, hence the 0 before
        // the root.
        out.push_back (count > 0 ? (float) std::sqrt (std::max (0.0, squares[c] / count - mean * mean)) : 0.0f);
    }
}

// The span from..to is counted from the first active frame, and the frames within it are averaged
// whether active or not. With 0 to 3 and the first active frame at 5, it takes frames 5, 6 and 7,
// or only 5 and 6 in a clip of 7 frames.
void segmentMfcc (const ClipFrames& frames, const std::vector<bool>& active, int from, int to, std::vector<float>& out)
{
    constexpr int k = ClipFrames::coefficients;
    double sum[k] {};
    int first = 0, taken = 0;
    // Without an active frame, first ends at numFrames, the loop below takes nothing and zeros are
    // appended.
    while (first < frames.numFrames && ! active[(size_t) first])
        ++first;
    for (int f = first + from; f < std::min (first + to, frames.numFrames); ++f)
    {
        ++taken;
        for (int c = 0; c < k; ++c)
            sum[c] += frames.mfcc[(size_t) (f * k + c)];
    }
    for (int c = 0; c < k; ++c)
        out.push_back (taken > 0 ? (float) (sum[c] / taken) : 0.0f);
}

// The root mean square of each coefficient's step from one frame to the next, with no mean taken
// off: 1, 4, 4 has the steps 3 and 0 and gives sqrt (9 / 2), about 2.12. Steps into or out of an
// inactive frame are left out, as they would measure the pause and not the sound.
void mfccChangeDeviation (const ClipFrames& frames, const std::vector<bool>& active, std::vector<float>& out)
{
    constexpr int k = ClipFrames::coefficients;
    double squares[k] {};
    int count = 0;
    for (int f = 1; f < frames.numFrames; ++f)
    {
        if (! active[(size_t) f] || ! active[(size_t) f - 1])
            continue;
        ++count;
        for (int c = 0; c < k; ++c)
        {
            const double d = frames.mfcc[(size_t) (f * k + c)] - frames.mfcc[(size_t) ((f - 1) * k + c)];
            squares[c] += d * d;
        }
    }
    for (int c = 0; c < k; ++c)
        out.push_back (count > 0 ? (float) std::sqrt (squares[c] / count) : 0.0f);
}

// Appends four values: the logarithms of the sounding length, of the rise to the peak and of the
// decay after it, then the share of loud frames. Levels of -70, -10, -20 and -40 dB peak at frame
// 1 and sound from frame 1 to 3. The decay ends at frame 2, and 2 of 4 frames are loud, so the
// share is 0.5.
void envelope (const ClipFrames& frames, std::vector<float>& out)
{
    if (frames.numFrames == 0)
    {
        out.insert (out.end(), { 0.0f, 0.0f, 0.0f, 0.0f });
        return;
    }
    const auto& e = frames.energyDb;
    const auto peak = (int) (std::max_element (e.begin(), e.end()) - e.begin());
    const float peakDb = e[(size_t) peak];
    int first = 0, last = frames.numFrames - 1, loud = 0;
    // Both searches stop at the peak at the latest, so neither can leave the list, even when
    // everything else is quiet.
    while (first < peak && e[(size_t) first] < peakDb - 50.0f)
        ++first;
    while (last > peak && e[(size_t) last] < peakDb - 50.0f)
        --last;
    int decayEnd = peak;
    // Follows the decay only to the first frame that is 20 dB or more below the peak. A later loud
    // part does not lengthen it, but does count in the loud share.
    while (decayEnd + 1 < frames.numFrames && e[(size_t) decayEnd + 1] > peakDb - 20.0f)
        ++decayEnd;
    for (float v : e)
        loud += v > peakDb - 20.0f ? 1 : 0;
    // The added frame keeps the logarithm finite for a span of 0, as when the clip starts at its
    // peak: frames of 23 ms then give about -3.77.
    const auto seconds = [&] (int framesSpan) { return std::log ((framesSpan + 1) * (float) frames.frameSeconds); };
    out.push_back (seconds (last - first));
    out.push_back (seconds (peak - first));
    out.push_back (seconds (decayEnd - peak));
    out.push_back ((float) loud / (float) frames.numFrames);
}

void rhythmAndBrightness (const ClipFrames& frames, const std::vector<bool>& active, std::vector<float>& out)
{
    // Onsets per second of the whole clip, pauses included, on a scale that flattens high rates: 4
    // onsets in 2 seconds give log (1 + 2), about 1.1. The centroid's mean and deviation follow,
    // both in octaves.
    out.push_back (frames.seconds > 0.0 ? (float) std::log1p (frames.onsets / frames.seconds) : 0.0f);
    double sum = 0.0, squares = 0.0;
    int count = 0;
    for (int f = 0; f < frames.numFrames; ++f)
        if (active[(size_t) f])
        {
            sum += frames.centroid[(size_t) f];
            squares += (double) frames.centroid[(size_t) f] * frames.centroid[(size_t) f];
            ++count;
        }
    const double mean = count > 0 ? sum / count : 0.0;
    out.push_back ((float) mean);
    out.push_back (count > 0 ? (float) std::sqrt (std::max (0.0, squares / count - mean * mean)) : 0.0f);
}

// Appends a mean and a deviation for each descriptor in turn, unlike the MFCCs, where all means
// come first. The stored constants depend on this order.
void spectralShape (const ClipFrames& frames, const std::vector<bool>& active, std::vector<float>& out)
{
    constexpr int k = ClipFrames::shapeDescriptors;
    double sum[k] {}, squares[k] {};
    int count = 0;
    for (int f = 0; f < frames.numFrames; ++f)
        if (active[(size_t) f])
        {
            ++count;
            for (int d = 0; d < k; ++d)
            {
                const double v = frames.shape[(size_t) (f * k + d)];
                sum[d] += v, squares[d] += v * v;
            }
        }
    for (int d = 0; d < k; ++d)
    {
        const double mean = count > 0 ? sum[d] / count : 0.0;
        out.push_back ((float) mean);
        out.push_back (count > 0 ? (float) std::sqrt (std::max (0.0, squares[d] / count - mean * mean)) : 0.0f);
    }
}

// Counts for each codeword the active frames nearest to it. The result is added behind what out
// already holds, and only the new part is scaled. The codewords must be standardised with the same
// frameMean and frameScale as the frames, or the distances would mean nothing.
void codebookHistogram (const ClipFrames& frames,
                        const std::vector<bool>& active,
                        const float* frameMean,
                        const float* frameScale,
                        const float* codewords,
                        int words,
                        std::vector<float>& out)
{
    constexpr int k = ClipFrames::coefficients;
    const auto first = out.size();
    out.resize (first + (size_t) words, 0.0f);
    int count = 0;
    for (int f = 0; f < frames.numFrames; ++f)
    {
        if (! active[(size_t) f])
            continue;
        float v[k];
        for (int c = 0; c < k; ++c)
            v[c] = (frames.mfcc[(size_t) (f * k + c)] - frameMean[c]) * frameScale[c];
        int best = 0;
        float bestDistance = std::numeric_limits<float>::max();
        for (int w = 0; w < words; ++w)
        {
            float d = 0.0f;
            for (int c = 0; c < k; ++c)
                d += (v[c] - codewords[w * k + c]) * (v[c] - codewords[w * k + c]);
            // Only a smaller distance replaces the best one, so of two equally near codewords the
            // first is taken and the result is the same on each run.
            if (d < bestDistance)
                bestDistance = d, best = w;
        }
        out[first + (size_t) best] += 1.0f;
        ++count;
    }
    // The root of each word's share, which lifts rare words against common ones: of 4 frames, 3 on
    // one word and 1 on another give about 0.87 and 0.5. The squares add up to 1 whatever the
    // clip's length.
    for (size_t i = first; i < out.size(); ++i)
        out[i] = count > 0 ? std::sqrt (out[i] / (float) count) : 0.0f;
}

// Appends the mean confidence, then the pitch's mean and deviation weighted by confidence, so
// frames without a clear pitch hardly count. Pitches of 8 at confidence 1 and 6 at 0.5 give a mean
// of (8 + 3) / 1.5, about 7.33, and a deviation of about 0.94.
void tonality (const ClipFrames& frames, const std::vector<bool>& active, std::vector<float>& out)
{
    double confidence = 0.0, pitch = 0.0, squares = 0.0, weight = 0.0;
    int count = 0;
    for (int f = 0; f < frames.numFrames; ++f)
        if (active[(size_t) f])
        {
            const double c = std::clamp (frames.pitchConfidence[(size_t) f], 0.0f, 1.0f);
            confidence += c;
            pitch += c * frames.pitch[(size_t) f];
            squares += c * frames.pitch[(size_t) f] * frames.pitch[(size_t) f];
            weight += c;
            ++count;
        }
    out.push_back (count > 0 ? (float) (confidence / count) : 0.0f);
    // Without any confidence the mean is that of 20 Hz, the same lower limit that analyse stores
    // for a frame without a usable pitch.
    const double mean = weight > 0.0 ? pitch / weight : std::log2 (20.0);
    out.push_back ((float) mean);
    out.push_back (weight > 0.0 ? (float) std::sqrt (std::max (0.0, squares / weight - mean * mean)) : 0.0f);
}
} // namespace FramePooling

} // namespace tarvelo
