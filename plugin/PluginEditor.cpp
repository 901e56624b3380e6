#include "plugin/PluginEditor.h"

TarveloEditor::TarveloEditor (TarveloProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    setSize (410, 700);
    setResizeLimits (410, 400, 410, 1200);
}

TarveloEditor::~TarveloEditor() = default;

void TarveloEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (kBackgroundColour));
}

void TarveloEditor::resized()
{
}
