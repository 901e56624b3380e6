// The preview engine's costs, each beside a reference measured in the same run:
// - rendering one block of 512 stereo frames at 48 kHz in each mode against a
//   clear and memcpy of the same audio ("budget_pct" is the share of the
//   block's 10.67 ms real-time budget);
// - loading a 16 s stereo 48 kHz render into a 44.1 kHz host against decoding
//   alone and against Debian's oggdec decoding it to a raw file;
// - the quality of the wrap-padded Lagrange resampler for a sine sweep against
//   libsoxr at its very-high-quality setting (signal-to-error ratio in dB);
// - a held arrow key: 30 play requests 30 ms apart against a single request,
//   from the last request to its first audible block, and how many loads
//   still completed after that request.
#include "analysis/LibraryAnalysis.h"
#include "preview/AudioPlayer.h"
#include "preview/LoopStretcher.h"
#include "preview/PreviewController.h"
#include "preview/PreviewTestSupport.h"

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <utility>

using namespace tarvelo;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kBlockSeconds = kBlock / kRate;

// A host at 120 BPM whose transport the benchmark starts and stops.
struct PlayHead : test::ScriptedPlayHead
{
    PlayHead()
    {
        bpm = 120.0;
        ppq = 0.0;
    }

    void advance() { ScriptedPlayHead::advance (kBlock, kRate); }
};

using test::makeAudio;
using test::writeOgg;

/** The renders used by the benchmarks, encoded once per run. */
struct Renders
{
    juce::File dir =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vokel-preview-bench", "");
    // A 16 s stereo 48 kHz render of a 120 BPM loop (768,000 frames): chords of sines.
    juce::File full;
    // Two 2 s renders for the modes that need a new load every few blocks.
    juce::File shortA, shortB;

    Renders()
    {
        dir.createDirectory();
        const auto chord = [] (double f0, int frames)
        {
            return makeAudio (2,
                              frames,
                              [=] (int c, int n)
                              {
                                  const double t = n / kRate;
                                  const double f = f0 * (c == 0 ? 1.0 : 1.5);
                                  return (float) (0.3 * std::sin (2 * juce::MathConstants<double>::pi * f * t)
                                                  + 0.1 * std::sin (2 * juce::MathConstants<double>::pi * 5.3 * f * t));
                              });
        };
        full = writeOgg (dir.getChildFile ("full.ogg"), chord (110.0, 768000), kRate, 5);
        shortA = writeOgg (dir.getChildFile ("a.ogg"), chord (110.0, 96000), kRate, 5);
        shortB = writeOgg (dir.getChildFile ("b.ogg"), chord (165.0, 96000), kRate, 5);
    }

    ~Renders() { dir.deleteRecursively(); }

    static Renders& get()
    {
        static Renders renders;
        return renders;
    }
};

std::map<int, std::string> rendersOf (const juce::File& file)
{
    return { { 120, file.getFullPathName().toStdString() } };
}

void setBudgetCounter (benchmark::State& state)
{
    // Seconds of CPU per block over the block's duration, in percent.
    state.counters["budget_pct"] = benchmark::Counter ((double) state.iterations() * kBlockSeconds / 100.0,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

//==============================================================================
void BM_blockMemcpyReference (benchmark::State& state)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (Renders::get().full));
    juce::AudioBuffer<float> loop (2, (int) reader->lengthInSamples);
    reader->read (&loop, 0, loop.getNumSamples(), 0, true, true);

    juce::AudioBuffer<float> buffer (2, kBlock);
    int pos = 0;
    for (auto _ : state)
    {
        buffer.clear();
        for (int c = 0; c < 2; ++c)
            std::memcpy (buffer.getWritePointer (c), loop.getReadPointer (c, pos), kBlock * sizeof (float));
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
        pos = (pos + kBlock) % (loop.getNumSamples() - kBlock);
    }
    setBudgetCounter (state);
}
BENCHMARK (BM_blockMemcpyReference);

void BM_processBlockFreeRunning (benchmark::State& state)
{
    AudioPlayer player;
    player.prepare (kRate, kBlock);
    PlayHead head;
    player.loadAndPlay (rendersOf (Renders::get().full), 120.0);
    juce::AudioBuffer<float> buffer (2, kBlock);

    for (auto _ : state)
    {
        buffer.clear();
        player.processBlock (buffer, &head, 120.0);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    setBudgetCounter (state);
}
BENCHMARK (BM_processBlockFreeRunning);

void BM_processBlockSynced (benchmark::State& state)
{
    AudioPlayer player;
    player.prepare (kRate, kBlock);
    PlayHead head;
    head.playing = true;
    juce::AudioBuffer<float> buffer (2, kBlock);
    player.processBlock (buffer, &head, 120.0); // the host plays: the load starts synced
    player.loadAndPlay (rendersOf (Renders::get().full), 120.0);

    for (auto _ : state)
    {
        buffer.clear();
        player.processBlock (buffer, &head, 120.0);
        head.advance();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    setBudgetCounter (state);
}
BENCHMARK (BM_processBlockSynced);

// Synced with an 80 ms swap cross-fade in every block: both loops are
// interpolated and an equal-power pair is computed per frame. The 3,840-frame
// cross-fade spans 7 full blocks; a new load (not timed) follows each seven.
void BM_processBlockSyncedSwap (benchmark::State& state)
{
    AudioPlayer player;
    player.prepare (kRate, kBlock);
    PlayHead head;
    head.playing = true;
    juce::AudioBuffer<float> buffer (2, kBlock);
    player.processBlock (buffer, &head, 120.0);
    player.loadAndPlay (rendersOf (Renders::get().shortA), 120.0);
    player.processBlock (buffer, &head, 120.0);

    int block = 0;
    for (auto _ : state)
    {
        if (block++ % 7 == 0)
        {
            state.PauseTiming();
            player.loadAndPlay (rendersOf ((block / 7) % 2 == 0 ? Renders::get().shortA : Renders::get().shortB),
                                120.0);
            state.ResumeTiming();
        }
        buffer.clear();
        player.processBlock (buffer, &head, 120.0);
        head.advance();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    setBudgetCounter (state);
}
BENCHMARK (BM_processBlockSyncedSwap)->Iterations (7 * 400);

// The first synced blocks after the host starts: the synced signal comes in
// while the free-running one goes out over 80 ms (7 full blocks). Each cycle
// starts (not timed) with a new load, a free-running block and the hand-over block.
void BM_processBlockHandOver (benchmark::State& state)
{
    AudioPlayer player;
    player.prepare (kRate, kBlock);
    PlayHead head;
    juce::AudioBuffer<float> buffer (2, kBlock);

    int block = 0;
    for (auto _ : state)
    {
        if (block++ % 7 == 0)
        {
            state.PauseTiming();
            head.playing = false;
            player.stop();
            while (player.isPlaying())
                player.processBlock (buffer, &head, 120.0);
            player.loadAndPlay (rendersOf (Renders::get().shortA), 120.0);
            buffer.clear();
            player.processBlock (buffer, &head, 120.0); // free-running
            head.playing = true;
            head.ppq = 3.0;
            player.processBlock (buffer, &head, 120.0); // hand-over
            head.advance();
            state.ResumeTiming();
        }
        buffer.clear();
        player.processBlock (buffer, &head, 120.0);
        head.advance();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    setBudgetCounter (state);
}
BENCHMARK (BM_processBlockHandOver)->Iterations (7 * 400);

//==============================================================================
void BM_loadOgg16sStereo48kInto44k1 (benchmark::State& state)
{
    AudioPlayer player;
    player.prepare (44100.0, kBlock);
    const auto path = Renders::get().full.getFullPathName().toStdString();
    for (auto _ : state)
    {
        auto loop = player.loadOgg (path, 120);
        if (loop == nullptr || loop->loopLen != 705600)
            state.SkipWithError ("the render did not load as expected");
        benchmark::DoNotOptimize (loop.get());
    }
}
BENCHMARK (BM_loadOgg16sStereo48kInto44k1)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (20);

void BM_decodeOnlyWithTheSameReader (benchmark::State& state)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (Renders::get().full));
        juce::AudioBuffer<float> decoded ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&decoded, 0, decoded.getNumSamples(), 0, true, true);
        benchmark::DoNotOptimize (decoded.getReadPointer (0));
    }
}
BENCHMARK (BM_decodeOnlyWithTheSameReader)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (20);

void BM_oggdecToRawFile (benchmark::State& state)
{
    const auto raw = Renders::get().dir.getChildFile ("full.raw");
    const auto command = "oggdec --quiet --raw --output " + raw.getFullPathName().quoted().toStdString() + " "
                         + Renders::get().full.getFullPathName().quoted().toStdString();
    for (auto _ : state)
        if (std::system (command.c_str()) != 0)
            state.SkipWithError ("oggdec failed (Debian package vorbis-tools)");
    raw.deleteFile();
}
BENCHMARK (BM_oggdecToRawFile)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (20);

// Making the 16 s render anew at 90 BPM in key, with each of Rubber Band's engines,
// beside the plain load above: what a preview at another tempo waits for.
void stretchTo90 (benchmark::State& state, LoopStretcher::Engine engine)
{
    AudioPlayer player;
    player.prepare (kRate, kBlock);
    const auto source = player.loadOgg (Renders::get().full.getFullPathName().toStdString(), 120);
    for (auto _ : state)
    {
        auto loop = LoopStretcher::stretch (*source, 90.0, 0.0, engine);
        if (loop == nullptr || loop->effectiveLoop != 1024000)
            state.SkipWithError ("the stretch did not make 32 beats at 90 BPM");
        benchmark::DoNotOptimize (loop.get());
    }
}
void BM_stretch16sTo90Finer (benchmark::State& state) { stretchTo90 (state, LoopStretcher::Engine::finer); }
BENCHMARK (BM_stretch16sTo90Finer)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
void BM_stretch16sTo90Quick (benchmark::State& state) { stretchTo90 (state, LoopStretcher::Engine::quick); }
BENCHMARK (BM_stretch16sTo90Quick)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (5);
void BM_stretch16sTo90Faster (benchmark::State& state) { stretchTo90 (state, LoopStretcher::Engine::faster); }
BENCHMARK (BM_stretch16sTo90Faster)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (5);

// The same from the middle of the cycle, handing out partial loops: "first_part_ms" is how
// long a preview waits to come into key (the whole stretch's time is the row's).
void stretchTo90FirstPart (benchmark::State& state, LoopStretcher::Engine engine)
{
    AudioPlayer player;
    player.prepare (kRate, kBlock);
    const auto source = player.loadOgg (Renders::get().full.getFullPathName().toStdString(), 120);
    double firstPart = 0.0;
    for (auto _ : state)
    {
        const auto started = std::chrono::steady_clock::now();
        bool seen = false;
        LoopStretcher::Progressive progressive;
        progressive.from = 512000;
        progressive.partial = [&] (std::unique_ptr<LoopBuffer>&)
        {
            if (! std::exchange (seen, true))
                firstPart +=
                    std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count();
        };
        auto loop = LoopStretcher::stretch (*source, 90.0, 0.0, engine, {}, progressive);
        if (loop == nullptr || ! seen)
            state.SkipWithError ("the stretch handed out no partial loop");
        benchmark::DoNotOptimize (loop.get());
    }
    state.counters["first_part_ms"] = firstPart / (double) state.iterations();
}
void BM_stretch16sTo90FinerFirstPart (benchmark::State& state)
{
    stretchTo90FirstPart (state, LoopStretcher::Engine::finer);
}
BENCHMARK (BM_stretch16sTo90FinerFirstPart)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
void BM_stretch16sTo90QuickFirstPart (benchmark::State& state)
{
    stretchTo90FirstPart (state, LoopStretcher::Engine::quick);
}
BENCHMARK (BM_stretch16sTo90QuickFirstPart)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);

//==============================================================================
double signalToErrorDb (const float* signal, const float* reference, int from, int to)
{
    double s = 0.0, e = 0.0;
    for (int n = from; n < to; ++n)
    {
        s += (double) reference[n] * reference[n];
        e += ((double) signal[n] - reference[n]) * ((double) signal[n] - reference[n]);
    }
    return 10.0 * std::log10 (s / e);
}

// A 16 s exponential sweep from 20 Hz to 20 kHz at 48 kHz, loaded into a
// 44.1 kHz host, against libsoxr (very high quality) resampling the same
// decoded audio. The loader (libsoxr at high quality over the render as a cycle)
// reads without delay, so the aligned reference is libsoxr's output at 80 x
// 44.1 kHz taken at the output instants themselves. (The four-point interpolator
// before it read 6 - 4 x 48/44.1 = 1.646 input samples late, 121 of those fine
// frames.) Half a second at each end is left out (libsoxr pads with silence, the
// loader with the loop).
void BM_resamplerQualityAgainstSoxrVhq (benchmark::State& state)
{
    constexpr int frames = 768000;
    constexpr double f0 = 20.0, f1 = 20000.0, seconds = frames / kRate;
    const auto sweep = makeAudio (1,
                                  frames,
                                  [] (int, int n)
                                  {
                                      const double t = n / kRate;
                                      const double k = std::log (f1 / f0);
                                      const double phase = 2 * juce::MathConstants<double>::pi * f0 * seconds / k
                                                           * (std::exp (t / seconds * k) - 1.0);
                                      return (float) (0.5 * std::sin (phase));
                                  });
    const auto file = writeOgg (Renders::get().dir.getChildFile ("sweep.ogg"), sweep, kRate, 10);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    juce::AudioBuffer<float> decoded (1, (int) reader->lengthInSamples);
    reader->read (&decoded, 0, decoded.getNumSamples(), 0, true, false);
    const std::vector<float> input (decoded.getReadPointer (0), decoded.getReadPointer (0) + decoded.getNumSamples());

    AudioPlayer player;
    player.prepare (44100.0, kBlock);
    std::unique_ptr<LoopBuffer> loop;
    for (auto _ : state)
        loop = player.loadOgg (file.getFullPathName().toStdString(), 120);
    if (loop == nullptr)
    {
        state.SkipWithError ("the sweep did not load");
        return;
    }
    const int outLen = loop->buffer.getNumSamples();
    const float* ours = loop->buffer.getReadPointer (0);

    const auto quality = soxr_quality_spec (SOXR_VHQ, 0);
    std::vector<float> direct ((size_t) outLen);
    size_t done = 0;
    soxr_oneshot (kRate,
                  44100.0,
                  1,
                  input.data(),
                  input.size(),
                  nullptr,
                  direct.data(),
                  direct.size(),
                  &done,
                  nullptr,
                  &quality,
                  nullptr);

    constexpr int oversampling = 80, lateBy = 0;
    std::vector<float> fine ((size_t) outLen * oversampling);
    soxr_oneshot (kRate,
                  44100.0 * oversampling,
                  1,
                  input.data(),
                  input.size(),
                  nullptr,
                  fine.data(),
                  fine.size(),
                  &done,
                  nullptr,
                  &quality,
                  nullptr);
    std::vector<float> aligned ((size_t) outLen, 0.0f);
    for (int j = 0; j < outLen; ++j)
    {
        const auto i = (std::int64_t) j * oversampling - lateBy;
        aligned[(size_t) j] = i >= 0 ? fine[(size_t) i] : 0.0f;
    }

    // The sweep's frequency at output frame j.
    const auto frameAt = [&] (double frequency)
    { return (int) (std::log (frequency / f0) / std::log (f1 / f0) * seconds * 44100.0); };
    const int from = 22050, to = outLen - 22050;
    state.counters["SER_dB_as_loaded"] = signalToErrorDb (ours, direct.data(), from, to);
    state.counters["SER_dB_aligned"] = signalToErrorDb (ours, aligned.data(), from, to);
    state.counters["SER_dB_aligned_to1k"] = signalToErrorDb (ours, aligned.data(), from, frameAt (1000.0));
    state.counters["SER_dB_aligned_1k_5k"] = signalToErrorDb (ours, aligned.data(), frameAt (1000.0), frameAt (5000.0));
    state.counters["SER_dB_aligned_5k_10k"] =
        signalToErrorDb (ours, aligned.data(), frameAt (5000.0), frameAt (10000.0));
    state.counters["SER_dB_aligned_10k_20k"] = signalToErrorDb (ours, aligned.data(), frameAt (10000.0), to);
}
BENCHMARK (BM_resamplerQualityAgainstSoxrVhq)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);

//==============================================================================
// A held arrow key sends a play request per auto-repeat step (about 30 ms). The
// requests go through PreviewController as the editor sends them, each for a
// 16 s render of its own; a thread stands in for the host's audio thread and
// renders a block every 10.67 ms. Measured from the last request to the first
// block that is not silent once that request's clip is the one that plays,
// beside the same for a single request ("requests" 1); "loads_after_last"
// counts the clips that started playing after the last request. The second
// argument 1 runs a library's analysis meanwhile (120 clips of the 16 s render,
// "analysing" is 1 when it still ran at the end), beside the same without it.
void BM_playRequestsOfAHeldArrowKey (benchmark::State& state)
{
    const auto requests = (int) state.range (0);
    std::shared_ptr<tarvelo::LibraryAnalysis> analysis;
    const auto analysed = Renders::get().dir.getChildFile ("analysed");
    if (state.range (1) == 1)
    {
        analysed.deleteRecursively();
        for (int i = 0; i < 120; ++i)
        {
            const auto clip = "Clip_" + juce::String (i) + "_95";
            analysed.getChildFile ("Dust_95_2_0/Dust_95_2_0_alc/" + clip + ".alc").create();
            const auto render = analysed.getChildFile ("Dust_95_2_0/Dust_95_2_0_Render/" + clip + "_120.ogg");
            render.getParentDirectory().createDirectory();
            Renders::get().full.copyFileTo (render);
        }
        analysis = tarvelo::LibraryAnalysis::acquire (analysed.getFullPathName().toStdString(),
                                                      analysed.getChildFile ("cache").getFullPathName().toStdString());
        while (analysis->getProgress().total == 0 || analysis->getProgress().analysed == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    std::vector<juce::File> renders;
    for (int i = 0; i < requests; ++i)
    {
        auto copy = Renders::get().dir.getChildFile ("held-" + juce::String (i) + ".ogg");
        if (! copy.existsAsFile())
            Renders::get().full.copyFileTo (copy);
        renders.push_back (copy);
    }

    double loadsAfterLast = 0.0;
    for (auto _ : state)
    {
        AudioPlayer player;
        player.prepare (kRate, kBlock);
        PreviewController controller (player);

        const auto lastName = "clip " + std::to_string (requests - 1);
        std::atomic<bool> lastRequested { false }, heard { false }, running { true };
        std::chrono::steady_clock::time_point lastRequestAt, heardAt;
        std::set<std::string> startedAfterLast;

        std::thread audio (
            [&]
            {
                PlayHead head;
                juce::AudioBuffer<float> buffer (2, kBlock);
                auto next = std::chrono::steady_clock::now();
                while (running.load())
                {
                    buffer.clear();
                    player.processBlock (buffer, &head, 120.0);
                    if (lastRequested.load() && ! heard.load())
                    {
                        const auto playing = controller.getPlayingElement().name;
                        if (! playing.empty())
                            startedAfterLast.insert (playing);
                        if (playing == lastName && buffer.getMagnitude (0, kBlock) > 0.0f)
                        {
                            heardAt = std::chrono::steady_clock::now();
                            heard.store (true);
                        }
                    }
                    next += std::chrono::microseconds ((int) (kBlockSeconds * 1e6));
                    std::this_thread::sleep_until (next);
                }
            });

        // A clip plays already, as when the key is pressed in a list.
        controller.requestPlay (rendersOf (Renders::get().shortA), { "start", "start" });
        while (controller.getPlayingElement().name != "start")
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        for (int i = 0; i < requests; ++i)
        {
            if (i > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (30));
            if (i == requests - 1)
                lastRequestAt = std::chrono::steady_clock::now();
            controller.requestPlay (rendersOf (renders[(size_t) i]),
                                    { "clip " + std::to_string (i), "clip " + std::to_string (i) });
        }
        const auto playingAtLast = controller.getPlayingElement().name;
        lastRequested.store (true);

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (! heard.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        running.store (false);
        audio.join();
        (void) controller.drainBackgroundJobs (10000);

        if (! heard.load())
        {
            state.SkipWithError ("the last request was never heard");
            break;
        }
        state.SetIterationTime (std::chrono::duration<double> (heardAt - lastRequestAt).count());
        // The clip that played when the last request came is not a load after it.
        startedAfterLast.erase (playingAtLast);
        loadsAfterLast += (double) startedAfterLast.size();
    }
    state.counters["requests"] = (double) requests;
    state.counters["loads_after_last"] = loadsAfterLast / (double) state.iterations();
    if (analysis != nullptr)
    {
        const auto progress = analysis->getProgress();
        state.counters["analysing"] = progress.analysed < progress.total ? 1.0 : 0.0;
        analysis.reset();
    }
}
BENCHMARK (BM_playRequestsOfAHeldArrowKey)
    ->Args ({ 1, 0 })
    ->Args ({ 1, 1 })
    ->Args ({ 30, 0 })
    ->Args ({ 30, 1 })
    ->Unit (benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations (5);

} // namespace
