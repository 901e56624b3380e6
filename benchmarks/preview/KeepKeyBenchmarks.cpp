// Keeping the key, measured beside playing the render as it is, in the same run:
// - onsets: a click on every beat of a 120 BPM render, heard through the player at
//   host tempos 70 to 180 once its loop is made anew: the largest distance in frames
//   between a click's loudest frame and the host's beat ("onset_err_frames"), and the
//   largest step within 5 ms of the wrap against the largest anywhere ("wrap_step_ratio");
//   tempo 120 plays the render itself (today's player, the reference);
// - the first block and the key: a request through the preview controller with a thread
//   for the host's audio thread, from the request to the first audible block
//   ("first_block_ms") and to the first block in key ("in_key_ms"), and the CPU time of
//   the whole process over the first 8 s ("cpu_pct", of one core): as rendered at
//   120 BPM, kept in key at 90, and sped down (key not kept) at 90;
// - the audio thread's cost of a block of a loop made anew, beside the render's own
//   (BM_processBlockSynced in the other file) and a memcpy;
// - quality: the log-spectral distance to Rubber Band's own command line at its best
//   settings (R3, offline, the whole file) for the same ratio, beside its R2 engine's
//   and a plain speed change's distance to the same.
#include "preview/AudioPlayer.h"
#include "preview/BeatSlicer.h"
#include "preview/LoopStretcher.h"
#include "preview/PreviewController.h"
#include "preview/PreviewTestSupport.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <thread>

using namespace tarvelo;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kLoopFrames = 768000; // 32 beats at 120 BPM, 48 kHz
constexpr double kTempos[] = { 70.0, 90.0, 100.0, 110.0, 120.0, 128.0, 140.0, 160.0, 174.0, 180.0 };

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    juce::AudioBuffer<float> audio (reader != nullptr ? (int) reader->numChannels : 0,
                                    reader != nullptr ? (int) reader->lengthInSamples : 0);
    if (reader != nullptr)
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

struct Materials
{
    juce::File dir =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vokel-keepkey-bench", "");
    juce::File clicks, clicksWav, music, musicWav;

    Materials()
    {
        dir.createDirectory();
        clicks =
            test::writeOgg (dir.getChildFile ("clicks.ogg"), test::makeClickTrack (kLoopFrames, kRate, 24000), kRate);
        // The command line gets what the player decodes, so both stretch the same audio.
        clicksWav = writeWav (dir.getChildFile ("clicks.wav"), readWav (clicks));
        // Chords of partials with a click on every beat: sustained tones and onsets.
        const auto tick = test::makeClickTrack (kLoopFrames, kRate, 24000);
        const auto audio = test::makeAudio (
            2,
            kLoopFrames,
            [&] (int c, int n)
            {
                const double t = n / kRate;
                const double f = (n / 96000) % 2 == 0 ? 110.0 : 146.83;
                double x = 0.0;
                for (int k = 1; k <= 6; ++k)
                    x += 0.2 / k * std::sin (2 * juce::MathConstants<double>::pi * f * k * (c == 0 ? 1.0 : 1.5) * t);
                return (float) x + 0.5f * tick.getSample (0, n);
            });
        music = test::writeOgg (dir.getChildFile ("music.ogg"), audio, kRate);
        musicWav = writeWav (dir.getChildFile ("music.wav"), audio);
    }

    static juce::File writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
            file.createOutputStream().release(), kRate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        return file;
    }

    ~Materials() { dir.deleteRecursively(); }

    static Materials& get()
    {
        static Materials materials;
        return materials;
    }
};

// How far, in frames, the loudest frame within 200 frames of a beat lies from it.
std::int64_t onsetError (const float* out, std::int64_t beatFrame)
{
    auto loudest = beatFrame - 200;
    for (auto n = beatFrame - 200; n <= beatFrame + 200; ++n)
        if (std::abs (out[n]) > std::abs (out[loudest]))
            loudest = n;
    return loudest - beatFrame;
}

// Renders the player's blocks as a host at a tempo, from ppq 0, with the controller
// keeping the key, until its whole loop is made anew (or it plays as rendered).
struct Rig
{
    test::PlayerRig rig { kRate, kBlock };
    PreviewController controller { rig.player };
    juce::int64 logOffset = 0;

    explicit Rig (double bpm, bool keepKey, const juce::File& render)
    {
        rig.head.bpm = bpm;
        rig.head.playing = true;
        rig.hostBpmArgument = bpm;
        controller.setKeepKey (keepKey);
        controller.notifyHostTempo (bpm);
        rig.renderBlock();
        logOffset = test::logFileSize();
        test::requestPlayAndWait (controller, test::rendersOf (120, render));
    }

    bool playUntilWhole (double bpm)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 120000;
        for (int blocks = 0;
             std::abs (bpm - 120.0) >= 0.01 && ! (++blocks % 32 == 0 && test::madeWholeSince (logOffset, bpm, 0));)
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;
            rig.renderBlock();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        rig.renderFrames (rig.framesRendered() + (std::int64_t) (0.2 * kRate)); // past the swap
        return true;
    }
};

void BM_onsetsAgainstTheHostsBeats (benchmark::State& state)
{
    const auto bpm = kTempos[state.range (0)];
    const double framesPerBeat = kRate * 60.0 / bpm;
    double worst = 0.0, wrapRatio = 0.0;
    for (auto _ : state)
    {
        Rig r (bpm, true, Materials::get().clicks);
        if (! r.playUntilWhole (bpm))
        {
            state.SkipWithError ("the loop was not made anew");
            return;
        }
        // Two loops more; every beat in them against its host frame (ppq 0 is frame 0).
        const auto from = r.rig.framesRendered();
        r.rig.renderFrames (from + (std::int64_t) (64 * framesPerBeat) + 1000);
        const auto& out = r.rig.recorded[0];
        const auto firstBeat = (int) std::ceil ((double) from / framesPerBeat) + 1;
        for (int beat = firstBeat; beat < firstBeat + 62; ++beat)
        {
            const auto hostBeat = (std::int64_t) std::llround (beat * framesPerBeat);
            worst = std::max (worst, (double) std::abs (onsetError (out.data(), hostBeat)));
        }
        // The wrap: where beat 32k falls; the click straddles it, so compare its steps.
        const auto wrap =
            (std::int64_t) std::llround (std::ceil ((double) from / (32 * framesPerBeat)) * 32 * framesPerBeat);
        const auto near = (std::int64_t) (0.005 * kRate);
        wrapRatio = test::largestStep (out, (size_t) (wrap - near), (size_t) (wrap + near))
                    / test::largestStep (out, (size_t) from, out.size());
    }
    // Rubber Band's own command line at its best settings, on the click track as a file.
    const auto cliOut = Materials::get().dir.getChildFile ("clicks-cli.wav");
    const auto command = "rubberband -3 -q -t " + juce::String (120.0 / bpm, 10) + " "
                         + Materials::get().clicksWav.getFullPathName().quoted() + " "
                         + cliOut.getFullPathName().quoted();
    double cliWorst = 0.0;
    if (std::abs (bpm - 120.0) > 0.01 && std::system (command.toRawUTF8()) == 0)
    {
        const auto cli = readWav (cliOut);
        for (int beat = 2; beat < 30; ++beat)
            cliWorst = std::max (cliWorst,
                                 (double) std::abs (onsetError (cli.getReadPointer (0),
                                                                (std::int64_t) std::llround (beat * framesPerBeat))));
    }
    state.counters["bpm"] = bpm;
    state.counters["onset_err_frames"] = worst;
    state.counters["cli_onset_err_frames"] = cliWorst;
    state.counters["wrap_step_ratio"] = wrapRatio;
}
BENCHMARK (BM_onsetsAgainstTheHostsBeats)->DenseRange (0, 9)->Unit (benchmark::kMillisecond)->Iterations (1);

// A player and its controller in a host whose audio thread renders blocks paced in real time
// at a tempo, noting the first audible one.
struct PacedHost
{
    AudioPlayer player;
    PreviewController controller { player };
    std::atomic<double> tempo;
    std::atomic<bool> running { true }, heard { false };
    std::chrono::steady_clock::time_point heardAt;
    std::thread audio;

    PacedHost (double bpm, bool keepKey) : tempo (bpm)
    {
        player.prepare (kRate, kBlock);
        controller.setKeepKey (keepKey);
        audio = std::thread (
            [this]
            {
                test::ScriptedPlayHead head;
                head.playing = true;
                juce::AudioBuffer<float> buffer (2, kBlock);
                auto next = std::chrono::steady_clock::now();
                while (running.load())
                {
                    const auto now = tempo.load();
                    head.bpm = now;
                    buffer.clear();
                    controller.notifyHostTempo (now);
                    player.processBlock (buffer, &head, now);
                    head.advance (kBlock, kRate);
                    if (! heard.load() && buffer.getMagnitude (0, kBlock) > 0.0f)
                    {
                        heardAt = std::chrono::steady_clock::now();
                        heard.store (true);
                    }
                    next += std::chrono::microseconds ((int) (kBlock / kRate * 1e6));
                    std::this_thread::sleep_until (next);
                }
            });
        std::this_thread::sleep_for (std::chrono::milliseconds (50)); // a few blocks before any request
    }

    ~PacedHost()
    {
        running.store (false);
        audio.join();
    }
};

// The CPU time of the whole process, user and system, in seconds.
double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec / 1e6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

// Mode 0: a tonal loop as rendered at 120; 1: kept in key at 90; 2: sped down at 90 (key off);
// 3: a drum loop (a click on every beat) as rendered at 120; 4: kept in key at 90.
void BM_requestToFirstBlockAndKey (benchmark::State& state)
{
    const auto mode = state.range (0);
    const bool asRendered = mode == 0 || mode == 3;
    const double bpm = asRendered ? 120.0 : 90.0;
    const bool keep = mode != 2;
    const auto& render = mode >= 3 ? Materials::get().clicks : Materials::get().music;
    double firstBlock = 0.0, inKey = 0.0, cpu = 0.0;
    for (auto _ : state)
    {
        PacedHost host (bpm, keep);
        auto& controller = host.controller;

        const auto cpuBefore = processCpuSeconds();
        const auto requested = std::chrono::steady_clock::now();
        controller.requestPlay (test::rendersOf (120, render), { "clip", "clip" });
        std::chrono::steady_clock::time_point inKeyAt {};
        const auto end = requested + std::chrono::seconds (10);
        while (std::chrono::steady_clock::now() < end)
        {
            if (inKeyAt == std::chrono::steady_clock::time_point {} && keep
                && (asRendered ? host.heard.load() : host.player.getPlayingTempo() > 0.0))
                inKeyAt = std::chrono::steady_clock::now();
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        cpu += processCpuSeconds() - cpuBefore;

        const auto ms = [&] (std::chrono::steady_clock::time_point t)
        { return std::chrono::duration<double, std::milli> (t - host.heardAt).count(); };
        firstBlock +=
            host.heard.load() ? std::chrono::duration<double, std::milli> (host.heardAt - requested).count() : NAN;
        inKey += keep ? ms (inKeyAt) : NAN;
    }
    const auto n = (double) state.iterations();
    state.counters["first_block_ms"] = firstBlock / n;
    state.counters["key_after_first_block_ms"] = inKey / n;
    state.counters["cpu_s_in_10_s"] = cpu / n;
}
BENCHMARK (BM_requestToFirstBlockAndKey)->DenseRange (0, 4)->Unit (benchmark::kMillisecond)->Iterations (3);

// A producer passing clips with the arrow key, one every 0.6 s for 12 s, auto-audition on and
// the key kept: the CPU of the whole process, in cores. Mode 0: tonal loops at 120, their
// render's tempo (nothing is made anew); 1: tonal loops at 90; 2: drum loops at 90.
void BM_passingClips (benchmark::State& state)
{
    const auto mode = state.range (0);
    const double bpm = mode == 0 ? 120.0 : 90.0;
    const auto& render = mode == 2 ? Materials::get().clicks : Materials::get().music;
    constexpr int kClips = 20;
    constexpr auto kStep = std::chrono::milliseconds (600);
    double cores = 0.0;
    for (auto _ : state)
    {
        PacedHost host (bpm, true);
        auto& controller = host.controller;

        const auto cpuBefore = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        for (int clip = 0; clip < kClips; ++clip)
        {
            controller.requestPlay (test::rendersOf (120, render), { "clip", "clip" });
            std::this_thread::sleep_until (start + (clip + 1) * kStep);
        }
        cores += (processCpuSeconds() - cpuBefore) / (kClips * 0.6);
    }
    state.counters["bpm"] = bpm;
    state.counters["cores"] = cores / (double) state.iterations();
}
BENCHMARK (BM_passingClips)->DenseRange (0, 2)->Unit (benchmark::kMillisecond)->Iterations (1);

// The host's tempo steps 90, 95, 100, 105, 110, 115, two seconds apart, then stays at 100, for
// 28 s of real time with a thread paced as a host's audio thread: the CPU of the whole process
// (a stretch made stale by the next step is abandoned; one running to its end would cost its
// whole stretch each step), and the number of loops taken in for a tempo other than their block's.
void BM_tempoStepsWhilePlaying (benchmark::State& state)
{
    constexpr double steps[] = { 90.0, 95.0, 100.0, 105.0, 110.0, 115.0 };
    double cpuSeconds = 0.0, staleTakenIn = 0.0;
    for (auto _ : state)
    {
        AudioPlayer player;
        player.prepare (kRate, kBlock);
        PreviewController controller (player);
        controller.setKeepKey (true);
        std::atomic<bool> running { true };
        std::atomic<double> tempo { steps[0] };
        std::atomic<int> stale { 0 };
        std::thread audio (
            [&]
            {
                test::ScriptedPlayHead head;
                head.playing = true;
                juce::AudioBuffer<float> buffer (2, kBlock);
                double playing = 0.0;
                auto next = std::chrono::steady_clock::now();
                while (running.load())
                {
                    const auto bpm = tempo.load();
                    head.bpm = bpm;
                    buffer.clear();
                    player.processBlock (buffer, &head, bpm);
                    controller.notifyHostTempo (bpm);
                    head.advance (kBlock, kRate);
                    const auto now = player.getPlayingTempo();
                    if (! juce::exactlyEqual (now, playing) && now > 0.0
                        && std::abs (now - bpm) >= AudioPlayer::kSameTempo)
                        ++stale;
                    playing = now;
                    next += std::chrono::microseconds ((int) (kBlock / kRate * 1e6));
                    std::this_thread::sleep_until (next);
                }
            });
        std::this_thread::sleep_for (std::chrono::milliseconds (50));

        rusage before {};
        getrusage (RUSAGE_SELF, &before);
        const auto start = std::chrono::steady_clock::now();
        controller.requestPlay (test::rendersOf (120, Materials::get().music), { "music", "music" });
        for (const auto bpm : steps)
        {
            tempo = bpm;
            std::this_thread::sleep_for (std::chrono::seconds (2));
        }
        tempo = 100.0;
        std::this_thread::sleep_until (start + std::chrono::seconds (28));
        rusage after {};
        getrusage (RUSAGE_SELF, &after);
        running.store (false);
        audio.join();

        const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec / 1e6; };
        cpuSeconds +=
            seconds (after.ru_utime) + seconds (after.ru_stime) - seconds (before.ru_utime) - seconds (before.ru_stime);
        staleTakenIn += stale.load();
    }
    const auto n = (double) state.iterations();
    state.counters["cpu_s_in_28_s"] = cpuSeconds / n;
    state.counters["stale_loops_taken_in"] = staleTakenIn / n;
}
BENCHMARK (BM_tempoStepsWhilePlaying)->Unit (benchmark::kMillisecond)->Iterations (1);

// What deciding costs: the onsets and the test for hits that die away, on the drum loop (then
// sliced, "sliced_ms" the whole of it) and on the tonal one (then stretched: time it adds).
void BM_sliceOrStretchDecision (benchmark::State& state)
{
    const bool drums = state.range (0) == 0;
    AudioPlayer player;
    player.prepare (kRate, kBlock);
    const auto source = player.loadOgg (
        (drums ? Materials::get().clicks : Materials::get().music).getFullPathName().toStdString(), 120);
    bool sliced = false;
    for (auto _ : state)
    {
        const auto onsets = BeatSlicer::onsets (*source);
        sliced = BeatSlicer::suits (*source, onsets);
        if (sliced)
            benchmark::DoNotOptimize (
                BeatSlicer::slice (*source, onsets, LoopStretcher::cycleLength (kRate, 90.0)).get());
    }
    state.counters["sliced"] = sliced ? 1.0 : 0.0;
}
BENCHMARK (BM_sliceOrStretchDecision)->DenseRange (0, 1)->Unit (benchmark::kMillisecond)->Iterations (5);

void BM_processBlockOfALoopMadeAnew (benchmark::State& state)
{
    Rig r (90.0, true, Materials::get().music);
    if (! r.playUntilWhole (90.0))
    {
        state.SkipWithError ("the loop was not made anew");
        return;
    }
    for (auto _ : state)
    {
        r.rig.block.clear();
        r.rig.player.processBlock (r.rig.block, &r.rig.head, 90.0);
        r.rig.head.advance (kBlock, kRate);
        benchmark::DoNotOptimize (r.rig.block.getReadPointer (0));
    }
    // Seconds of CPU per block over the block's duration, in percent.
    state.counters["budget_pct"] = benchmark::Counter ((double) state.iterations() * kBlock / kRate / 100.0,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_processBlockOfALoopMadeAnew);

//==============================================================================
// Magnitude spectra (dB) of 4096-frame Hann windows every 2048 frames.
std::vector<std::vector<float>> spectrogram (const float* x, std::int64_t frames)
{
    constexpr int size = 4096, hop = 2048;
    std::vector<std::vector<float>> out;
    std::vector<std::complex<double>> a (size);
    for (std::int64_t start = 0; start + size <= frames; start += hop)
    {
        for (int i = 0; i < size; ++i)
            a[(size_t) i] = x[start + i] * (0.5 - 0.5 * std::cos (2 * juce::MathConstants<double>::pi * i / size));
        // Iterative radix-2 FFT.
        for (int i = 1, j = 0; i < size; ++i)
        {
            int bit = size >> 1;
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap (a[(size_t) i], a[(size_t) j]);
        }
        for (int len = 2; len <= size; len <<= 1)
        {
            const auto w = std::polar (1.0, -2 * juce::MathConstants<double>::pi / len);
            for (int i = 0; i < size; i += len)
            {
                std::complex<double> wk (1.0);
                for (int k = 0; k < len / 2; ++k, wk *= w)
                {
                    const auto u = a[(size_t) (i + k)], v = a[(size_t) (i + k + len / 2)] * wk;
                    a[(size_t) (i + k)] = u + v;
                    a[(size_t) (i + k + len / 2)] = u - v;
                }
            }
        }
        std::vector<float> db (size / 2);
        for (int k = 0; k < size / 2; ++k)
            db[(size_t) k] = (float) (20.0 * std::log10 (std::abs (a[(size_t) k]) + 1e-3));
        out.push_back (std::move (db));
    }
    return out;
}

// RMS over windows and bins of the difference in dB, bins within 60 dB of the loudest.
double logSpectralDistance (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
{
    float peak = -1e9f;
    for (const auto& frame : b)
        for (const auto v : frame)
            peak = std::max (peak, v);
    double sum = 0.0;
    std::int64_t count = 0;
    for (size_t f = 0; f < std::min (a.size(), b.size()); ++f)
        for (size_t k = 0; k < b[f].size(); ++k)
            if (b[f][k] > peak - 60.0f || a[f][k] > peak - 60.0f)
            {
                const auto d = (double) (a[f][k] - b[f][k]);
                sum += d * d;
                ++count;
            }
    return count > 0 ? std::sqrt (sum / (double) count) : NAN;
}

void BM_qualityAgainstRubberBandsCommandLine (benchmark::State& state)
{
    const double bpm = 90.0;
    const double ratio = 120.0 / bpm;
    const auto& m = Materials::get();
    const auto command = [&] (const char* engine, const juce::File& out)
    {
        return "rubberband " + juce::String (engine) + " -q -t " + juce::String (ratio, 10) + " "
               + m.musicWav.getFullPathName().quoted() + " " + out.getFullPathName().quoted();
    };
    const auto r3 = m.dir.getChildFile ("cli-r3.wav"), r2 = m.dir.getChildFile ("cli-r2.wav"),
               r3short = m.dir.getChildFile ("cli-r3-short.wav");
    for (auto _ : state)
    {
        if (std::system (command ("-3", r3).toRawUTF8()) != 0 || std::system (command ("-2", r2).toRawUTF8()) != 0
            || std::system (command ("-3 --window-short", r3short).toRawUTF8()) != 0)
        {
            state.SkipWithError ("rubberband's command line failed (Debian package rubberband-cli)");
            return;
        }
        AudioPlayer player;
        player.prepare (kRate, kBlock);
        const auto source = player.loadOgg (m.music.getFullPathName().toStdString(), 120);
        const auto ours = LoopStretcher::stretch (*source, bpm, 0.0);
        const auto quick = LoopStretcher::stretch (*source, bpm, 0.0, LoopStretcher::Engine::quick);
        const auto cliR3 = readWav (r3), cliR2 = readWav (r2), cliR3Short = readWav (r3short);
        // The loop played slower, as without keeping the key.
        const auto target = LoopStretcher::cycleLength (kRate, bpm);
        std::vector<float> sped ((size_t) target);
        for (std::int64_t i = 0; i < target; ++i)
        {
            const double x = (double) i / ratio;
            const auto i0 = (std::int64_t) x;
            const auto t = (float) (x - (double) i0);
            sped[(size_t) i] = source->seamSample (0, i0 % kLoopFrames) * (1.0f - t)
                               + source->seamSample (0, (i0 + 1) % kLoopFrames) * t;
        }
        // Compared past the first and before the last second, where the command line's
        // output has no cycle around it.
        const auto skip = (std::int64_t) kRate;
        const auto frames = std::min<std::int64_t> (target, cliR3.getNumSamples()) - 2 * skip;
        const auto reference = spectrogram (cliR3.getReadPointer (0) + skip, frames);
        state.counters["ours_R3_dB"] =
            logSpectralDistance (spectrogram (ours->buffer.getReadPointer (0) + skip, frames), reference);
        state.counters["ours_R3_short_dB"] =
            logSpectralDistance (spectrogram (quick->buffer.getReadPointer (0) + skip, frames), reference);
        state.counters["cli_R3_short_dB"] =
            logSpectralDistance (spectrogram (cliR3Short.getReadPointer (0) + skip, frames), reference);
        state.counters["cli_R2_dB"] =
            logSpectralDistance (spectrogram (cliR2.getReadPointer (0) + skip, frames), reference);
        state.counters["sped_dB"] = logSpectralDistance (spectrogram (sped.data() + skip, frames), reference);
    }
}
BENCHMARK (BM_qualityAgainstRubberBandsCommandLine)->Unit (benchmark::kMillisecond)->Iterations (1);

} // namespace
