/*
 * Builds known audio, encodes it to disk, plays it block by block through a real player and
 * measures what comes out, so that tests can judge sound by numbers. Generators feed writeOgg,
 * whose file goes to a controller or to a bare loader that yields a reference loop. PlayerRig
 * joins player and scripted play head: each block is rendered at the current position, recorded,
 * and only then is the play head moved. The measuring half works on such recordings: steps between
 * neighbouring frames expose clicks, while two separate frequency analyses give levels and exact
 * pitch.
 */
#include "PreviewTestSupport.h"
#include "support/TestSupport.h"

#include <atomic>
#include <cmath>
#include <complex>
#include <memory>

namespace tarvelo::test
{

juce::File writeOgg (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int qualityIndex)
{
    file.getParentDirectory().createDirectory();
    // JUCE's file stream appends to a file that exists, so an older one has to go first.
    file.deleteFile();

    juce::OggVorbisAudioFormat format;
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return {};

    // The writer takes the stream over only if it is created. Until then the unique_ptr keeps it,
    // so the early return below still closes the file.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 16, {}, qualityIndex));
    if (writer == nullptr)
        return {};
    stream.release(); // now owned by the writer

    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    // Destroying the writer ends the Ogg stream and closes the file, which must happen before the
    // caller reads it.
    writer.reset();
    return file;
}

juce::AudioBuffer<float> makeAudio (int numChannels, int numFrames, const std::function<float (int, int)>& sample)
{
    juce::AudioBuffer<float> audio (numChannels, numFrames);
    for (int c = 0; c < numChannels; ++c)
        for (int n = 0; n < numFrames; ++n)
            audio.setSample (c, n, sample (c, n));
    return audio;
}

juce::AudioBuffer<float> makeSine (int numChannels, int numFrames, double sampleRate, double frequency, float amplitude)
{
    return makeAudio (numChannels,
                      numFrames,
                      [=] (int c, int n)
                      {
                          // The phase is computed from n each time instead of being summed up, so
                          // no rounding error builds up over long audio.
                          const double phase =
                              2.0 * juce::MathConstants<double>::pi * frequency * (c + 1) * n / sampleRate;
                          return amplitude * (float) std::sin (phase);
                      });
}

juce::AudioBuffer<float> makeClickTrack (int numFrames, double sampleRate, int framesPerBeat)
{
    constexpr int halfWidth = 16;
    return makeAudio (1,
                      numFrames,
                      [=] (int, int n)
                      {
                          // Rounds to the nearest beat, so a burst also covers the frames before
                          // its beat. With framesPerBeat 100, frame 90 gives beat (90 + 50) / 100
                          // = 1 and offset -10. The burst at frame 0 has only its right half.
                          const int beat = (n + framesPerBeat / 2) / framesPerBeat;
                          const int offset = n - beat * framesPerBeat;
                          if (std::abs (offset) > halfWidth)
                              return 0.0f;
                          // Dividing by halfWidth + 1 puts the window's zeros at offsets -17 and
                          // 17, so all 33 frames from -16 to 16 carry some signal.
                          const double window =
                              0.5 * (1.0 + std::cos (juce::MathConstants<double>::pi * offset / (halfWidth + 1)));
                          const double tone =
                              std::cos (2.0 * juce::MathConstants<double>::pi * 2000.0 * offset / sampleRate);
                          return (float) (0.8 * window * tone);
                      });
}

float largestStep (const std::vector<float>& x, size_t from, size_t to)
{
    // The default SIZE_MAX thus means the end of the recording. A range of fewer than two frames
    // gives 0.
    to = std::min (to, x.size());
    float step = 0.0f;
    for (size_t n = from + 1; n < to; ++n)
        step = std::max (step, std::abs (x[n] - x[n - 1]));
    return step;
}

float largestStep (const LoopBuffer& loop, int channel)
{
    const float* x = loop.buffer.getReadPointer (channel);
    float step = 0.0f;
    // Compares neighbours inside the loop region only; the jump from the last frame back to frame
    // 0 is not measured.
    for (std::int64_t n = 1; n < loop.loopLen; ++n)
        step = std::max (step, std::abs (x[n] - x[n - 1]));
    return step;
}

PlayerRig::PlayerRig (double sampleRate, int size, int numOutputs) :
    recorded ((size_t) numOutputs), rate (sampleRate), blockSize (size), block (numOutputs, size)
{
    // The play head starts at 120 BPM and position 0 but is not playing, so it stands still until
    // a test sets playing.
    player.prepare (rate, blockSize);
    head.bpm = 120.0;
    head.ppq = 0.0;
    head.timeInSamples = 0;
}

const juce::AudioBuffer<float>& PlayerRig::renderBlock (int n)
{
    if (n < 0)
        n = blockSize;
    // The last argument keeps the memory already allocated when the block gets shorter.
    block.setSize (block.getNumChannels(), n, false, false, true);
    block.clear();
    // Noted before the output is appended, while framesRendered() is still this block's first
    // frame: the third block of 512 is noted at frame 1024. A missing ppq is noted as 0.
    blockPpq.emplace_back (framesRendered(), head.ppq.value_or (0.0));
    player.processBlock (block, usePlayHead ? &head : nullptr, hostBpmArgument);

    for (int c = 0; c < block.getNumChannels(); ++c)
        recorded[(size_t) c].insert (
            recorded[(size_t) c].end(), block.getReadPointer (c), block.getReadPointer (c) + n);

    // Comes after processBlock, so that the player sees the position at the block's start. At 120
    // BPM and 44100 Hz, 512 frames add about 0.0232 to ppq.
    head.advance (n, rate);
    return block;
}

void PlayerRig::clearRecording()
{
    // Both lists are emptied together because the frame numbers in blockPpq count from the start
    // of the recording.
    for (auto& channel : recorded)
        channel.clear();
    blockPpq.clear();
}

void PlayerRig::renderFrames (std::int64_t frames)
{
    const auto end = framesRendered() + frames;
    // The last block is cut to fit: 1200 frames at block size 512 come as 512, 512 and 176.
    while (framesRendered() < end)
        renderBlock ((int) std::min<std::int64_t> (blockSize, end - framesRendered()));
}

std::unique_ptr<LoopBuffer> referenceLoop (const juce::File& file, int bpm, double hostRate)
{
    AudioPlayer loader;
    loader.prepare (hostRate, 512);
    return loader.loadOgg (file.getFullPathName().toStdString(), bpm);
}

std::map<int, std::string> rendersOf (int bpm, const juce::File& file)
{
    return { { bpm, file.getFullPathName().toStdString() } };
}

bool requestPlayAndWait (PreviewController& controller,
                         std::map<int, std::string> renders,
                         PreviewController::Element element,
                         int semitones)
{
    controller.requestPlay (std::move (renders), std::move (element), semitones);
    // The pool runs its jobs in the order posted: this one runs once the request was handled.
    const auto handled = std::make_shared<std::atomic<bool>> (false);
    // The job shares ownership of the flag, since it may still run after a timeout has ended this
    // function.
    controller.addBackgroundJob ([handled] { handled->store (true); });
    const auto end = juce::Time::getMillisecondCounter() + 60000;
    while (! handled->load() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    return handled->load();
}

bool madeWholeSince (juce::int64 offset, double bpm, int semitones)
{
    // The words before the tempo keep 20.00 from matching inside 120.00, and the two decimals are
    // part of the match: 120 is looked for as "120.00".
    const auto made =
        "BPM render made for " + juce::String (bpm, 2) + " BPM, " + juce::String (semitones) + " semitones:";
    for (const auto& message : logMessagesSince (offset))
        if (message.startsWith ("[STRETCH] loop of the ") && message.contains (made))
            return true;
    return false;
}

std::unique_ptr<LoopBuffer> remadeCopy (const LoopBuffer& loop, std::uint64_t load, double tempo)
{
    auto copy = loop.copy();
    copy->remadeFromLoad = load;
    copy->madeForTempo = tempo;
    return copy;
}

// A Hann-windowed DFT (Goertzel) scanned coarsely, then finely around the best, then
// refined by a parabola through the peak.
Spectrum::Spectrum (const std::vector<float>& x, size_t from, size_t count, double rate)
{
    // Rounds up to a power of two, as the radix-2 FFT needs: 3000 frames become 4096, and 2048
    // stay as they are. At 44100 Hz, 4096 bins lie about 10.8 Hz apart.
    size_t n = 2;
    while (n < count)
        n <<= 1;
    binHz = rate / (double) n;
    // Power series of the modified Bessel function I0, which shapes the Kaiser window. For the
    // largest argument, 20, the terms shrink once k passes 10, so 79 of them are ample.
    const auto i0 = [] (double v)
    {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 80; ++k)
        {
            term *= (v / (2.0 * k)) * (v / (2.0 * k));
            sum += term;
        }
        return sum;
    };
    constexpr double beta = 20.0;
    std::vector<std::complex<double>> bins (n);
    double windowSum = 0.0;
    for (size_t i = 0; i < count; ++i)
    {
        // Runs from -1 to 1 over the range, so count must be at least 2. Frames past the end of x
        // count as silence but still add to windowSum, which lowers the measured level.
        const double r = 2.0 * (double) i / (double) (count - 1) - 1.0;
        const double w = i0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / i0 (beta);
        windowSum += w;
        bins[i] = w * (from + i < x.size() ? (double) x[from + i] : 0.0);
    }

    // Iterative radix-2 FFT.
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        // Adds one to j with its bits reversed: for n = 8, i = 1, 2, 3 give j = 4, 2, 6. Swapping
        // only when i < j keeps a pair from being swapped back.
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (bins[i], bins[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1)
    {
        const auto turn = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi / (double) length);
        for (size_t i = 0; i < n; i += length)
        {
            std::complex<double> w (1.0);
            for (size_t k = 0; k < length / 2; ++k, w *= turn)
            {
                const auto a = bins[i + k], b = bins[i + k + length / 2] * w;
                bins[i + k] = a + b;
                bins[i + k + length / 2] = a - b;
            }
        }
    }

    db.resize (n / 2 + 1);
    // A sine of amplitude A puts half of it in its positive-frequency bin, hence the factor 2: A =
    // 0.5 reads about -6 dB. The floor keeps the logarithm of an empty bin finite.
    for (size_t i = 0; i < db.size(); ++i)
        db[i] = 20.0 * std::log10 (std::max (1.0e-300, 2.0 * std::abs (bins[i]) / windowSum));
}

double Spectrum::levelAt (double frequency) const
{
    const auto centre = (long) std::lround (frequency / binHz);
    return loudestBetween ((double) (centre - 4) * binHz, (double) (centre + 4) * binHz);
}

double Spectrum::loudestBetween (double lo, double hi) const
{
    // This value is also the result when no bin lies in the range.
    double loudest = -1.0e300;
    for (auto i = (size_t) std::max (0.0, std::ceil (lo / binHz)); i < db.size() && (double) i * binHz <= hi; ++i)
        loudest = std::max (loudest, db[i]);
    return loudest;
}

juce::AudioBuffer<float> decodeFile (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

double strongestFrequency (const std::vector<float>& x, double rate, double lo, double hi)
{
    const auto n = x.size();
    std::vector<double> windowed (n);
    for (size_t i = 0; i < n; ++i)
        windowed[i] =
            x[i] * (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (double) i / (double) (n - 1)));
    // One Goertzel pass over all frames for a single frequency, which need not fall on a bin. The
    // max guards the root against a tiny negative rounding result.
    const auto magnitude = [&] (double f)
    {
        const double coefficient = 2.0 * std::cos (2.0 * juce::MathConstants<double>::pi * f / rate);
        double s1 = 0.0, s2 = 0.0;
        for (const auto v : windowed)
        {
            const auto s0 = v + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        return std::sqrt (std::max (0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2));
    };
    const auto scan = [&] (double from, double to, double step)
    {
        // Starting below 0 makes the first frequency count even in silence; on a tie the lower one
        // stays.
        double best = from, bestValue = -1.0;
        for (double f = from; f <= to; f += step)
            if (const auto m = magnitude (f); m > bestValue)
            {
                bestValue = m;
                best = f;
            }
        return best;
    };
    const auto coarse = scan (lo, hi, 0.5);
    const double step = 0.02;
    // Reaches 0.6 Hz to each side, a little more than the coarse step, so the true peak between
    // two coarse points is covered. The result may therefore lie slightly outside lo to hi.
    const auto best = scan (coarse - 0.6, coarse + 0.6, step);
    const auto a = magnitude (best - step), b = magnitude (best), c = magnitude (best + step);
    const auto denominator = a - 2.0 * b + c;
    // Moves to the top of the parabola through the three points: magnitudes 1, 3, 2 give 0.01 * (1
    // - 2) / (1 - 6 + 2), about 0.0033 Hz upwards. Three points in a line, as in silence, have no
    // top, so best stands.
    return std::abs (denominator) > 0.0 ? best + 0.5 * step * (a - c) / denominator : best;
}

} // namespace tarvelo::test
