#pragma once

#include "core/UserDataQueue.h"
#include "library/FolderConfinement.h"
#include "plugin/DragPreparer.h"
#include "plugin/PluginProcessor.h"
#include "web/ResourceProvider.h"

#include <juce_gui_extra/juce_gui_extra.h>

/**
    The plug-in window: a web view that fills it, showing the web interface.

    Threads: everything here runs on the message thread — construction and
    destruction, the 50 ms timer that creates the web view and then polls the
    preview controller, the volume parameter, the preview tempo and the
    library's rescan, the page's handlers, the resource requests and the drag.
    The page's user data is read and written on the user-data queue's thread
    (see UserDataQueue), whose answers come back here.
    The one exception is the load job that "playElement" posts: it runs on the
    preview controller's thread and reaches the controller through the
    processor, never through the editor, so closing the window while a load
    runs or a drag is under way can never touch a destroyed editor. The drag
    preparer writes loops as audio on a thread of its own (see DragPreparer).

    Drags: on Linux the page's own HTML drag carries the files (the web view's
    process holds the pointer while the button is down, so no other process
    can start the system's drag); elsewhere the editor starts it.
*/
class TarveloEditor :
    public juce::AudioProcessorEditor,
    public juce::DragAndDropContainer,
    public juce::Timer,
    private tarvelo::GlobalSettings::Listener
{
public:
    static constexpr juce::uint32 kBackgroundColour = 0xff151517;

    explicit TarveloEditor (TarveloProcessor& processor);
    ~TarveloEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void timerCallback() override;

    /** Sends an event to the page while the web view is visible. */
    void emitWebViewEvent (const juce::String& eventName, const juce::var& payload);

    /** Turns the preview controller's state and notices into events for the page. */
    void pollProcessorState();

    /** The five functions through which the resource provider reaches a processor.
        Each looks at the processor when it is called, so a content provider replaced
        by a state restore is seen at once. Message thread. */
    static tarvelo::ResourceProvider::Callbacks makeResourceCallbacks (TarveloProcessor& processor);

    /** The web view, once the first tick with a native window has created it. */
    juce::WebBrowserComponent* getWebView() const noexcept { return webView.get(); }

private:
    void createWebView();
    // Starts loading the web view's libraries into this process, once, when no web view
    // process made ahead is ready to be taken.
    void loadLibrariesUnlessAheadIsReady();
    juce::WebBrowserComponent::Options createWebViewOptions();

    // A change of the shared settings, made in any instance's window: told to this page.
    void globalSettingsChanged (const tarvelo::GlobalSettings& settings) override;
    void setProjectKey (const juce::var& payload);
    void startDrag (const juce::var& payload);
    void endPageDrag (const juce::var& payload);
    juce::var playbackState() const;
    juce::var pluginState() const;
    void pollLibraryAndParameters();
    void sendAnalysisProgress();
    void playElement (const juce::var& payload);
    // The pitch shift "setPreviewKeyShift" asked for (the page sends it before each "playElement"),
    // which the next play request carries. Message thread.
    int previewKeyShift = 0;
    void setVolume (const juce::var& payload);
    // A user's drag of the page's slider, told to the host as one gesture (touch and
    // latch automation record it). Repeated begins or ends are ignored.
    void setVolumeGesture (bool active);
    // What a loop dragged as audio must fit: the host's tempo and rate, and the key setting.
    tarvelo::LoopExporter::Fit dragFit() const;
    void sendWaveformPeaks (juce::WebBrowserComponent::NativeFunctionCompletion completion);
    static void openUrl (const juce::var& payload);

    /** The file that a page path names, if it lies inside the current library folder. */
    std::optional<juce::File> libraryFile (const juce::String& path, tarvelo::EntryKind kind) const;

    std::unique_ptr<juce::WebBrowserComponent> webView;
    TarveloProcessor& processor;
    tarvelo::ResourceProvider resourceProvider;
    tarvelo::DragPreparer dragPreparer;
    tarvelo::UserDataQueue userData { tarvelo::UserDataStore() };
    bool webViewCreated = false;
    bool loadingLibraries = false; // this window asked WebViewLibraries to load
    juce::uint32 createdAt = 0; // when the editor was made, for the wait for the web view's libraries
    // What the page was last told, so that the timer sends only changes.
    float sentVolume = -1.0f;
    int sentPreviewBpm = -1;
    tarvelo::LibraryAnalysis::Progress sentAnalysis;
    juce::uint32 sentAnalysisAt = 0;
    bool sentAnalysisFinished = false;
    bool sentHostPlaying = false;
    juce::String sentDragFit;
    bool pageDragUnderWay = false;
    bool volumeGestureOpen = false;
    // Progress goes to the page every kTicksPerProgress ticks, and at once when a preview starts.
    static constexpr int kTicksPerProgress = 4;
    static constexpr int kMaxProjectKeyLength = 8;
    int ticksSinceProgress = kTicksPerProgress;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TarveloEditor)
};
