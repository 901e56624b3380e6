#pragma once

#include "plugin/PluginProcessor.h"

/** The plug-in window. */
class TarveloEditor : public juce::AudioProcessorEditor
{
public:
    explicit TarveloEditor (TarveloProcessor& processor);
    ~TarveloEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    static constexpr juce::uint32 kBackgroundColour = 0xff151517;

private:
    TarveloProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TarveloEditor)
};
