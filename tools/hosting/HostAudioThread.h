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
    moving on regardless, as some hosts report it), or playing, optionally looped over
    a range of bars (4/4) as a producer loops a part of the song: the position jumps
    back to the range's start within the block that reaches its end, as hosts do.
    Keeps how loud the last blocks were.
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
    /** Rolls the transport; with bars > 0, loops it over the first bars bars. */
    void play (int bars)
    {
        head.loopBeats = bars > 0 ? bars * 4.0 : 0.0;
        head.playing = true;
    }
    /** How many times the looped transport jumped back to the range's start. */
    long loopJumps() const { return jumps.load(); }

private:
    struct PlayHead : juce::AudioPlayHead
    {
        std::atomic<double> ppq { 0.0 };
        std::atomic<double> bpm { 120.0 };
        std::atomic<double> loopBeats { 0.0 };
        std::atomic<bool> playing { false };

        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (bpm.load());
            info.setPpqPosition (ppq.load());
            info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
            info.setIsPlaying (playing.load());
            if (const auto beats = loopBeats.load(); beats > 0.0)
            {
                info.setIsLooping (true);
                info.setLoopPoints (juce::AudioPlayHead::LoopPoints { 0.0, beats });
            }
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
            auto ppq = head.ppq + block / rate * head.bpm / 60.0;
            if (const auto beats = head.loopBeats.load(); beats > 0.0 && ppq >= beats)
            {
                ppq -= beats;
                ++jumps;
            }
            head.ppq = ppq;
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
    std::atomic<long> jumps { 0 };
    std::thread thread;
};

} // namespace vokel::hosting
