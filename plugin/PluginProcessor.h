#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

/**
    The audio processor that the host creates for each instance of the plug-in.

    Threads: construction, state save and restore, createEditor, prepareToPlay
    and releaseResources run on the host's message thread; processBlock runs on
    the host's audio thread and is real-time safe. hostBpm is touched only by
    the audio thread; roundedHostBpm is written there and read on the message
    thread, as a relaxed atomic.
*/
class TarveloProcessor : public juce::AudioProcessor, private juce::AudioProcessorValueTreeState::Listener
{
public:
    static constexpr std::array<int, 3> kMvpBpmValues { 120, 133, 145 };

    TarveloProcessor();
    ~TarveloProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;

    /** Audio thread. Discards the input, tracks the host tempo. Real-time safe. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** The rounded host tempo last acted on; safe to read on any thread. */
    int getRoundedHostBpm() const noexcept { return roundedHostBpm.load (std::memory_order_relaxed); }

    /** The last tempo the host reported (audio thread only). */
    double getHostBpm() const noexcept { return hostBpm; }

    juce::AudioProcessorValueTreeState parameters;
    const juce::String sessionId;

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    double hostBpm = 120.0;
    std::atomic<int> roundedHostBpm { 120 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TarveloProcessor)
};
