// The real-time costs of the plug-in's spine, each beside a reference that
// does the least possible work on the same bytes.
#include "core/DiagnosticLog.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace
{
constexpr char kMessage[] = "[TRANSPORT] START, ppq=12.5000, bpm=120.00, bufferSR=48000, hostSR=48000, numSamples=512";
constexpr int kBatch = 200; // fewer than the ring's 255 slots, so that no write is dropped

void BM_diagLog (benchmark::State& state)
{
    // An unused name is picked, so the recursive delete at the end removes only what this run
    // created.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vokel-bench", "");
    tarvelo::DiagnosticLog log (folder);

    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
            log.write (kMessage);

        // The flush stays outside the timing so that the figure covers write alone. It is needed
        // after each batch: two batches unflushed would be 400 messages, more than the ring's
        // slots.
        state.PauseTiming();
        log.flush();
        state.ResumeTiming();
    }
    state.SetItemsProcessed (state.iterations() * kBatch);
    folder.deleteRecursively();
}
BENCHMARK (BM_diagLog);

void BM_memcpyOfTheSameMessage (benchmark::State& state)
{
    // Static because 200 x 512 bytes, about 100 KB, is a lot for the stack.
    static char slots[kBatch][512];
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
        {
            // sizeof counts the terminating null too, and the length is known at compile time.
            std::memcpy (slots[i], kMessage, sizeof (kMessage));
            benchmark::DoNotOptimize (slots[i]);
        }
        // Together with DoNotOptimize this makes the compiler carry out the copies, though nothing
        // reads them.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * kBatch);
}
BENCHMARK (BM_memcpyOfTheSameMessage);

// Reports a stopped transport at a fixed 120 BPM, so each block sees the same position.
struct TempoPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setIsPlaying (false);
        return info;
    }
};

void BM_processBlockWithNothingPlaying (benchmark::State& state)
{
    TarveloProcessor processor;
    TempoPlayHead playHead;
    processor.setPlayHead (&playHead);
    // Must come before the first processBlock; rate and block size match the buffer below.
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        // The buffer is not reset between iterations, so each block's output is the next one's
        // input.
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations());
    processor.releaseResources();
}
BENCHMARK (BM_processBlockWithNothingPlaying);

void BM_memsetOfTheSameBuffer (benchmark::State& state)
{
    juce::AudioBuffer<float> buffer (2, 512);
    for (auto _ : state)
    {
        // Two channels of 512 floats, 4,096 bytes per iteration.
        for (int c = 0; c < 2; ++c)
            std::memset (buffer.getWritePointer (c), 0, 512 * sizeof (float));
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_memsetOfTheSameBuffer);
} // namespace
