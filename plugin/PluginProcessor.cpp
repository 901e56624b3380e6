#include "plugin/PluginProcessor.h"

#include "core/DiagnosticLog.h"
#include "core/WorkerThread.h"
#include "library/LibraryIndexFile.h"
#include "library/LibraryScanner.h"
#include "library/LocalContentProvider.h"
#include "plugin/PluginEditor.h"
#include "web/WebViewAhead.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <utility>

using tarvelo::diagLog;

namespace
{
// The architecture this binary is compiled for, as the compiler knows it.
constexpr const char* builtArchitecture()
{
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
    return "x86";
#elif defined(__arm__) || defined(_M_ARM)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
    return "unknown";
#endif
}
} // namespace

// The input is never heard: a block is cleared before the preview is mixed in.
// In a host the input bus keeps the plug-in an insert effect; the Standalone gets
// none, so it neither opens the sound card's input nor shows JUCE's notice that
// the input is muted against feedback.
juce::AudioProcessor::BusesProperties TarveloProcessor::busesFor (WrapperType wrapper)
{
    auto buses = BusesProperties();
    if (wrapper != wrapperType_Standalone)
        buses = buses.withInput ("Input", juce::AudioChannelSet::stereo(), true);
    return buses.withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

TarveloProcessor::TarveloProcessor() :
    juce::AudioProcessor (busesFor (juce::PluginHostType::getPluginLoadedAs())),
    parameters (*this, nullptr, "TarveloState", createParameterLayout()),
    globalSettings (tarvelo::GlobalSettings::shared()),
    sessionId (juce::Uuid().toString())
{
    // The parameters' own timer copies their values into its ValueTree a few times a second: a
    // message in the host's queue whenever it falls due, and a JUCE host that drops the plug-in
    // from one of its own messages then runs that message's handler on freed memory. Nothing
    // here listens to that tree (the volume's listener is called at once; the saved state is
    // copied with copyState, which brings the tree up to date first), so the timer is stopped.
    // It is a private base of the parameters' class, reached by a C-style cast.
    ((juce::Timer&) parameters).stopTimer();
    parameters.addParameterListener ("volume", this);
    audioPlayer.setVolume (currentVolume());
    previewController.setKeepKey (globalSettings->keepsKey());
    globalSettings->addListener (this);

    const auto root = getDefaultLibraryRoot();
    contentProvider = makeContentProvider (root);
    analysis = tarvelo::LibraryAnalysis::acquire (root, tarvelo::LibraryIndexFile::defaultCacheFolder());

    diagLog ("INIT rootPath=" + juce::String::fromUTF8 (root.c_str()));
    diagLog ("INIT sessionId=" + sessionId);

    // Nothing is posted to the message queue from here: a JUCE host that drops the plug-in
    // from one of its own messages (a scanner, pluginval's cold open) then runs the handler of
    // any plug-in descriptor that was ready in the same poll on its freed run loop, and
    // crashes. The web view's libraries are loaded when the first window opens (see
    // WebViewLibraries), not while a scanner may still be opening and closing the plug-in.
}

TarveloProcessor::~TarveloProcessor()
{
    parameters.removeParameterListener ("volume", this);
    globalSettings->removeListener (this);
    // A library of a thousand packs takes a few hundred milliseconds to free, and a rescan
    // under way cannot be stopped: neither may hold the host's message thread.
    tarvelo::WorkerThread::dispose (std::move (contentProvider));
}

std::unique_ptr<tarvelo::ContentProvider> TarveloProcessor::makeContentProvider (const std::string& root)
{
    // The library starts loading now, away from the message thread, shared with every other
    // instance of the process on the same folder and read from the index when unchanged.
    auto provider =
        std::make_unique<tarvelo::LocalContentProvider> (root, tarvelo::LibraryIndexFile::defaultCacheFolder());
    provider->startLoading();
    return provider;
}

juce::AudioProcessorValueTreeState::ParameterLayout TarveloProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "volume", 1 }, "Volume", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 1.0f));
    return layout;
}

bool TarveloProcessor::isUsableTempo (double bpm) noexcept
{
    // Not a number, infinite, or too large to round to an int: no tempo at all,
    // as when the host gives none (rounding such a value is undefined).
    return std::isfinite (bpm) && std::abs (bpm) < 2147483647.0;
}

const juce::String TarveloProcessor::getName() const { return "Vokel Plugin Beta"; }

std::string TarveloProcessor::getDefaultLibraryRoot()
{
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory)
        .getChildFile ("Tarvelo/Library")
        .getFullPathName()
        .toStdString();
}

float TarveloProcessor::currentVolume() const { return parameters.getRawParameterValue ("volume")->load(); }

void TarveloProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    audioPlayer.prepare (sampleRate, samplesPerBlock);
    audioPlayer.setVolume (currentVolume());
    // The host uses the plug-in (a scan does not prepare it): a web view process is made
    // ahead for the first window once the host has settled.
    tarvelo::WebViewAhead::hostStartedUsingThePlugIn();
}

void TarveloProcessor::releaseResources() { audioPlayer.stop(); }

void TarveloProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    bool transportRolling = false;
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
        {
            transportRolling = position->getIsPlaying();
            if (const auto bpm = position->getBpm())
                if (isUsableTempo (*bpm))
                    hostBpm = *bpm;
        }
    hostPlaying.store (transportRolling, std::memory_order_relaxed);

    buffer.clear();
    audioPlayer.processBlock (buffer, getPlayHead(), hostBpm);
    previewController.notifyHostTempo (hostBpm);

    // std::round rounds halves away from zero: 132.5 gives 133. The check
    // follows the rendering, so a stop takes effect from the next block.
    const auto rounded = static_cast<int> (std::round (hostBpm));
    if (rounded == roundedHostBpm.load (std::memory_order_relaxed))
        return;

    roundedHostBpm.store (rounded, std::memory_order_relaxed);

    char line[96]; // formatted on the stack: no allocation on the audio thread
    std::snprintf (line, sizeof (line), "[HOST_TEMPO] %.2f BPM (rounded %d)", hostBpm, rounded);
    tarvelo::diagLog (line);

    // Keeping its key, a preview goes on in time at the new tempo and is made anew for it;
    // otherwise (the key off, or a tempo outside the musical range of its render) it would
    // play at the wrong pitch, and stops.
    if (audioPlayer.isPlaying() && ! previewController.keepsKeyAt (hostBpm))
        audioPlayer.stop();

    if (std::find (kMvpBpmValues.begin(), kMvpBpmValues.end(), rounded) != kMvpBpmValues.end())
        previewController.notifyBpmChanged (rounded);
    else
        previewController.notifyBpmMismatch();
}

int TarveloProcessor::getPreviewBpm() const noexcept
{
    // Keeping the key, previews play at the host's tempo whether it rolls or not.
    if (isHostPlaying() || (getRoundedHostBpm() > 0 && previewController.keepsKeyAt (getRoundedHostBpm())))
        return getRoundedHostBpm();
    const auto loaded = previewController.getLoadedRenderBpm();
    return previewController.isPlaying() && loaded > 0 ? loaded : previewController.getSelectedBpm();
}

double TarveloProcessor::getTailLengthSeconds() const { return 0.0; }
bool TarveloProcessor::acceptsMidi() const { return false; }
bool TarveloProcessor::producesMidi() const { return false; }
juce::AudioProcessorEditor* TarveloProcessor::createEditor() { return new TarveloEditor (*this); }
bool TarveloProcessor::hasEditor() const { return true; }
int TarveloProcessor::getNumPrograms() { return 1; }
int TarveloProcessor::getCurrentProgram() { return 0; }
void TarveloProcessor::setCurrentProgram (int) {}
// Hosts and validators show the one program by its name; an empty name is a
// blank entry and fails VST3 conformance checks.
const juce::String TarveloProcessor::getProgramName (int) { return "Default"; }
void TarveloProcessor::changeProgramName (int, const juce::String&) {}

void TarveloProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    state.setProperty ("libraryPath", juce::String::fromUTF8 (contentProvider->getRootPath().c_str()), nullptr);
    state.setProperty ("editorHeight", getEditorHeight(), nullptr);
    if (const auto key = getProjectKey())
        state.setProperty ("projectKey", *key, nullptr);
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TarveloProcessor::setEditorHeight (int height) noexcept
{
    editorHeight.store (juce::jlimit (kMinEditorHeight, kMaxEditorHeight, height), std::memory_order_relaxed);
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
    audioPlayer.setVolume (currentVolume());
    if (tree.hasProperty ("editorHeight"))
        setEditorHeight (static_cast<int> (tree.getProperty ("editorHeight")));
    // A state saved before the key was kept leaves it unset: the page offers the user's last choice.
    if (tree.hasProperty ("projectKey"))
        setProjectKey (tree.getProperty ("projectKey").toString());

    const auto saved = tree.getProperty ("libraryPath").toString();
    auto libraryPath = saved.toStdString();
    const auto own = getDefaultLibraryRoot();
    if (saved.isNotEmpty() && libraryPath != own
        && ! (juce::File::isAbsolutePath (saved) && juce::File (saved).isDirectory()))
    {
        // A project saved on another machine names that user's folder: this user's library
        // is the one to show, not an empty one.
        diagLog ("[LIBRARY] saved library folder " + saved + " does not exist, using "
                 + juce::String::fromUTF8 (own.c_str()));
        libraryPath = own;
    }
    if (! libraryPath.empty() && libraryPath != contentProvider->getRootPath())
    {
        tarvelo::WorkerThread::dispose (std::exchange (contentProvider, makeContentProvider (libraryPath)));
        analysis = tarvelo::LibraryAnalysis::acquire (libraryPath, tarvelo::LibraryIndexFile::defaultCacheFolder());
    }
}

void TarveloProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID == "volume")
        audioPlayer.setVolume (newValue);
}

juce::var TarveloProcessor::getSystemInfoVar() const
{
    const auto [major, minor] = tarvelo::LibraryScanner::detectAbletonVersion();

    auto* info = new juce::DynamicObject();
    info->setProperty ("abletonVersion",
                       major <= 0 ? juce::String ("unknown") : juce::String (major) + "." + juce::String (minor));
    info->setProperty ("os", juce::SystemStats::getOperatingSystemName());
    info->setProperty ("cpu", builtArchitecture());
    info->setProperty ("pluginVersion", "0.3.37");
    info->setProperty ("sessionId", sessionId);
    info->setProperty ("hostPid", (int) getpid());
    return juce::var (info);
}

void TarveloProcessor::setOnboardingCompleted (bool completed) { globalSettings->setOnboardingCompleted (completed); }

void TarveloProcessor::setKeepKey (bool keep)
{
    globalSettings->setKeepKey (keep); // every instance's controller hears of it, this one's too
}

void TarveloProcessor::setEvenLoudness (bool even) { globalSettings->setEvenLoudness (even); }

float TarveloProcessor::evenLoudnessGainDb (float loudnessLufs) noexcept
{
    if (! std::isfinite (loudnessLufs) || loudnessLufs <= -70.0f)
        return 0.0f; // silence: nothing to bring up
    return juce::jlimit (kMinEvenLoudnessGain, kMaxEvenLoudnessGain, kEvenLoudnessTarget - loudnessLufs);
}

void TarveloProcessor::previewClipChosen (const std::string& alcPath)
{
    previewClip = alcPath;
    if (analysis != nullptr && ! alcPath.empty() && analysis->needsAnalysis (alcPath))
        (void) analysis->requestFirst (alcPath);
    applyEvenLoudness();
}

void TarveloProcessor::applyEvenLoudness()
{
    // A clip not analysed yet plays as it is.
    const auto loudness = analysis != nullptr && globalSettings->playsEvenLoudness() && ! previewClip.empty()
                              ? analysis->getLoudness (previewClip)
                              : std::nullopt;
    previewLoudnessPending = ! loudness && globalSettings->playsEvenLoudness() && ! previewClip.empty()
                             && analysis != nullptr && analysis->needsAnalysis (previewClip);
    const auto gainDb = loudness ? evenLoudnessGainDb (*loudness) : 0.0f;
    audioPlayer.setLoudnessGain (juce::Decibels::decibelsToGain (gainDb, -1000.0f));
}

void TarveloProcessor::evenLoudnessOnceAnalysed()
{
    if (previewLoudnessPending && analysis != nullptr && ! analysis->needsAnalysis (previewClip))
        applyEvenLoudness();
}

void TarveloProcessor::globalSettingsChanged (const tarvelo::GlobalSettings& settings)
{
    previewController.setKeepKey (settings.keepsKey());
    applyEvenLoudness();
}

std::optional<juce::String> TarveloProcessor::getProjectKey() const
{
    const std::lock_guard<std::mutex> lock (projectKeyLock);
    return projectKey;
}

void TarveloProcessor::setProjectKey (const juce::String& key)
{
    const std::lock_guard<std::mutex> lock (projectKeyLock);
    projectKey = key;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new TarveloProcessor(); }
