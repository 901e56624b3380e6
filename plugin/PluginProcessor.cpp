#include "plugin/PluginProcessor.h"

#include "core/DiagnosticLog.h"
#include "plugin/PluginEditor.h"

#include <cmath>

using tarvelo::diagLog;

TarveloProcessor::TarveloProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "TarveloState", createParameterLayout()),
      sessionId (juce::Uuid().toString())
{
    parameters.addParameterListener ("volume", this);
    diagLog ("INIT sessionId=" + sessionId);
}

TarveloProcessor::~TarveloProcessor()
{
    parameters.removeParameterListener ("volume", this);
}

juce::AudioProcessorValueTreeState::ParameterLayout TarveloProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "volume", 1 },
                                                             "Volume",
                                                             juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f),
                                                             1.0f));
    return layout;
}

const juce::String TarveloProcessor::getName() const
{
    return "Vokel Plugin Beta";
}

void TarveloProcessor::prepareToPlay (double, int)
{
}

void TarveloProcessor::releaseResources()
{
}

void TarveloProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    if (auto* playHead = getPlayHead())
        if (const auto position = playHead->getPosition())
            if (const auto bpm = position->getBpm())
                hostBpm = *bpm;

    buffer.clear();

    // std::round rounds halves away from zero: 132.5 gives 133.
    const auto rounded = static_cast<int> (std::round (hostBpm));
    if (rounded != roundedHostBpm.load (std::memory_order_relaxed))
        roundedHostBpm.store (rounded, std::memory_order_relaxed);
}

double TarveloProcessor::getTailLengthSeconds() const { return 0.0; }
bool TarveloProcessor::acceptsMidi() const { return false; }
bool TarveloProcessor::producesMidi() const { return false; }
juce::AudioProcessorEditor* TarveloProcessor::createEditor() { return new TarveloEditor (*this); }
bool TarveloProcessor::hasEditor() const { return true; }
int TarveloProcessor::getNumPrograms() { return 1; }
int TarveloProcessor::getCurrentProgram() { return 0; }
void TarveloProcessor::setCurrentProgram (int) {}
const juce::String TarveloProcessor::getProgramName (int) { return {}; }
void TarveloProcessor::changeProgramName (int, const juce::String&) {}

void TarveloProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TarveloProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    parameters.replaceState (tree);
}

void TarveloProcessor::parameterChanged (const juce::String&, float)
{
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TarveloProcessor();
}
