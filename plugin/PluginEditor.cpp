#include "plugin/PluginEditor.h"

#include "core/DiagnosticLog.h"
#include "web/PageTimings.h"
#include "web/WebAddress.h"
#include "web/WebViewAhead.h"
#include "web/WebViewKeyForward.h"
#include "web/WebViewLibraries.h"
#include "web/WebViewProgramName.h"

#include <cmath>
#include <cstdlib>
#include <utility>

using tarvelo::diagLog;

namespace
{
juce::String focusMark (const juce::Component* component)
{
    if (component == nullptr)
        return "null";
    return component->hasKeyboardFocus (true) ? "Y" : "N";
}

// The waveform for the page: numbers only (a peak that is not finite reads 0).
juce::var peaksVar (const std::vector<float>& values)
{
    juce::Array<juce::var> peaks;
    for (const auto peak : values)
        peaks.add (std::isfinite (peak) ? (double) peak : 0.0);
    return peaks;
}

// JUCE takes a desktop's scale from its XSETTINGS only; desktops without them ask
// GTK programs for hi-DPI with GDK_SCALE. The Standalone follows that too (the
// page's web view draws at the same scale). In a plug-in the host decides.
void followGdkScaleInTheStandalone (const juce::AudioProcessor& processor)
{
#if JUCE_LINUX
    const auto* variable = std::getenv ("GDK_SCALE");
    const auto gdkScale = variable != nullptr ? juce::String (variable).getIntValue() : 0;
    auto& desktop = juce::Desktop::getInstance();
    const auto* display = desktop.getDisplays().getPrimaryDisplay();
    if (processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone && gdkScale > 1 && gdkScale <= 4
        && display != nullptr && juce::exactlyEqual (display->scale, 1.0)
        && juce::exactlyEqual (desktop.getGlobalScaleFactor(), 1.0f))
        desktop.setGlobalScaleFactor ((float) gdkScale);
#else
    juce::ignoreUnused (processor);
#endif
}
} // namespace

TarveloEditor::TarveloEditor (TarveloProcessor& p) :
    juce::AudioProcessorEditor (p),
    processor (p),
    resourceProvider (makeResourceCallbacks (p)),
    dragPreparer ([this] (const juce::String& path) { return libraryFile (path, tarvelo::EntryKind::fileOrFolder); },
                  tarvelo::DragPreparer::defaultAudioFolder(),
                  tarvelo::PreparedLoopCache::defaultFolder(),
                  p.globalSettings->getPreparedLoopsMegabytes() * 1024 * 1024)
{
    followGdkScaleInTheStandalone (p);
    const auto height = p.getEditorHeight(); // read first: every resize below stores the height
    setResizeLimits (TarveloProcessor::kEditorWidth,
                     TarveloProcessor::kMinEditorHeight,
                     TarveloProcessor::kEditorWidth,
                     TarveloProcessor::kMaxEditorHeight);
    setSize (TarveloProcessor::kEditorWidth, height);

    // Packs added, removed or renamed while the window was closed: checked and scanned again
    // off the message thread; the page is told with "libraryChanged" when the new library is
    // in use.
    processor.contentProvider->rescanIfChanged();

    // The first window of a process would otherwise load them in one piece while creating
    // its web view; later windows find them loaded. A web view that takes the process made
    // ahead does not need them in this process.
    loadLibrariesUnlessAheadIsReady();
    createdAt = juce::Time::getMillisecondCounter();
    processor.globalSettings->addListener (this);
    startTimer (10);
}

TarveloEditor::~TarveloEditor()
{
    processor.globalSettings->removeListener (this);
    stopTimer();
    if (loadingLibraries)
        tarvelo::WebViewLibraries::pauseLoading();
    // The next web view process made ahead comes a second or more after this one has gone.
    if (webViewCreated)
        tarvelo::WebViewAhead::webViewClosed();
    setVolumeGesture (false);
    tarvelo::DiagnosticLog::getInstance().flush();

    // Queued loads are dropped; a running one is not waited for: it reaches the controller
    // through the processor, never through this window, and its result plays on.
    (void) processor.previewController.drainBackgroundJobs (0);
    tarvelo::restoreWebViewKeyEvents();
}

tarvelo::ResourceProvider::Callbacks TarveloEditor::makeResourceCallbacks (TarveloProcessor& processor)
{
    tarvelo::ResourceProvider::Callbacks callbacks;
    callbacks.getWaveformPeaks = [&processor] { return processor.previewController.getWaveformPeaks(); };
    callbacks.getGlobalSettings = [&processor] { return processor.globalSettings->toVar(); };
    callbacks.getCurrentHostBpm = [&processor] { return processor.getRoundedHostBpm(); };
    callbacks.getSystemInfo = [&processor] { return processor.getSystemInfoVar(); };
    callbacks.getContentProvider = [&processor]() -> tarvelo::ContentProvider& { return *processor.contentProvider; };
    callbacks.getAnalysis = [&processor] { return processor.analysis.get(); };
    return callbacks;
}

void TarveloEditor::paint (juce::Graphics& g) { g.fillAll (juce::Colour (kBackgroundColour)); }

void TarveloEditor::resized()
{
    processor.setEditorHeight (getHeight());
    if (webView != nullptr)
        webView->setBounds (getLocalBounds());
}

void TarveloEditor::timerCallback()
{
    if (webViewCreated)
    {
        pollProcessorState();
        return;
    }

    // The web view needs a real native window to attach to, and its libraries loaded (for a
    // second at most: should the loading messages have been lost, JUCE loads them itself),
    // unless it takes the process made ahead.
    if (getPeer() == nullptr)
        return;
    if (tarvelo::WebViewAhead::readyProcess() == 0)
    {
        loadLibrariesUnlessAheadIsReady(); // another window took it meanwhile
        if (! tarvelo::WebViewLibraries::isLoaded() && juce::Time::getMillisecondCounter() - createdAt < 1000)
            return;
    }

    createWebView();
    webViewCreated = true;
    startTimer (50);
}

juce::WebBrowserComponent::Options TarveloEditor::createWebViewOptions()
{
    using Options = juce::WebBrowserComponent::Options;

    const auto webView2 =
        Options::WinWebView2()
            .withUserDataFolder (
                juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("VokelPluginBeta"))
            .withBackgroundColour (juce::Colour (kBackgroundColour))
            .withStatusBarDisabled();

    return Options()
        .withBackend (Options::Backend::webview2)
        .withWinWebView2Options (webView2)
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withNativeIntegrationEnabled()
        .withEventListener ("startDrag", [this] (const juce::var& payload) { startDrag (payload); })
        .withEventListener ("dragEnded", [this] (const juce::var& payload) { endPageDrag (payload); })
        .withNativeFunction (
            "prepareDrag",
            [this] (const juce::Array<juce::var>& args, juce::WebBrowserComponent::NativeFunctionCompletion completion)
            { dragPreparer.prepare (args.isEmpty() ? juce::var() : args[0], dragFit(), std::move (completion)); })
        .withNativeFunction (
            "getPlaybackState",
            [this] (const juce::Array<juce::var>&, juce::WebBrowserComponent::NativeFunctionCompletion completion)
            { completion (playbackState()); })
        .withEventListener ("playElement", [this] (const juce::var& payload) { playElement (payload); })
        .withEventListener ("stopPlayback",
                            [this] (const juce::var&)
                            {
                                tarvelo::setTextInputFocused (false);
                                processor.previewController.stop();
                            })
        .withEventListener ("setVolume", [this] (const juce::var& payload) { setVolume (payload); })
        .withEventListener ("beginVolumeGesture", [this] (const juce::var&) { setVolumeGesture (true); })
        .withEventListener ("endVolumeGesture", [this] (const juce::var&) { setVolumeGesture (false); })
        .withNativeFunction (
            "getWaveformPeaks",
            [this] (const juce::Array<juce::var>&, juce::WebBrowserComponent::NativeFunctionCompletion completion)
            { sendWaveformPeaks (std::move (completion)); })
        .withNativeFunction (
            "getPluginState",
            [this] (const juce::Array<juce::var>&, juce::WebBrowserComponent::NativeFunctionCompletion completion)
            { completion (pluginState()); })
        .withNativeFunction (
            "getUserData",
            [this] (const juce::Array<juce::var>&, juce::WebBrowserComponent::NativeFunctionCompletion completion)
            { userData.read (std::move (completion)); })
        .withNativeFunction (
            "updateUserData",
            [this] (const juce::Array<juce::var>& args, juce::WebBrowserComponent::NativeFunctionCompletion completion)
            { userData.update (args.isEmpty() ? juce::var() : args[0].clone(), std::move (completion)); })
        .withEventListener ("refreshLibrary",
                            [this] (const juce::var&)
                            {
                                diagLog ("[LIBRARY] refresh asked by the page");
                                processor.contentProvider->startRescan();
                            })
        .withEventListener ("completeOnboarding",
                            [this] (const juce::var&) { processor.setOnboardingCompleted (true); })
        .withEventListener ("setKeepKey",
                            [this] (const juce::var& payload)
                            {
                                const auto keep = payload.getProperty ("keepKey", {});
                                if (keep.isBool())
                                    processor.setKeepKey ((bool) keep);
                            })
        .withEventListener ("setEvenLoudness",
                            [this] (const juce::var& payload)
                            {
                                const auto even = payload.getProperty ("evenLoudness", {});
                                if (even.isBool())
                                    processor.setEvenLoudness ((bool) even);
                            })
        .withEventListener ("setProjectKey", [this] (const juce::var& payload) { setProjectKey (payload); })
        .withEventListener ("setPreviewKeyShift",
                            [this] (const juce::var& payload)
                            {
                                const auto semitones = payload.getProperty ("semitones", 0);
                                const auto value = semitones.isInt() || semitones.isInt64() || semitones.isDouble()
                                                       ? (double) semitones
                                                       : 0.0;
                                previewKeyShift =
                                    std::isfinite (value) ? (int) std::lround (juce::jlimit (-6.0, 6.0, value)) : 0;
                            })
        .withEventListener ("openUrl", [] (const juce::var& payload) { openUrl (payload); })
        .withEventListener ("textInputFocused",
                            [] (const juce::var&)
                            {
                                diagLog ("[FOCUS] textInputFocused event received");
                                tarvelo::setTextInputFocused (true);
                            })
        .withEventListener ("textInputBlurred",
                            [] (const juce::var&)
                            {
                                diagLog ("[FOCUS] textInputBlurred event received");
                                tarvelo::setTextInputFocused (false);
                            })
        .withEventListener ("pageTimings",
                            [] (const juce::var& payload) { diagLog (tarvelo::pageTimingsLogLine (payload)); })
        .withResourceProvider ([this] (const juce::String& path) { return resourceProvider.getResource (path); });
}

void TarveloEditor::loadLibrariesUnlessAheadIsReady()
{
    if (loadingLibraries || tarvelo::WebViewAhead::readyProcess() != 0)
        return;
    loadingLibraries = true;
    tarvelo::WebViewLibraries::startLoading();
}

void TarveloEditor::createWebView()
{
    diagLog ("[WEBVIEW] createWebView START");

    // The scale JUCE starts a web view's process with before the web view has a window: the
    // main display's. The next process made ahead is made for it.
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const auto gdkScale = juce::jmax (1, juce::roundToInt (display != nullptr ? display->scale : 1.0));
    const auto ready = tarvelo::WebViewAhead::readyProcess();
    webView = std::make_unique<juce::WebBrowserComponent> (createWebViewOptions());
    // A window opened again before the next process made ahead is ready starts its own, and
    // needs the libraries: they load now, on this window's ticks, as for a window without one.
    if (tarvelo::WebViewAhead::tookReadyProcess (ready, gdkScale))
        loadLibrariesUnlessAheadIsReady();
    webView->setWantsKeyboardFocus (false);
    addAndMakeVisible (*webView);
    webView->setBounds (getLocalBounds());

    // The first tick that can tell the page anything sends only changes after this.
    sentVolume = processor.parameters.getRawParameterValue ("volume")->load();
    sentPreviewBpm = processor.getPreviewBpm();
    sentHostPlaying = processor.isHostPlaying();

    diagLog ("[WEBVIEW] goToURL START");
    webView->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
    diagLog ("[WEBVIEW] goToURL DONE, createWebView END");
    diagLog (juce::String ("[WEBVIEW] data folder name: ") + tarvelo::webViewProgramName());

    tarvelo::forwardWebViewKeyEvents (*webView);
}

std::optional<juce::File> TarveloEditor::libraryFile (const juce::String& path, tarvelo::EntryKind kind) const
{
    return tarvelo::confineToFolder (path.toStdString(), processor.contentProvider->getRootPath(), kind);
}

void TarveloEditor::playElement (const juce::var& payload)
{
    tarvelo::setTextInputFocused (false);

    auto* renders = payload.getProperty ("renders", {}).getDynamicObject();
    if (renders == nullptr)
        return;

    std::map<int, std::string> map;
    for (const auto& property : renders->getProperties())
    {
        // A render outside the library folder is treated like a missing file:
        // it keeps its tempo, so the choice of render is unchanged, but cannot load.
        const auto path = property.value.toString();
        map[property.name.toString().getIntValue()] =
            libraryFile (path, tarvelo::EntryKind::file) ? path.toStdString() : std::string();
    }

    // Who plays, for a window opened later (optional keys; only text is kept).
    const auto text = [&payload] (const char* key)
    {
        const auto value = payload.getProperty (key, {});
        return value.isString() ? value.toString().toStdString() : std::string();
    };

    // The controller belongs to the processor, which outlives every job: its
    // pool is drained before the processor goes.
    processor.previewController.requestPlay (std::move (map), { text ("alcPath"), text ("name") }, previewKeyShift);
    processor.previewClipChosen (text ("alcPath"));
}

void TarveloEditor::globalSettingsChanged (const tarvelo::GlobalSettings& settings)
{
    emitWebViewEvent ("globalSettingsChanged", settings.toVar());
}

void TarveloEditor::setProjectKey (const juce::var& payload)
{
    // The page names keys with a few letters ("Cm", "Fsm"); the state keeps whatever it is
    // given, so anything longer is no key of the page's and is not kept.
    const auto key = payload.getProperty ("projectKey", {});
    if (! key.isString() || key.toString().length() > kMaxProjectKeyLength)
    {
        diagLog ("[PROJECT_KEY] ignored, not a key: " + juce::JSON::toString (key, true).substring (0, 64));
        return;
    }
    processor.setProjectKey (key.toString());
}

void TarveloEditor::setVolume (const juce::var& payload)
{
    const auto value = (float) static_cast<double> (payload.getProperty ("volume", 0.8));
    if (auto* parameter = processor.parameters.getParameter ("volume"))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

tarvelo::LoopExporter::Fit TarveloEditor::dragFit() const
{
    auto& controller = processor.previewController;
    tarvelo::LoopExporter::Fit fit;
    fit.keepKey = controller.keepsKey();
    const auto tempo = controller.getHostTempo();
    fit.hostBpm = fit.keepKey && tempo > 0.0 ? tempo : (double) controller.getSelectedBpm();
    fit.hostRate = processor.getSampleRate() > 0.0 ? processor.getSampleRate() : 48000.0;
    return fit;
}

void TarveloEditor::setVolumeGesture (bool active)
{
    if (active == volumeGestureOpen)
        return;
    volumeGestureOpen = active;
    if (auto* parameter = processor.parameters.getParameter ("volume"))
    {
        if (active)
            parameter->beginChangeGesture();
        else
            parameter->endChangeGesture();
    }
}

void TarveloEditor::sendWaveformPeaks (juce::WebBrowserComponent::NativeFunctionCompletion completion)
{
    completion (peaksVar (processor.previewController.getWaveformPeaks()));
}

void TarveloEditor::openUrl (const juce::var& payload)
{
    const auto url = payload.getProperty ("url", "").toString();
    if (url.isEmpty())
        return;

    // Only web addresses: a page must not be able to open files or other handlers.
    if (! tarvelo::isWebAddress (url))
    {
        diagLog ("[OPEN_URL] ignored, not an http or https address: " + url);
        return;
    }
    if (! tarvelo::openWebAddress (url))
        diagLog ("[OPEN_URL] could not start the browser for " + url);
}

void TarveloEditor::startDrag (const juce::var& payload)
{
    tarvelo::setTextInputFocused (false);

    const auto path = payload.getProperty ("alcPath", "").toString();
    diagLog ("[DRAG] start: " + path);
    diagLog ("[DRAG] pre-drag: hasKeyboardFocus=" + focusMark (this) + " webViewFocus=" + focusMark (webView.get()));

    // "files" (optional): what the drag carries, as prepareDrag answered it; else the clip.
    juce::StringArray files;
    if (const auto* list = payload.getProperty ("files", {}).getArray(); list != nullptr && ! list->isEmpty())
        for (const auto& entry : *list)
            files.add (entry.isString() ? entry.toString() : juce::String());
    else
        files.add (path);

    for (const auto& name : files)
    {
        juce::String whyNot;
        auto file = dragPreparer.fileForDrag (name, whyNot);
        if (file && ! (file->existsAsFile() || file->isDirectory()))
        {
            whyNot = "the file is not there: " + name;
            file.reset();
        }
        if (! file)
        {
            diagLog ("[DRAG] file not found: " + name);
            // The page's own drag may be under way already: the row says why it carries nothing.
            auto* failed = new juce::DynamicObject();
            failed->setProperty ("alcPath", path);
            failed->setProperty ("reason", whyNot);
            emitWebViewEvent ("dragFailed", juce::var (failed));
            return;
        }
    }

    if (tarvelo::DragPreparer::pageDrags())
    {
        // The page's drag is already under way; "dragEnded" tells when it is over.
        pageDragUnderWay = true;
        diagLog ("[DRAG] page drag under way: " + files.joinIntoString (", "));
        return;
    }

    diagLog ("[DRAG] calling performExternalDragDropOfFiles");

    // The drag can end after this window has closed: the completion reaches the
    // controller through a weak reference to the processor, never through the editor.
    juce::WeakReference<TarveloProcessor> owner (&processor);
    juce::DragAndDropContainer::performExternalDragDropOfFiles (
        files,
        false,
        webView.get(),
        [owner]
        {
            if (auto* p = owner.get())
                p->previewController.stop();
            diagLog ("[DRAG] completionCallback fired (preview stopped)");
        });

    diagLog ("[DRAG] performExternalDragDropOfFiles returned, post-drag: hasKeyboardFocus=" + focusMark (this)
             + " webViewFocus=" + focusMark (webView.get()));
}

void TarveloEditor::endPageDrag (const juce::var& payload)
{
    if (! std::exchange (pageDragUnderWay, false))
        return;

    diagLog ("[DRAG] page drag ended: dropEffect=" + payload.getProperty ("dropEffect", "none").toString());
    processor.previewController.stop();
    diagLog ("[DRAG] completionCallback fired (preview stopped)");
}

juce::var TarveloEditor::playbackState() const
{
    auto& controller = processor.previewController;
    const auto element = controller.getPlayingElement();
    const bool playing = controller.isPlaying();

    diagLog ("[PLAYBACK] state asked: playing=" + juce::String (playing ? "yes" : "no")
             + " alcPath=" + juce::String::fromUTF8 (element.alcPath.c_str()));

    auto* state = new juce::DynamicObject();
    state->setProperty ("playing", playing);
    state->setProperty ("progress", playing ? controller.getProgress() : 0.0);
    state->setProperty ("alcPath", juce::String::fromUTF8 (element.alcPath.c_str()));
    state->setProperty ("name", juce::String::fromUTF8 (element.name.c_str()));
    state->setProperty ("peaks",
                        playing ? peaksVar (controller.getWaveformPeaks()) : juce::var (juce::Array<juce::var>()));
    return juce::var (state);
}

void TarveloEditor::emitWebViewEvent (const juce::String& eventName, const juce::var& payload)
{
    if (webView != nullptr)
        webView->emitEventIfBrowserIsVisible (juce::Identifier (eventName), payload);
}

void TarveloEditor::pollProcessorState()
{
    if (webView == nullptr)
        return;

    auto& controller = processor.previewController;

    // Each event costs the web view's processes far more than the page's work for it; the page
    // moves its waveform between events on its own clock.
    if (! controller.isPlaying())
        ticksSinceProgress = kTicksPerProgress;
    else if (++ticksSinceProgress >= kTicksPerProgress)
    {
        ticksSinceProgress = 0;
        auto* progress = new juce::DynamicObject();
        progress->setProperty ("progress", controller.getProgress());
        emitWebViewEvent ("playbackProgress", juce::var (progress));
    }

    if (controller.consumeStopNotification())
        emitWebViewEvent ("playbackStopped", {});

    int bpm = 0;
    if (controller.consumeBpmChanged (bpm))
    {
        auto* tempo = new juce::DynamicObject();
        tempo->setProperty ("bpm", bpm);
        emitWebViewEvent ("bpmChanged", juce::var (tempo));
    }

    if (controller.consumeBpmMismatch())
        emitWebViewEvent ("bpmMismatch", {});

    tarvelo::PreviewController::Failure failure;
    if (controller.consumePlaybackFailure (failure))
    {
        auto* failed = new juce::DynamicObject();
        failed->setProperty ("alcPath", juce::String::fromUTF8 (failure.alcPath.c_str()));
        failed->setProperty ("reason", juce::String (failure.reason));
        emitWebViewEvent ("playbackFailed", juce::var (failed));
    }

    pollLibraryAndParameters();
}

void TarveloEditor::pollLibraryAndParameters()
{
    resourceProvider.answerWaitingRequests();

    if (processor.contentProvider->takeFinishedRescan())
        emitWebViewEvent ("libraryChanged", juce::var (new juce::DynamicObject()));

    // The host may automate the volume, or another window set it.
    const auto volume = processor.parameters.getRawParameterValue ("volume")->load();
    if (std::abs (volume - sentVolume) > 1.0e-4f)
    {
        sentVolume = volume;
        auto* payload = new juce::DynamicObject();
        payload->setProperty ("volume", (double) volume);
        emitWebViewEvent ("volumeChanged", juce::var (payload));
    }

    // What a loop dragged as audio is made for: the page's prepared drags are keyed by it.
    if (const auto fit = tarvelo::LoopExporter::fitText (dragFit()); fit != sentDragFit)
    {
        sentDragFit = fit;
        auto* payload = new juce::DynamicObject();
        payload->setProperty ("fit", fit);
        emitWebViewEvent ("dragFitChanged", juce::var (payload));
    }

    sendAnalysisProgress();
    processor.evenLoudnessOnceAnalysed();

    const auto bpm = processor.getPreviewBpm();
    const auto rolling = processor.isHostPlaying();
    if (bpm != sentPreviewBpm || rolling != sentHostPlaying)
    {
        sentPreviewBpm = bpm;
        sentHostPlaying = rolling;
        auto* payload = new juce::DynamicObject();
        payload->setProperty ("bpm", bpm);
        payload->setProperty ("hostPlaying", rolling);
        emitWebViewEvent ("previewTempoChanged", juce::var (payload));
    }
}

void TarveloEditor::sendAnalysisProgress()
{
    if (processor.analysis == nullptr)
        return;
    // At most twice a second while the analysis runs, and once when it has gone through
    // the library (and again after a change to the library made it run).
    const auto progress = processor.analysis->getProgress();
    const auto now = juce::Time::getMillisecondCounter();
    const bool finished = ! progress.running && progress.analysed == progress.total;
    const bool changed = progress.analysed != sentAnalysis.analysed || progress.total != sentAnalysis.total;
    if (finished ? (sentAnalysisFinished && ! changed) : (! changed || now - sentAnalysisAt < 500))
        return;
    sentAnalysis = progress;
    sentAnalysisAt = now;
    sentAnalysisFinished = finished;
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("analysed", (juce::int64) progress.analysed);
    payload->setProperty ("total", (juce::int64) progress.total);
    emitWebViewEvent ("analysisProgress", juce::var (payload));
}

juce::var TarveloEditor::pluginState() const
{
    auto* state = new juce::DynamicObject();
    state->setProperty ("volume", (double) processor.parameters.getRawParameterValue ("volume")->load());
    state->setProperty ("previewBpm", processor.getPreviewBpm());
    state->setProperty ("hostPlaying", processor.isHostPlaying());
    state->setProperty ("dragFit", tarvelo::LoopExporter::fitText (dragFit()));
    // null: this instance has no key yet, and the page gives it the user's last choice.
    const auto key = processor.getProjectKey();
    state->setProperty ("projectKey", key ? juce::var (*key) : juce::var());
    return juce::var (state);
}
