#pragma once

#include "analysis/LibraryAnalysis.h"
#include "core/DiagnosticLog.h"
#include "core/GlobalSettings.h"
#include "library/ContentProvider.h"
#include "preview/AudioPlayer.h"
#include "preview/PreviewController.h"
#include "web/WebViewAhead.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

/**
    The audio processor that the host creates for each instance of the plug-in.

    It owns the preview engine (the player and its controller with the one
    loading thread) and the library access, and shares the process's one store
    of per-user settings with every other instance.

    Threads: construction, state save and restore, createEditor, prepareToPlay
    and releaseResources run on the host's message thread, and so do the
    editor's uses of contentProvider and globalSettings; processBlock runs on
    the host's audio thread and is real-time safe. hostBpm is touched only by
    the audio thread; roundedHostBpm is written there and read on the message
    thread, as a relaxed atomic. Tempo notices reach the editor through the
    controller's one-shot atomics. The project key is guarded by its own mutex,
    as some hosts save the state away from the message thread.
*/
class TarveloProcessor : public juce::AudioProcessor,
                         private juce::AudioProcessorValueTreeState::Listener,
                         private tarvelo::GlobalSettings::Listener
{
public:
    static constexpr std::array<int, 3> kMvpBpmValues { 120, 133, 145 };

    TarveloProcessor();
    ~TarveloProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;

    /** Audio thread. Discards the input, renders the preview and tracks the host tempo.
        When the rounded tempo changes, a preview that keeps its key at the new tempo
        plays on (made anew for it off this thread); any other stops. Real-time safe. */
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

    /** Whether a tempo from the host is one: finite and small enough to round to an
        int. Other values are ignored like a missing tempo. Real-time safe. */
    static bool isUsableTempo (double bpm) noexcept;

    /** Whether the host's transport rolled in the last block; safe to read on any thread. */
    bool isHostPlaying() const noexcept { return hostPlaying.load (std::memory_order_relaxed); }

    /** The tempo previews play at now: the rounded host tempo while the host plays (the
        loop is resampled to it) or a preview keeps its key at it (previewController's
        keepsKeyAt), else the tempo of the render that plays, free-running at its own
        tempo, or with nothing playing the tempo for which renders are chosen. Any thread. */
    int getPreviewBpm() const noexcept;

    /** The last tempo the host reported (audio thread only). */
    double getHostBpm() const noexcept { return hostBpm; }

    /** The system information for the page; the host's version is looked up anew
        on every call. Message thread. */
    juce::var getSystemInfoVar() const;

    /** Sets the onboarding flag in the shared settings, which write it to their file.
        Message thread. */
    void setOnboardingCompleted (bool completed);

    /** Whether previews keep their key at any host tempo: kept in the shared settings,
        and passed to the preview controller of every instance. Message thread. */
    void setKeepKey (bool keep);

    /** Previews play at one loudness, or as their renders are: kept in the shared settings
        ("evenLoudness"), heard by every instance. Message thread. */
    void setEvenLoudness (bool even);

    /** The clip a preview was asked for: its loudness (from the library's analysis) sets the
        player's even-loudness gain. Message thread. */
    void previewClipChosen (const std::string& alcPath);

    /** Sets the even-loudness gain of the chosen clip once its analysis has come, when it had
        none when it was chosen; cheap otherwise. Message thread (the editor's timer). */
    void evenLoudnessOnceAnalysed();

    /** The gain that brings a clip of this loudness to kEvenLoudnessTarget, in dB, limited to
        [kMinEvenLoudnessGain, kMaxEvenLoudnessGain]; 0 for silence. Any thread. */
    static float evenLoudnessGainDb (float loudnessLufs) noexcept;
    static constexpr float kEvenLoudnessTarget = -16.0f, kMinEvenLoudnessGain = -24.0f, kMaxEvenLoudnessGain = 12.0f;

    /** The key of this instance's project as the page names it ("Cm", "Fs"; empty for
        none), or nothing while none was set: a new instance, or one restored from a
        state saved before the key was kept there. The page then sets the user's last
        choice. Kept in the plug-in's state, so each project has its own. Any thread
        but the audio thread. */
    std::optional<juce::String> getProjectKey() const;
    void setProjectKey (const juce::String& key);

    /** "Tarvelo/Library" in the user's music folder (not created). */
    static std::string getDefaultLibraryRoot();

    /** The window's height as the user last left it; kept in the plug-in's state,
        so a project (or the Standalone) reopens the window at that height. */
    int getEditorHeight() const noexcept { return editorHeight.load (std::memory_order_relaxed); }
    void setEditorHeight (int height) noexcept;

    static constexpr int kEditorWidth = 410, kMinEditorHeight = 400, kMaxEditorHeight = 1200,
                         kDefaultEditorHeight = 700;

private:
    // Keeps the log's flush running while this instance lives; declared first, so it
    // goes last, after the other members' own lines.
    tarvelo::DiagnosticLog::Keeper logKeeper;
    // The web view process made ahead for the first window: the last instance ends it.
    tarvelo::WebViewAhead::Holder webViewAhead;

public:
    juce::AudioProcessorValueTreeState parameters;
    tarvelo::AudioPlayer audioPlayer;
    tarvelo::PreviewController previewController { audioPlayer };
    std::unique_ptr<tarvelo::ContentProvider> contentProvider;
    /// The analysis of contentProvider's library folder (similar sounds, loudness, waveforms).
    std::shared_ptr<tarvelo::LibraryAnalysis> analysis;
    const std::shared_ptr<tarvelo::GlobalSettings> globalSettings;
    const juce::String sessionId;

private:
    static BusesProperties busesFor (WrapperType wrapper);
    static std::unique_ptr<tarvelo::ContentProvider> makeContentProvider (const std::string& root);
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void globalSettingsChanged (const tarvelo::GlobalSettings& settings) override;
    float currentVolume() const;
    void applyEvenLoudness();
    std::string previewClip; // message thread
    bool previewLoudnessPending = false; // previewClip has no analysis yet (message thread)

    double hostBpm = 120.0;
    std::atomic<int> roundedHostBpm { 120 };
    std::atomic<int> editorHeight { kDefaultEditorHeight };
    std::atomic<bool> hostPlaying { false };
    mutable std::mutex projectKeyLock;
    std::optional<juce::String> projectKey; // guarded by projectKeyLock

    JUCE_DECLARE_WEAK_REFERENCEABLE (TarveloProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TarveloProcessor)
};
