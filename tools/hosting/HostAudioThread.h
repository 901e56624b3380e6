#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vokel::hosting
{

/**
    A DAW's audio thread for a hosted plug-in: one block every blockSize / sampleRate
    seconds, in real time, with the host's transport stopped at a tempo (its position
    moving on regardless, as some hosts report it). Keeps how loud the last blocks were.
*/
class HostAudioThread
{
public:
    HostAudioThread (juce::AudioPluginInstance& p, double sampleRate, int blockSize)
        : plugin (p), rate (sampleRate), block (blockSize)
    {
        plugin.setPlayHead (&head);
        plugin.prepareToPlay (rate, block);
        thread = std::thread ([this] { run(); });
    }

    ~HostAudioThread()
    {
        running = false;
        thread.join();
        plugin.releaseResources();
    }

    /** How many blocks in a row were silent, up to the last one. */
    int silentBlocks() const { return silentRun.load(); }
    bool isSounding() const { return silentRun.load() == 0 && blocks.load() > 0; }

    void setTempo (double bpm) { head.bpm = bpm; }

private:
    struct PlayHead : juce::AudioPlayHead
    {
        std::atomic<double> ppq { 0.0 };
        std::atomic<double> bpm { 120.0 };

        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (bpm.load());
            info.setPpqPosition (ppq.load());
            info.setIsPlaying (false);
            return info;
        }
    };

    void run()
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        const auto period = std::chrono::microseconds ((long long) (block / rate * 1.0e6));
        auto next = std::chrono::steady_clock::now();
        while (running)
        {
            buffer.clear();
            plugin.processBlock (buffer, midi);
            silentRun = buffer.getMagnitude (0, block) > 1.0e-4f ? 0 : silentRun + 1;
            ++blocks;
            head.ppq = head.ppq + block / rate * head.bpm / 60.0;
            next += period;
            std::this_thread::sleep_until (next);
        }
    }

    juce::AudioPluginInstance& plugin;
    const double rate;
    const int block;
    PlayHead head;
    std::atomic<bool> running { true };
    std::atomic<int> silentRun { 0 };
    std::atomic<long> blocks { 0 };
    std::thread thread;
};

} // namespace vokel::hosting
