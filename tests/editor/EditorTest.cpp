// The plug-in window end to end: a real processor and its real editor in this
// process, JUCE's real web view (WebKitGTK under Xvfb) showing a test page
// from the interface folder beside this program, which records every event it
// receives and lets the test call every handler as the interface would.
#include "core/DiagnosticLog.h"
#include "core/UserDataStore.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "preview/PreviewTestSupport.h"
#include "support/ScriptedPlayHead.h"
#include "support/TestSupport.h"
#include "web/WebViewKeyForward.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

using namespace tarvelo;
using tarvelo::test::ScriptedPlayHead;
using tarvelo::test::TempFolder;

namespace
{
// Besides being the rate the processor is prepared with, this is the rate the test renders are
// written at, so a render of 2 s has 88200 samples and plays 88200 samples long as long as the
// host tempo equals its own.
constexpr double kRate = 44100.0;
// A block lasts 512 / 44100 s, about 11.6 ms of host time. The block counts in the tests follow
// from that: runBlocks (18) stands for about 0.21 s of audio, however little real time it takes.
constexpr int kBlock = 512;

// The page speaks JUCE's native call protocol by hand. callNative emits "__juce__invoke" with a
// number of its own, and the "__juce__complete" event with the same number as promiseId stores the
// answer in window.results under the caller's key, where a test polls for it. An undefined payload
// is recorded as null, because JSON.stringify would drop the member otherwise. window.ready is set
// last, so a script that reads it as true finds the listeners and functions in place.
const char* const kTestPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>handler test</title></head>
<body style="background:#fff"><h1>handler test page</h1>
<script>
window.events = [];
const backend = window.__JUCE__.backend;
for (const name of ["playbackProgress", "playbackStopped", "bpmChanged", "bpmMismatch"])
  backend.addEventListener(name, (payload) => window.events.push({ name, payload: payload === undefined ? null : payload }));
// The events of the library, the volume parameter, failed loads and the settings, kept apart.
window.stateEvents = [];
for (const name of ["playbackFailed", "libraryChanged", "volumeChanged", "previewTempoChanged", "globalSettingsChanged", "dragFailed", "dragFitChanged", "analysisProgress"])
  backend.addEventListener(name, (payload) => window.stateEvents.push({ name, payload: payload === undefined ? null : payload, at: performance.now() }));
let nextPromise = 0;
const pending = new Map();
backend.addEventListener("__juce__complete", ({ promiseId, result }) => {
  const resolve = pending.get(promiseId);
  if (resolve) { pending.delete(promiseId); resolve(result); }
});
window.results = {};
window.callNative = (name, key, params = []) => {
  const id = nextPromise++;
  pending.set(id, (result) => { window.results[key] = result; });
  backend.emitEvent("__juce__invoke", { name, params, resultId: id });
};
window.send = (name, payload) => backend.emitEvent(name, payload);
// Fetches a resource and records its status, type, length and FNV-1a hash in window.results[key].
window.digest = (url, key) => fetch(url).then(async (r) => {
  const bytes = new Uint8Array(await r.arrayBuffer());
  let hash = 0x811c9dc5;
  for (let i = 0; i < bytes.length; i++) hash = Math.imul(hash ^ bytes[i], 0x01000193) >>> 0;
  window.results[key] = { status: r.status, type: r.headers.get("content-type"), length: bytes.length, hash };
}, (e) => { window.results[key] = { error: String(e) }; });
window.ready = true;
</script></body></html>
)";

juce::File interfaceFolder()
{
    // The editor looks for the interface beside its binary, as in a bundle:
    // this program lies in ".../Contents/MacOS", the page in ".../Contents/Resources/ui".
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory()
        .getParentDirectory()
        .getChildFile ("Resources/ui");
}

// Gives a JSON string with its quotes, which is also a JavaScript literal: the text sync1 becomes
// "sync1". Callers therefore put no quotes around it, and quotes or backslashes in a file path
// cannot end the string early in the script it is pasted into.
juce::String jsString (const juce::String& text)
{
    return juce::JSON::toString (juce::var (text));
}

// Each test starts with an empty library folder and a prepared processor, and has no editor until
// it opens one. Messages are handled only while a test pumps them, and audio moves on only through
// runBlocks, so a test decides what can happen between two ticks of the editor's timer. Sending,
// evaluating and calling native functions all pump, and so let ticks run as well.
class EditorTest : public ::testing::Test
{
protected:
    TempFolder library;
    std::unique_ptr<TarveloProcessor> processor;
    ScriptedPlayHead playHead;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::AudioBuffer<float> buffer { 2, kBlock };
    juce::MidiBuffer midi;
    // The size of the log at the end of SetUp. log() returns what was written after it, which
    // keeps the lines of earlier tests and of the processor's own setting up out of the checks.
    juce::int64 logStart = 0;
    // Shared by sync and callNative, so that no key of window.results is used twice in a page.
    // With a repeated key the wait would find the old answer and end before the new one had come.
    int syncCount = 0;

    // Runs once, before the first test of the suite. The page has to be on disk before an editor
    // navigates to it, and replaceWithText also overwrites a page left by an earlier run.
    static void SetUpTestSuite()
    {
        interfaceFolder().createDirectory();
        interfaceFolder().getChildFile ("index.html").replaceWithText (kTestPage);
    }

    void SetUp() override
    {
        processor = std::make_unique<TarveloProcessor>();
        useLibraryFolder (library.get());
        processor->setPlayHead (&playHead);
        playHead.bpm = 120.0;
        processor->prepareToPlay (kRate, kBlock);
        // Taken last, after the library folder and the sample rate are set, so that what those
        // steps log is not counted as the test's.
        logStart = test::logFileSize();
    }

    void TearDown() override
    {
        // The editor refers to its processor, so it goes first. The processor is then reset here
        // and not left to the destructor: members are destroyed in reverse order, so playHead
        // would go before the processor that still holds its address.
        editor.reset();
        processor.reset();
    }

    // Sets the folder the way a host restores a project: it takes the processor's own saved state,
    // changes one attribute and hands it back, so that the other settings keep their present
    // values. This relies on the state being XML in JUCE's binary wrapping, as getXmlFromBinary
    // returns null for other data.
    void useLibraryFolder (const juce::File& folder)
    {
        juce::MemoryBlock state;
        processor->getStateInformation (state);
        auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        xml->setAttribute ("libraryPath", folder.getFullPathName());
        juce::AudioProcessor::copyXmlToBinary (*xml, state);
        processor->setStateInformation (state.getData(), (int) state.getSize());
    }

    // Opens the window and returns once the page can take calls. The reference points into the
    // fixture's editor member and ends with editor.reset(). A page that does not load is recorded
    // as a failure but does not stop the test. Called again after a reset, it makes a new editor
    // with a new page on the same processor.
    TarveloEditor& openEditor()
    {
        editor.reset (processor->createEditor());
        // The web view is made only once the window has a native peer, so without this step the
        // wait below would run into its time limit.
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        auto& e = dynamic_cast<TarveloEditor&> (*editor);
        // The web view exists before its page has loaded, hence two waits. Until the page's script
        // has reached its last line the second one reads false or nothing, and neither equals
        // true.
        const bool loaded = test::pumpMessagesUntil ([&] { return e.getWebView() != nullptr; }, 60000)
                            && test::pumpMessagesUntil ([&] { return eval ("window.ready === true") == juce::var (true); }, 60000);
        EXPECT_TRUE (loaded) << "the test page did not load";
        return e;
    }

    /** Evaluates a script in the page and waits for its result. */
    juce::var eval (const juce::String& script)
    {
        auto* webView = dynamic_cast<TarveloEditor&> (*editor).getWebView();
        if (webView == nullptr)
            return {};

        bool done = false;
        juce::var result;
        webView->evaluateJavascript (script,
                                     [&] (juce::WebBrowserComponent::EvaluationResult r)
                                     {
                                         // getResult returns null when the script failed. The
                                         // caller then gets a void var, while done is still set,
                                         // so that an error in a script does not cost the full
                                         // minute of waiting.
                                         if (auto* value = r.getResult())
                                             result = *value;
                                         done = true;
                                     });
        test::pumpMessagesUntil ([&] { return done; }, 60000);
        return result;
    }

    /** Waits until every event the page has sent so far has been handled: the page's
        messages arrive in order, so a native call's answer comes after all of them. */
    void sync()
    {
        // The answer itself is of no interest here, only that it arrives. The key is already
        // quoted, so the same text serves as an argument in the call and as the left side of the
        // "in" test.
        const auto key = jsString ("sync" + juce::String (++syncCount));
        // The closing "true" gives the evaluation a plain value to return, since callNative
        // returns undefined. The other scripts that are run for their effect end the same way.
        eval ("window.callNative('getWaveformPeaks', " + key + "); true");
        EXPECT_TRUE (test::pumpMessagesUntil ([&] { return eval (key + " in window.results") == juce::var (true); }, 60000));
    }

    /** Sends an event from the page and waits until its handler has run. */
    void send (const juce::String& name, const juce::String& payloadJson)
    {
        // The payload is pasted in as it stands, so it may be any JavaScript expression, with bare
        // keys or single quotes, and not just strict JSON. Paths inside it have to go through
        // jsString first.
        eval ("window.send(" + jsString (name) + ", " + payloadJson + "); true");
        sync();
    }

    /** Blocks of audio with no message handling in between: no editor tick interleaves. */
    void runBlocks (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            // The play head moves after the block, so that the processor sees the position and
            // tempo that hold at the block's start.
            processor->processBlock (buffer, midi);
            playHead.advance (kBlock, kRate);
        }
    }

    /** Lets at least one editor tick (50 ms) pass. */
    void tick() { test::pumpMessagesUntil ([] { return false; }, 80); }

    // Covers window.events alone: progress, stop and the two tempo events. The rest is kept in
    // window.stateEvents, so that the tests which count events here are not disturbed by them. The
    // list crosses as one JSON string and is parsed on this side.
    juce::var recordedEvents() { return juce::JSON::parse (eval ("JSON.stringify(window.events)").toString()); }

    /** The payloads of the recorded events of one name (of window.stateEvents), in order. */
    juce::Array<juce::var> eventsNamed (const juce::String& name)
    {
        juce::Array<juce::var> found;
        // The whole list is fetched anew on each call, so a result is a snapshot: events that
        // arrive later are not in it. Since eval pumps messages, new events may come in during the
        // call itself.
        const auto events = juce::JSON::parse (eval ("JSON.stringify(window.stateEvents)").toString());
        for (int i = 0; i < events.size(); ++i)
            if (events[i]["name"].toString() == name)
                found.add (events[i]["payload"]);
        return found;
    }

    /** Runs ticks until an event of that name has arrived (a minute at most). */
    bool waitForEvent (const juce::String& name)
    {
        // An event recorded earlier satisfies this at once. A test that waits for a new one has to
        // empty window.stateEvents first.
        return test::pumpMessagesUntil (
            [&]
            {
                // A block per attempt keeps the audio side moving, so that changes the processor
                // learns of in processBlock, such as a new host tempo, can take effect while this
                // waits.
                runBlocks (1);
                return ! eventsNamed (name).isEmpty();
            },
            60000);
    }

    juce::StringArray log() { return test::logMessagesSince (logStart); }

    /** Calls a native function from the page and waits for its answer. */
    juce::var callNative (const juce::String& name, const juce::String& paramsJson = "[]")
    {
        // The wait asks whether the key is there and not what it holds, so an answer of null or
        // undefined ends it too. The answer then comes over as JSON text; one that cannot be
        // written as JSON gives a void var.
        const auto key = jsString ("call" + juce::String (++syncCount));
        eval ("window.callNative(" + jsString (name) + ", " + key + ", " + paramsJson + "); true");
        EXPECT_TRUE (test::pumpMessagesUntil ([&] { return eval (key + " in window.results") == juce::var (true); }, 30000));
        return juce::JSON::parse (eval ("JSON.stringify(window.results[" + key + "])").toString());
    }

    // The name may contain folders below the library. The length is cut to whole samples: 2.0 s
    // gives 88200 and 17.0 s gives 749700.
    juce::File sineRender (const juce::String& name, double seconds)
    {
        return test::writeOgg (library / name, test::makeSine (2, (int) (seconds * kRate), kRate, 330.0, 0.5f), kRate);
    }

    // Reads the atomic the parameter tree keeps, in the parameter's own units, so a test sees the
    // value without going through the page.
    float volume() const { return processor->parameters.getRawParameterValue ("volume")->load(); }
};

// Gives the index of the first line at or after start with this prefix, or -1. Passing a hit plus
// one as start asks whether there is a second such line.
int indexOfPrefix (const juce::StringArray& lines, const juce::String& prefix, int start = 0)
{
    for (int i = start; i < lines.size(); ++i)
        if (lines[i].startsWith (prefix))
            return i;
    return -1;
}
} // namespace

TEST_F (EditorTest, CreatesTheWebViewOnceTheWindowHasAPeerAndLogsIt)
{
    editor.reset (processor->createEditor());
    auto& e = dynamic_cast<TarveloEditor&> (*editor);
    EXPECT_EQ (editor->getWidth(), 410);
    EXPECT_EQ (editor->getHeight(), 700);

    // The wait is for something that must not happen: 200 ms leave room for several timer ticks,
    // any of which could have made the web view too early.
    test::pumpMessagesUntil ([] { return false; }, 200);
    EXPECT_EQ (e.getWebView(), nullptr) << "no web view without a native window";

    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return e.getWebView() != nullptr; }, 60000));
    EXPECT_EQ (e.getWebView()->getBounds(), editor->getLocalBounds());

    // Height follows the host between 400 and 1200; the width stays 410.
    editor->setSize (410, 1000);
    // No messages are pumped between the resize and this check, so the web view has to follow
    // within setSize itself.
    EXPECT_EQ (e.getWebView()->getBounds(), editor->getLocalBounds());
    if (auto* constrainer = editor->getConstrainer())
    {
        EXPECT_EQ (constrainer->getMinimumWidth(), 410);
        EXPECT_EQ (constrainer->getMaximumWidth(), 410);
        EXPECT_EQ (constrainer->getMinimumHeight(), 400);
        EXPECT_EQ (constrainer->getMaximumHeight(), 1200);
    }

    const auto lines = log();
    // The three lines are checked by their distance from the first, so nothing else may be logged
    // between them. The search from start + 1 then shows that showing and resizing the window made
    // no second web view.
    const auto start = indexOfPrefix (lines, "[WEBVIEW] createWebView START");
    ASSERT_GE (start, 0);
    EXPECT_EQ (lines[start + 1], "[WEBVIEW] goToURL START");
    EXPECT_EQ (lines[start + 2], "[WEBVIEW] goToURL DONE, createWebView END");
    EXPECT_EQ (indexOfPrefix (lines, "[WEBVIEW] createWebView START", start + 1), -1) << "one web view per editor";
}

TEST_F (EditorTest, VolumeHandlerTakesDefaultsLimitsAndSteps)
{
    openEditor();
    struct Case
    {
        const char* payload;
        float expected;
    };
    // A payload without a volume gives 0.8, a value above the range is held at 1, and 0.557 is
    // rounded to the nearest hundredth, 0.56.
    for (const auto& c : { Case { "{ volume: 0.3 }", 0.3f }, Case { "{}", 0.8f }, Case { "{ volume: 1.7 }", 1.0f }, Case { "{ volume: 0.557 }", 0.56f } })
    {
        send ("setVolume", c.payload);
        EXPECT_NEAR (volume(), c.expected, 1.0e-6f) << c.payload;
    }
}

namespace
{
// What the host hears of the volume parameter: its gestures and changes.
struct HostSide : juce::AudioProcessorListener
{
    // The calls in the order they came, as text such as "change 0.50". Two decimals keep float
    // noise out, so a whole gesture can be compared as one string.
    juce::StringArray heard;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float value) override
    {
        heard.add ("change " + juce::String (value, 2));
    }
    // The listener interface requires this one too. It is left out of the record, because it tells
    // of latency, program and similar changes and not of a parameter's value.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { heard.add ("begin"); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { heard.add ("end"); }
};
} // namespace

// A drag of the page's slider reaches the host as one gesture around its changes (touch
// and latch automation record it); a window closed in the middle of one ends it.
TEST_F (EditorTest, VolumeChangesFromThePageReachTheHostAsGestures)
{
    openEditor();
    HostSide host;
    // Added after the window is open, so that nothing the opening itself does to the parameter is
    // in the record.
    processor->addListener (&host);

    send ("beginVolumeGesture", "{}");
    // A second begin inside a gesture must not reach the host, nor a second end after it: begin
    // and end calls have to come in pairs. Four calls from the page therefore give one "begin" and
    // one "end".
    send ("beginVolumeGesture", "{}");
    send ("setVolume", "{ volume: 0.5 }");
    send ("setVolume", "{ volume: 0.25 }");
    send ("endVolumeGesture", "{}");
    send ("endVolumeGesture", "{}");
    EXPECT_EQ (host.heard.joinIntoString (", "), "begin, change 0.50, change 0.25, end");

    host.heard.clear();
    send ("beginVolumeGesture", "{}");
    send ("setVolume", "{ volume: 0.75 }");
    // The page never sends endVolumeGesture here, so the "end" expected below can only come from
    // closing the editor.
    editor.reset();
    EXPECT_EQ (host.heard.joinIntoString (", "), "begin, change 0.75, end");
    // The listener is a local, while the processor lives on until TearDown, so it has to be taken
    // off before it goes out of scope.
    processor->removeListener (&host);
}

TEST_F (EditorTest, PlaysPreviewsAndReportsProgressStopAndPeaks)
{
    auto& e = openEditor();
    (void) e;
    const auto first = sineRender ("loop_120.ogg", 2.0);
    const auto second = sineRender ("other_120.ogg", 2.0);

    eval ("window.callNative('getWaveformPeaks', 'before'); true");
    test::pumpMessagesUntil ([&] { return eval ("'before' in window.results") == juce::var (true); }, 60000);
    // Before the first preview the answer is an empty array and not null, so the page can treat
    // both cases as a list.
    EXPECT_EQ (eval ("JSON.stringify(window.results.before)").toString(), "[]");

    // "120" and "120.0" both read as 120: the later one is kept.
    send ("playElement", "{ renders: { \"120\": " + jsString (first.getFullPathName()) + ", \"120.0\": "
                             + jsString (second.getFullPathName()) + " } }");
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { runBlocks (1); return processor->previewController.isPlaying(); }, 60000));
    // Both files have the same length and sound, so the path in the log is what tells which of the
    // two was loaded.
    EXPECT_TRUE (log().joinIntoString ("\n").contains (second.getFullPathName()));
    EXPECT_FALSE (log().joinIntoString ("\n").contains (first.getFullPathName()));

    eval ("window.callNative('getWaveformPeaks', 'after'); true");
    test::pumpMessagesUntil ([&] { return eval ("'after' in window.results") == juce::var (true); }, 60000);
    const auto peaks = juce::JSON::parse (eval ("JSON.stringify(window.results.after)").toString());
    ASSERT_TRUE (peaks.isArray());
    EXPECT_EQ (peaks.size(), 128);

    // About five seconds of a two-second loop, with ticks in between.
    for (int i = 0; i < 24; ++i)
    {
        // 24 rounds of 18 blocks make 221184 samples, about 5.02 s. The ticks between them take 24
        // times 80 ms, about 1.9 s of real time, so the audio runs faster than the clock that sets
        // the pace of the progress events.
        runBlocks (18);
        tick();
    }
    send ("stopPlayback", "{}");
    for (int i = 0; i < 5; ++i)
    {
        // Audio and ticks go on after the stop, so that a progress event sent too late would be
        // recorded and would push the stop from its place at the end of the list.
        runBlocks (4);
        tick();
    }

    const auto events = recordedEvents();
    ASSERT_TRUE (events.isArray());
    std::vector<double> progress;
    int stopped = 0, stoppedAt = -1;
    for (int i = 0; i < events.size(); ++i)
    {
        const auto name = events[i]["name"].toString();
        if (name == "playbackProgress")
            progress.push_back ((double) events[i]["payload"]["progress"]);
        if (name == "playbackStopped")
        {
            ++stopped;
            stoppedAt = i;
        }
    }
    EXPECT_EQ (stopped, 1);
    EXPECT_EQ (stoppedAt, events.size() - 1) << "no progress after the stop";
    // About five a second over the two seconds the ticks take.
    ASSERT_GE (progress.size(), 5u);
    // A wrap shows as a progress value smaller than the one before. 5.02 s are 2.5 passes over a 2
    // s loop, which crosses the loop's end twice when counted from its start, or three times when
    // counted from its second half.
    int wraps = 0;
    for (size_t i = 1; i < progress.size(); ++i)
    {
        EXPECT_GE (progress[i], 0.0);
        EXPECT_LT (progress[i], 1.0);
        if (progress[i] < progress[i - 1])
            ++wraps;
    }
    EXPECT_GE (wraps, 2);
    EXPECT_LE (wraps, 3);
}

TEST_F (EditorTest, ReportsTempoChangesBetweenTwoTicksInOneTick)
{
    openEditor();
    runBlocks (1);
    tick();
    // The block and tick before this let the first tempo, 120, be reported. With the list emptied,
    // what follows can only come from the two changes below.
    eval ("window.events = []; true");

    // No messages are handled between the two changes, so the timer cannot fire in between. It
    // finds 133 as the current tempo, and 128 must leave no trace: one bpmChanged and one
    // bpmMismatch, not two of each.
    playHead.bpm = 128.0;
    runBlocks (1);
    playHead.bpm = 133.0;
    runBlocks (1);

    // The editor's timer reports on its next tick, whenever a busy machine lets it run.
    juce::var events;
    test::pumpMessagesUntil (
        [&]
        {
            events = recordedEvents();
            return events.size() >= 2;
        },
        60000);
    tick(); // and a later tick adds nothing
    events = recordedEvents();
    ASSERT_EQ (events.size(), 2) << juce::JSON::toString (events, true);
    EXPECT_EQ (events[0]["name"].toString(), "bpmChanged");
    // The tempo has to arrive as a whole number; a double of 133.0 would pass the comparison on
    // the next line but not this one.
    EXPECT_TRUE (events[0]["payload"]["bpm"].isInt());
    EXPECT_EQ ((int) events[0]["payload"]["bpm"], 133);
    EXPECT_EQ (events[1]["name"].toString(), "bpmMismatch");
}

TEST_F (EditorTest, HandlesEmptyAndHostilePayloadsQuietly)
{
    openEditor();
    // The state is compared with what it was before, so the test asks that these payloads neither
    // start a preview nor stop one.
    const auto before = processor->previewController.isPlaying();

    send ("playElement", "{}");
    send ("playElement", "{ renders: {} }");
    send ("playElement", "{ renders: 7 }");
    send ("playElement", "{ renders: { \"120\": \"/etc/hostname\" } }"); // outside the library: not loaded
    runBlocks (20);
    tick();
    EXPECT_EQ (processor->previewController.isPlaying(), before);

    send ("openUrl", "{}");
    send ("openUrl", "{ url: \"\" }");
    send ("openUrl", "{ url: \"file:///etc/passwd\" }");
    send ("openUrl", "{ url: \"javascript:alert(1)\" }");
    send ("completeOnboarding", "{}");
    EXPECT_TRUE (processor->globalSettings->isOnboardingCompleted());
    // The line above asks the processor's own settings. A newly made object has to come to the
    // same answer, which may take a moment, hence the wait.
    EXPECT_TRUE (test::pumpMessagesUntil ([] { return GlobalSettings().isOnboardingCompleted(); }, 10000));

    send ("textInputFocused", "{}");
    EXPECT_TRUE (isTextInputActive());
    send ("textInputBlurred", "{}");
    EXPECT_FALSE (isTextInputActive());
    // Focus is set once more without a blur, so that the cleared flag below is the work of
    // stopPlayback.
    send ("textInputFocused", "{}");
    send ("stopPlayback", "{}");
    EXPECT_FALSE (isTextInputActive());

    const auto lines = log();
    EXPECT_TRUE (lines.contains ("[OPEN_URL] ignored, not an http or https address: file:///etc/passwd"));
    EXPECT_TRUE (lines.contains ("[OPEN_URL] ignored, not an http or https address: javascript:alert(1)"));
    // indexOf finds the first focus line, so the lines after it are those of the first focus and
    // blur pair. The event is logged before the flag changes, each time.
    const auto focused = lines.indexOf ("[FOCUS] textInputFocused event received");
    ASSERT_GE (focused, 0);
    EXPECT_EQ (lines[focused + 1], "[KEY_FWD] textInputFocused=true");
    EXPECT_EQ (lines[focused + 2], "[FOCUS] textInputBlurred event received");
    EXPECT_EQ (lines[focused + 3], "[KEY_FWD] textInputFocused=false");
}

TEST_F (EditorTest, DragsLibraryFilesOnlyAndLogsEachStep)
{
    openEditor();
    const auto clip = library.makeFile ("Pack/Pack_alc/Bass_Loop_120.alc", "clip");
    // This file really exists, so its refusal below is due to where it lies and not to a missing
    // file.
    const auto outside = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("secret.alc");
    outside.replaceWithText ("not in the library");
    // A pack kept elsewhere and linked into the library is dragged like any other.
    const auto elsewhere = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Elsewhere/Linked");
    elsewhere.getChildFile ("Linked_alc/Pad_Wide_90.alc").create();
    ASSERT_TRUE (elsewhere.createSymbolicLink (library / "Linked", true));
    const auto linkedClip = library.get().getFullPathName() + "/Linked/Linked_alc/Pad_Wide_90.alc";
    // Read as text, this path comes out at the real clip in the library. Followed on disk, the
    // ".." leads to the parent of the link's target, the folder Elsewhere, where there is no such
    // pack. The two readings differ, and the drag is refused.
    const auto climbing = library.get().getFullPathName() + "/Linked/../Pack/Pack_alc/Bass_Loop_120.alc";

    struct Case
    {
        juce::String payload, path;
        bool found;
    };
    for (const auto& c : { Case { "{}", "", false },
                           Case { "{ alcPath: " + jsString (outside.getFullPathName()) + " }", outside.getFullPathName(), false },
                           Case { "{ alcPath: " + jsString (library.get().getFullPathName() + "/missing.alc") + " }", library.get().getFullPathName() + "/missing.alc", false },
                           Case { "{ alcPath: " + jsString (climbing) + " }", climbing, false },
                           Case { "{ alcPath: " + jsString (linkedClip) + " }", linkedClip, true },
                           Case { "{ alcPath: " + jsString (clip.getFullPathName()) + " }", clip.getFullPathName(), true } })
    {
        // The log is read from here for each payload, so a line from an earlier payload cannot
        // satisfy the checks.
        const auto offset = test::logFileSize();
        send ("startDrag", c.payload);
        const auto lines = test::logMessagesSince (offset);
        SCOPED_TRACE (c.payload);
        const auto start = lines.indexOf ("[DRAG] start: " + c.path);
        ASSERT_GE (start, 0);
        // The text input flag is cleared before the drag is logged. If there were no line before
        // it, StringArray would give an empty string for the index -1 and the comparison would
        // fail.
        EXPECT_EQ (lines[start - 1], "[KEY_FWD] textInputFocused=false");
        EXPECT_TRUE (lines[start + 1].startsWith ("[DRAG] pre-drag: hasKeyboardFocus="));
        // Where the page performs the drag itself, the plug-in only notes that it is under way.
        // Otherwise it calls the system's drag and logs a line on each side of that call.
        if (c.found && DragPreparer::pageDrags())
        {
            EXPECT_EQ (lines[start + 2], "[DRAG] page drag under way: " + c.path);
        }
        else if (c.found)
        {
            EXPECT_EQ (lines[start + 2], "[DRAG] calling performExternalDragDropOfFiles");
            EXPECT_TRUE (lines[start + 3].startsWith ("[DRAG] performExternalDragDropOfFiles returned, post-drag: hasKeyboardFocus="));
        }
        else
        {
            EXPECT_EQ (lines[start + 2], "[DRAG] file not found: " + c.path);
        }
    }
}

TEST_F (EditorTest, PlaysARenderOfAPackLinkedIntoTheLibrary)
{
    openEditor();
    const auto elsewhere = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Elsewhere/Tape");
    // The render is written outside the library and can be reached from it only through the link
    // made below.
    const auto render = test::writeOgg (elsewhere.getChildFile ("Tape_Render/Pad_120.ogg"),
                                        test::makeSine (2, (int) kRate, kRate, 330.0, 0.5f),
                                        kRate);
    ASSERT_TRUE (elsewhere.createSymbolicLink (library / "Tape", true));
    const auto linked = library.get().getFullPathName() + "/Tape/Tape_Render/Pad_120.ogg";

    send ("playElement", "{ renders: { \"120\": " + jsString (linked) + " } }");
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { runBlocks (1); return processor->previewController.isPlaying(); }, 60000));
    // The logged path is the one the page gave, through the link, and not the link's target.
    EXPECT_TRUE (log().joinIntoString ("\n").contains ("[LOAD] file: " + linked));
}

TEST_F (EditorTest, ClosingDuringALoadDropsQueuedJobsAndDoesNotWaitForTheRunningOne)
{
    openEditor();

    // A job that holds the loader until the drain asks running jobs to end: it
    // stands for a long load, and makes "running" and "queued" certain rather
    // than a matter of how fast this machine decodes.
    // Shared, so that a job outliving a failed assertion writes to live flags.
    auto started = std::make_shared<std::atomic<bool>> (false);
    auto finished = std::make_shared<std::atomic<bool>> (false);
    processor->previewController.addBackgroundJob (
        [started, finished]
        {
            *started = true;
            // This is null outside a thread pool, which would end the loop at once. Otherwise
            // shouldExit turns true when the pool asks the job to end, and the limit of 10 s lets
            // the job finish even if nobody asks.
            auto* self = juce::ThreadPoolJob::getCurrentThreadPoolJob();
            const auto giveUp = juce::Time::getMillisecondCounter() + 10000;
            while (self != nullptr && ! self->shouldExit() && juce::Time::getMillisecondCounter() < giveUp)
                juce::Thread::sleep (1);
            juce::Thread::sleep (100); // still running when the drain starts waiting
            *finished = true;
        });
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return started->load(); }, 60000));

    // Two loads queue behind it.
    const auto first = sineRender ("first_120.ogg", 1.0);
    const auto second = sineRender ("second_120.ogg", 1.0);
    eval ("window.send('playElement', { renders: { '120': " + jsString (first.getFullPathName()) + " } });"
          "window.send('playElement', { renders: { '120': " + jsString (second.getFullPathName()) + " } }); true");
    // Both requests have to be handled before the window closes. Otherwise there would be no
    // queued jobs to drop and the test would prove nothing.
    sync();

    editor.reset();
    // The job still sleeps 100 ms after it is asked to end, so a close that waited for it would
    // return with the flag already set.
    EXPECT_FALSE (finished->load()) << "closing waited for the running job";
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return finished->load(); }, 60000));

    // With the holding job done the loader is free. A load that was still queued would run within
    // this second and log its path.
    test::pumpMessagesUntil ([] { return false; }, 1000);
    const auto text = log().joinIntoString ("\n");
    EXPECT_FALSE (text.contains (first.getFullPathName()) || text.contains (second.getFullPathName()))
        << "a queued job ran after the window closed";
    EXPECT_FALSE (processor->previewController.isPlaying());
}

TEST_F (EditorTest, ClosingDuringADragLeavesTheProcessorAndTheNextWindowWorking)
{
    openEditor();
    const auto clip = library.makeFile ("Pack/Pack_alc/Bass_Loop_120.alc", "clip");
    const juce::String dragStarted = DragPreparer::pageDrags() ? "[DRAG] page drag under way: " + clip.getFullPathName()
                                                               : "[DRAG] calling performExternalDragDropOfFiles";

    // The drag is still under way when the window closes (under Xvfb no button is
    // released); its completion must never reach the closed editor.
    send ("startDrag", "{ alcPath: " + jsString (clip.getFullPathName()) + " }");
    ASSERT_TRUE (log().contains (dragStarted));
    editor.reset();
    // Gives a late completion of the first drag time to arrive while no editor exists.
    test::pumpMessagesUntil ([] { return false; }, 300);

    // A new window on the same processor drags and plays again.
    const auto offset = test::logFileSize();
    openEditor();
    send ("startDrag", "{ alcPath: " + jsString (clip.getFullPathName()) + " }");
    send ("playElement", "{ renders: { '120': " + jsString (sineRender ("after_120.ogg", 1.0).getFullPathName()) + " } }");
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return processor->previewController.isPlaying(); }, 60000));
    EXPECT_TRUE (test::logMessagesSince (offset).contains (dragStarted));
    editor.reset();
}

TEST_F (EditorTest, ServesALargeResourceToThePageByteForByte)
{
    // 32 MiB of every byte value, NUL and bytes that are no UTF-8 among them.
    juce::MemoryBlock data (32u << 20);
    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    juce::Random random (20261216);
    random.fillBitsRandomly (data.getData(), data.getSize());
    const auto file = library / "big.ogg";
    ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));

    // The same FNV-1a hash as the page's digest function. Here the product wraps at 32 bits by the
    // type; the page gets the same with Math.imul and an unsigned shift.
    std::uint32_t hash = 0x811c9dc5u;
    for (size_t i = 0; i < data.getSize(); ++i)
        hash = (hash ^ (std::uint8_t) data[i]) * 0x01000193u;

    openEditor();
    const auto url = "api/audio/" + juce::URL::addEscapeChars (file.getFullPathName(), false);
    eval ("window.digest(" + jsString (url) + ", 'big'); true");

    // The answer crosses from this process to the web view's and into the page.
    juce::var result;
    test::pumpMessagesUntil (
        [&]
        {
            // Without "|| null" the missing result would be undefined, which JSON.stringify does
            // not turn into text. A failed fetch also stores an object, so it ends the wait early
            // and its error shows in the status check below.
            result = juce::JSON::parse (eval ("JSON.stringify(window.results.big || null)").toString());
            return result.isObject();
        },
        60000);
    ASSERT_TRUE (result.isObject()) << "the page got no answer within 60 s";
    EXPECT_EQ (result["status"], juce::var (200)) << juce::JSON::toString (result, true);
    EXPECT_EQ (result["type"].toString(), "audio/ogg");
    EXPECT_EQ ((juce::int64) result["length"], (juce::int64) data.getSize());
    // The hash may be as large as 4294967295, more than an int holds, so both sides are compared
    // as 64-bit numbers.
    EXPECT_EQ ((juce::int64) result["hash"], (juce::int64) hash);
}

TEST_F (EditorTest, DragsOnlyLibraryFilesAndFilesItPrepared)
{
    openEditor();
    const auto clip = library.makeFile ("Pack/Pack_alc/Bass Loop.alc", "clip");
    const auto render = sineRender ("Pack/Pack_Render/Bass Loop_120.ogg", 17.0);
    const auto element = "{ alcPath: " + jsString (clip.getFullPathName()) + ", renders: { '120': " + jsString (render.getFullPathName()) + " } }";

    // The parameters are a JSON array with one entry per argument. Here the single argument is an
    // object that names the wanted form and the elements to prepare.
    const auto audio = callNative ("prepareDrag", "[{ as: 'audio', elements: [" + element + "] }]");
    ASSERT_EQ (audio["files"].size(), 1) << juce::JSON::toString (audio);
    const auto wav = audio["files"][0].toString();
    EXPECT_TRUE (wav.contains ("/Tarvelo/Drag Audio/Pack/Bass Loop 120 BPM")) << wav;
    // files holds plain paths, while uris holds the same paths in the form a page needs for its
    // drag data, with spaces written as %20.
    EXPECT_EQ (audio["uris"][0].toString(), "file://" + wav.replace (" ", "%20"));
    EXPECT_EQ ((bool) audio["pageDrag"], DragPreparer::pageDrags());
    // Prepared is not dragged: the loop reaches the music folder when its drag starts.
    EXPECT_FALSE (juce::File (wav).exists());

    // Lies in the same folder as the prepared loop, so being in that folder must not be enough for
    // a drag. The folder has to be created here because preparing wrote nothing yet.
    const auto forged = juce::File (wav).getSiblingFile ("Forged.wav");
    forged.getParentDirectory().createDirectory();
    forged.replaceWithText ("not prepared");
    struct Case
    {
        juce::String files;
        juce::String refused; // empty: the drag goes ahead
    };
    for (const auto& c : { Case { "[" + jsString (wav) + "]", {} },
                           Case { "[" + jsString (wav) + ", " + jsString (clip.getFullPathName()) + "]", {} },
                           Case { "[" + jsString (forged.getFullPathName()) + "]", forged.getFullPathName() },
                           Case { "[7]", "" } })
    {
        const auto offset = test::logFileSize();
        send ("startDrag", "{ alcPath: " + jsString (clip.getFullPathName()) + ", files: " + c.files + " }");
        const auto text = test::logMessagesSince (offset).joinIntoString ("\n");
        SCOPED_TRACE (c.files);
        // The entry 7 is refused as well, but there is no path to name, so its case leaves refused
        // empty and is told apart by its text.
        EXPECT_EQ (text.contains ("[DRAG] file not found: "), c.files == "[7]" || c.refused.isNotEmpty());
        if (c.refused.isNotEmpty())
        {
            EXPECT_TRUE (text.contains ("[DRAG] file not found: " + c.refused));
        }
        else if (c.files != "[7]")
        {
            // The loop was missing after prepareDrag, so it was written when the first accepted
            // drag started. The second case drags it again beside a clip of the library.
            EXPECT_TRUE (juce::File (wav).existsAsFile());
        }
    }
    // The page hears of each refused drag, for the row it started on.
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return eventsNamed ("dragFailed").size() == 2; }, 30000));
    // In the order of the cases: the forged file first, then the entry that is no path. Both
    // accepted drags leave no event.
    const auto failed = eventsNamed ("dragFailed");
    ASSERT_EQ (failed.size(), 2);
    EXPECT_EQ (failed[0]["alcPath"].toString(), clip.getFullPathName());
    EXPECT_TRUE (failed[0]["reason"].toString().contains ("Forged.wav")) << failed[0]["reason"].toString();
}

// A loop dragged as audio is made for the host's exact tempo, its sample rate and the Keep
// key switch: the page hears each change, so that it never drags a loop made for another.
TEST_F (EditorTest, TellsThePageWhatALoopIsMadeFor)
{
    openEditor();
    struct Case
    {
        bool keepKey;
        double hostBpm, rate;
        const char* fit;
    };
    // From one case to the next a single thing changes: tempo, then rate, then the key switch.
    // 93.4 and 93.2 both round to 93, so a comparison of whole tempos would miss the first step.
    for (const auto& c : { Case { true, 93.4, kRate, "93.4 BPM 44.1 kHz" },
                           Case { true, 93.2, kRate, "93.2 BPM 44.1 kHz" },
                           Case { true, 93.2, 48000.0, "93.2 BPM 48 kHz" },
                           Case { false, 93.2, 48000.0, "render " } }) // a render's own loop, at its tempo
    {
        SCOPED_TRACE (c.fit);
        processor->previewController.setKeepKey (c.keepKey);
        // getSampleRate gives what setRateAndBufferSizeDetails recorded and not what prepareToPlay
        // was told, so the first case can pass through here too although its rate is that of
        // SetUp.
        if (! juce::exactlyEqual (processor->getSampleRate(), c.rate))
        {
            // As a host changes the rate: the details first, then the preparation.
            processor->setRateAndBufferSizeDetails (c.rate, kBlock);
            processor->prepareToPlay (c.rate, kBlock);
        }
        playHead.bpm = c.hostBpm;
        runBlocks (1);
        EXPECT_TRUE (test::pumpMessagesUntil (
            [&]
            {
                const auto events = eventsNamed ("dragFitChanged");
                return ! events.isEmpty() && events.getLast()["fit"].toString().startsWith (c.fit);
            },
            60000));
        const auto told = callNative ("getPluginState")["dragFit"].toString();
        // With the key kept, the text is known in full. With it off, what follows "render "
        // depends on the render, so only the beginning is compared.
        EXPECT_TRUE (c.keepKey ? told == c.fit : told.startsWith (c.fit)) << told;
    }
}

TEST_F (EditorTest, APageDragStopsThePreviewWhenItEnds)
{
    if (! DragPreparer::pageDrags())
        GTEST_SKIP() << "the plug-in starts the system's drag here";

    openEditor();
    const auto clip = library.makeFile ("Pack/Pack_alc/Bass_Loop_120.alc", "clip");
    send ("playElement", "{ renders: { '120': " + jsString (sineRender ("loop_120.ogg", 2.0).getFullPathName()) + " } }");
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { runBlocks (1); return processor->previewController.isPlaying(); }, 10000));

    send ("dragEnded", "{ dropEffect: 'copy' }"); // no drag under way: nothing happens
    // Twenty blocks, about 0.23 s of audio, give a wrongly triggered stop time to show.
    runBlocks (20);
    EXPECT_TRUE (processor->previewController.isPlaying());

    send ("startDrag", "{ alcPath: " + jsString (clip.getFullPathName()) + " }");
    send ("dragEnded", "{ dropEffect: 'copy' }");
    // Blocks run during the wait, because a stop may need the audio callback before the preview
    // counts as ended.
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { runBlocks (1); return ! processor->previewController.isPlaying(); }, 5000));
    const auto lines = log();
    const auto ended = lines.indexOf ("[DRAG] page drag ended: dropEffect=copy");
    ASSERT_GE (ended, 0);
    EXPECT_EQ (lines[ended + 1], "[DRAG] completionCallback fired (preview stopped)");
}

TEST_F (EditorTest, TellsANewPageWhatPlays)
{
    openEditor();
    const auto render = sineRender ("loop_120.ogg", 2.0);
    const auto idle = callNative ("getPlaybackState");
    EXPECT_FALSE ((bool) idle["playing"]);
    EXPECT_EQ (idle["peaks"].size(), 0);

    send ("playElement", "{ renders: { '120': " + jsString (render.getFullPathName()) + " }, alcPath: '/lib/Pad.alc', name: 'Pad' }");
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { runBlocks (1); return processor->previewController.isPlaying(); }, 10000));
    // 30 blocks are 15360 samples, about 0.35 s or a sixth of the loop, so the progress the new
    // window reads must be above zero.
    runBlocks (30);

    // A window opened now learns who plays, where, and its waveform.
    editor.reset();
    // The new editor knows nothing of the old one, so what it reports below has to be kept on the
    // processor's side.
    openEditor();
    const auto state = callNative ("getPlaybackState");
    EXPECT_TRUE ((bool) state["playing"]);
    EXPECT_EQ (state["alcPath"].toString(), "/lib/Pad.alc");
    EXPECT_EQ (state["name"].toString(), "Pad");
    EXPECT_GT ((double) state["progress"], 0.0);
    EXPECT_EQ (state["peaks"].size(), 128);

    // Keys of the wrong type are left out; the preview still plays and is still known.
    send ("playElement", "{ renders: { '120': " + jsString (render.getFullPathName()) + " }, alcPath: 5, name: {} }");
    // Two requests in a row: the first replaces Pad with a preview without a path, and this one is
    // outside the library and fails. An empty alcPath therefore shows both that Pad was replaced
    // and that Other did not take its place.
    send ("playElement", "{ renders: { '120': '/etc/hostname' }, alcPath: '/lib/Other.alc', name: 'Other' }");
    runBlocks (30);
    test::pumpMessagesUntil ([] { return false; }, 500);
    const auto odd = callNative ("getPlaybackState");
    EXPECT_TRUE ((bool) odd["playing"]);
    EXPECT_EQ (odd["alcPath"].toString(), "") << "the failed load of Other changed nothing";

    send ("stopPlayback", "{}");
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { runBlocks (1); return ! processor->previewController.isPlaying(); }, 5000));
    EXPECT_FALSE ((bool) callNative ("getPlaybackState")["playing"]);
}

TEST_F (EditorTest, KeepsUserDataFromOneWindowToTheNext)
{
    // The file lies in the home folder and is shared with other tests, so it is removed both
    // before, to start from "{}", and after.
    UserDataStore::getDefaultFile().deleteFile();
    openEditor();
    const auto compact = [] (const juce::var& v) { return juce::JSON::toString (v, true).removeCharacters (" "); };
    EXPECT_EQ (compact (callNative ("getUserData")), "{}");
    const auto answer =
        callNative ("updateUserData", R"([{ add: { favourites: ["/lib/a.alc"] }, set: { autoAudition: false } }])");
    // The set member comes first although the page wrote add first: set is applied before add, and
    // an object keeps its members in the order they were made.
    EXPECT_EQ (compact (answer), R"({"autoAudition":false,"favourites":["/lib/a.alc"]})");

    editor.reset();
    openEditor();
    EXPECT_EQ (compact (callNative ("getUserData")), R"({"autoAudition":false,"favourites":["/lib/a.alc"]})");
    UserDataStore::getDefaultFile().deleteFile();
}

TEST_F (EditorTest, ReportsAFailedLoadAndThePreviousPreviewPlaysOn)
{
    openEditor();
    const auto good = sineRender ("good_120.ogg", 2.0);
    // Starts with the four letters that open an Ogg page, so a look at the first bytes is not
    // enough to turn it down. It has to fail in the decoder to give "decodeFailed".
    const auto broken = library.makeFile ("broken_120.ogg", "OggS but not a stream at all");

    send ("playElement", "{ renders: { \"120\": " + jsString (good.getFullPathName()) + " }, alcPath: \"/good.alc\" }");
    ASSERT_TRUE (test::pumpMessagesUntil (
        [&]
        {
            runBlocks (1);
            return processor->previewController.isPlaying();
        },
        60000));

    struct Case
    {
        juce::String renders, alcPath, reason;
    };
    for (const auto& c :
         { Case { "{ \"120\": " + jsString (broken.getFullPathName()) + " }", "/broken.alc", "decodeFailed" },
           Case { "{ \"120\": " + jsString ((library / "gone_120.ogg").getFullPathName()) + " }",
                  "/gone.alc",
                  "missingFile" },
           Case { "{}", "/none.alc", "noRenders" } })
    {
        // Emptied for each case, so that the wait cannot end on the previous case's failure and
        // the first event is this case's own.
        eval ("window.stateEvents = []; true");
        send ("playElement", "{ renders: " + c.renders + ", alcPath: " + jsString (c.alcPath) + " }");
        ASSERT_TRUE (waitForEvent ("playbackFailed")) << c.alcPath;
        const auto failed = eventsNamed ("playbackFailed");
        EXPECT_EQ (failed[0]["alcPath"].toString(), c.alcPath);
        EXPECT_EQ (failed[0]["reason"].toString(), c.reason);
        EXPECT_TRUE (processor->previewController.isPlaying()) << "the previous preview plays on";
        // The path is a label the page sent with the request; there is no such file. It changes
        // only with a load that succeeds.
        EXPECT_EQ (processor->previewController.getPlayingElement().alcPath, "/good.alc");
    }
}

TEST_F (EditorTest, TellsThePageTheVolumeParameterAndItsChanges)
{
    openEditor();
    // The parameter starts at full volume. The 0.8 of a setVolume event without a value is that
    // handler's default and not the parameter's.
    EXPECT_NEAR ((double) callNative ("getPluginState")["volume"], 1.0, 1.0e-6);

    // As host automation does: the parameter moves without the page.
    auto* parameter = processor->parameters.getParameter ("volume");
    // Takes a value from 0 to 1 whatever the parameter's range is. The volume's own range is also
    // 0 to 1, so the page is expected to hear the same 0.25.
    parameter->setValueNotifyingHost (0.25f);
    ASSERT_TRUE (waitForEvent ("volumeChanged"));
    EXPECT_NEAR ((double) eventsNamed ("volumeChanged").getLast()["volume"], 0.25, 1.0e-6);
    EXPECT_NEAR ((double) callNative ("getPluginState")["volume"], 0.25, 1.0e-6);
}

TEST_F (EditorTest, ShowsPacksAddedAfterRefreshAndAfterReopening)
{
    // Made after SetUp named the folder, which was empty then, so finding the pack below takes a
    // scan done since.
    library.makeFolder ("Dust_95_2_0");
    openEditor();
    EXPECT_TRUE (processor->contentProvider->getLibraryJson().find ("Dust_95_2_0") != std::string::npos);

    library.makeFolder ("Harbour Lights_Extra_Fsm_140_1_0");
    send ("refreshLibrary", "{}");
    ASSERT_TRUE (waitForEvent ("libraryChanged"));
    EXPECT_TRUE (processor->contentProvider->getLibraryJson().find ("Harbour Lights_Extra_Fsm_140_1_0")
                 != std::string::npos);

    // Added while the window is closed: the next window sees the change and rescans. The page
    // asks for the library when it loads and again at "libraryChanged" (sent once the rescan is
    // in use, so a page that asked before it was done gets it then).
    editor.reset();
    library.makeFolder ("Night Drive_Am_124_1_2");
    openEditor();
    // Asks once and says whether that answer held the pack. The result is cleared first, so that
    // an earlier answer is not read again. The caller repeats it, because a request made before
    // the rescan is in use still gets the old library.
    const auto pageGetsPack = [&]
    {
        eval ("window.results.lib = undefined; fetch('api/library.json').then((r) => r.text())"
              ".then((t) => { window.results.lib = t.includes('Night Drive_Am_124_1_2'); }); true");
        test::pumpMessagesUntil ([&] { return eval ("window.results.lib !== undefined") == juce::var (true); }, 60000);
        return eval ("window.results.lib") == juce::var (true);
    };
    EXPECT_TRUE (test::pumpMessagesUntil (pageGetsPack, 60000));
    EXPECT_TRUE (log().contains ("[LIBRARY] the library folder changed since the last scan"));
}

TEST_F (EditorTest, TellsThePageTheTempoPreviewsPlayAt)
{
    openEditor();
    struct Case
    {
        bool keepKey;
        bool playing;
        double hostBpm;
        int previewBpm; // the host's while it plays or the key is kept; else the tempo renders are chosen for
    };
    // A stopped host without the key kept is the case that differs: 128 becomes 120, the tempo
    // renders are chosen for, while 133 stays 133. Playing, or with the key kept, the host's own
    // tempo comes back, as 93 does.
    for (const auto& c : { Case { false, true, 128.0, 128 },
                           Case { false, false, 128.0, 120 },
                           Case { false, true, 133.0, 133 },
                           Case { false, false, 133.0, 133 },
                           Case { true, false, 93.0, 93 },
                           Case { true, true, 128.0, 128 } })
    {
        processor->previewController.setKeepKey (c.keepKey);
        playHead.playing = c.playing;
        playHead.bpm = c.hostBpm;
        runBlocks (1);
        const auto state = callNative ("getPluginState");
        EXPECT_EQ ((int) state["previewBpm"], c.previewBpm)
            << c.hostBpm << (c.playing ? " playing" : " stopped") << (c.keepKey ? ", key kept" : "");
        EXPECT_EQ ((bool) state["hostPlaying"], c.playing);
        // The editor's timer tells the page on its next tick.
        const auto told = [&]
        {
            const auto events = eventsNamed ("previewTempoChanged");
            // Looks at the latest event and does not ask for a new one: the fourth case previews
            // at 133 like the third, so no change has to be told and the earlier event still
            // holds.
            return ! events.isEmpty() && (int) events.getLast()["bpm"] == c.previewBpm;
        };
        EXPECT_TRUE (test::pumpMessagesUntil (told, 60000))
            << "last previewTempoChanged: " << juce::JSON::toString (eventsNamed ("previewTempoChanged").getLast(), true);
    }
}

// A setting changed in any instance's window reaches every open window at once, with the
// whole settings object; the settings answer says the same.
TEST_F (EditorTest, TellsThePageOfASettingChangedInAnyInstance)
{
    openEditor();
    TarveloProcessor other; // another instance of the host, its window closed

    struct Case
    {
        const char* where;
        std::function<void()> change;
        bool keepKey;
    };
    // The two cases set opposite values and go opposite ways, so neither can pass on what the
    // other left behind.
    const Case cases[] = {
        { "the other instance", [&] { other.setKeepKey (false); }, false },
        { "this page", [&] { send ("setKeepKey", "{ keepKey: true }"); }, true },
    };
    for (const auto& c : cases)
    {
        eval ("window.stateEvents = []; true");
        c.change();
        ASSERT_TRUE (waitForEvent ("globalSettingsChanged")) << c.where;
        const auto told = eventsNamed ("globalSettingsChanged").getLast();
        EXPECT_EQ (told["keepKey"], juce::var (c.keepKey)) << c.where;
        // The event carries the same object toVar gives, so the page can replace its settings
        // without asking again.
        EXPECT_EQ (juce::JSON::toString (told, true), juce::JSON::toString (processor->globalSettings->toVar(), true));
        EXPECT_EQ (processor->previewController.keepsKey(), c.keepKey) << c.where;
        EXPECT_EQ (other.previewController.keepsKey(), c.keepKey) << c.where;

        eval ("window.results.settings = undefined; fetch('api/global-settings.json').then((r) => r.json())"
              ".then((j) => { window.results.settings = j.keepKey; }); true");
        EXPECT_TRUE (test::pumpMessagesUntil (
            [&] { return eval ("window.results.settings") == juce::var (c.keepKey); }, 30000))
            << c.where;
    }
}

// The page's similar-sounds request goes through the web view with its query, the analysis
// tells its progress, and a preview of an analysed clip plays at the even loudness.
TEST_F (EditorTest, AnswersSimilarSoundsToThePageAndPlaysPreviewsAtOneLoudness)
{
    const juce::String pack = "Dust_95_2_0";
    struct Clip
    {
        juce::String name;
        double frequency;
        float amplitude;
    };
    // Two low tones close together and two high ones. The nearest neighbour of the first clip is
    // then clearly the second, which the similarity answer is checked against. The high tones are
    // much quieter, which the loudness part needs.
    const Clip clips[] = { { "A_Low_95", 110.0, 0.5f },
                           { "B_Low_Too_95", 116.0, 0.45f },
                           { "C_High_95", 3000.0, 0.05f },
                           { "D_High_Too_95", 3100.0, 0.05f } };
    juce::StringArray alcPaths;
    const auto addClip = [&] (const Clip& c)
    {
        alcPaths.add (library.makeFile (pack + "/" + pack + "_alc/" + c.name + ".alc").getFullPathName());
        test::writeOgg (library / (pack + "/" + pack + "_Render/" + c.name + "_120.ogg"),
                        test::makeSine (2, (int) kRate, kRate, c.frequency, c.amplitude),
                        kRate,
                        4);
    };
    // The fourth clip is held back until the window is open, to be found by the refresh.
    for (int i = 0; i < 3; ++i)
        addClip (clips[i]);
    openEditor();

    // A clip added while the page is open is analysed; the progress, at most twice a second,
    // ends with every clip analysed. (The page asks api/analysis.json when it opens.) Longer
    // clips beside it make the analysis run for a few seconds.
    addClip (clips[3]);
    // Encoded once and then copied, as encoding a minute of audio 16 times would be slow. The
    // original has no clip of its own, so the total is 4 + 16 = 20.
    const auto longRender =
        test::writeOgg (library / "long.ogg", test::makeSine (2, (int) kRate * 60, kRate, 200.0, 0.3f), kRate, 0);
    for (int i = 0; i < 16; ++i)
    {
        library.makeFile (pack + "/" + pack + "_alc/Long_" + juce::String (i) + "_95.alc");
        ASSERT_TRUE (longRender.copyFileTo (library / (pack + "/" + pack + "_Render/Long_" + juce::String (i) + "_95_120.ogg")));
    }
    send ("refreshLibrary", "{}");
    ASSERT_TRUE (waitForEvent ("libraryChanged"));
    ASSERT_TRUE (test::pumpMessagesUntil (
        [&]
        {
            const auto told = eventsNamed ("analysisProgress");
            // The total is compared too, because the analysis of the first three clips may already
            // have ended with all of its clips analysed.
            return ! told.isEmpty() && (int) told.getLast()["total"] == 20 && (int) told.getLast()["analysed"] == 20;
        },
        60000))
        << juce::JSON::toString (juce::var (eventsNamed ("analysisProgress"))) << " analysed "
        << processor->analysis->getProgress().analysed << " of " << processor->analysis->getProgress().total << "\n"
        << log().joinIntoString ("\n");

    {
        // Twice a second at most while it runs (a tick of 50 ms either way), the end told at once.
        const auto events = juce::JSON::parse (eval ("JSON.stringify(window.stateEvents.filter((e) => "
                                                     "e.name === 'analysisProgress' && e.payload.total === 20))")
                                                   .toString());
        ASSERT_GE (events.size(), 2) << juce::JSON::toString (events);
        // The loop stops before the last event, since the end is told without waiting. The times
        // are the page's, in milliseconds: half a second less a tick of 50 ms on either side
        // leaves 400.
        for (int i = 1; i + 1 < events.size(); ++i)
            EXPECT_GE ((double) events[i]["at"] - (double) events[i - 1]["at"], 400.0) << juce::JSON::toString (events);
        std::cout << "[ INFO     ] " << events.size() << " progress events while 20 clips were analysed" << std::endl;
    }

    const auto ask = [&] (const juce::String& url)
    {
        eval ("window.results.similar = undefined; fetch(" + jsString (url)
              + ").then((r) => r.text()).then((t) => { window.results.similar = t; }); true");
        test::pumpMessagesUntil ([&] { return eval ("window.results.similar !== undefined") == juce::var (true); },
                                 60000);
        return juce::JSON::parse (eval ("window.results.similar").toString());
    };
    const auto similar = ask ("api/similar.json?alcPath=" + juce::URL::addEscapeChars (alcPaths[0], true) + "&limit=5");
    ASSERT_EQ (similar["elements"].size(), 5) << juce::JSON::toString (similar);
    // Results come nearest first and without the clip that was asked about.
    EXPECT_EQ (similar["elements"][0]["alcPath"].toString(), alcPaths[1]);
    EXPECT_EQ ((int) similar["total"], 20);
    EXPECT_EQ (
        ask ("api/similar.json?alcPath=" + juce::URL::addEscapeChars (alcPaths[0], true) + "&limit=1")["elements"]
            .size(),
        1);
    EXPECT_EQ (juce::JSON::toString (ask ("api/analysis.json"), true), R"({"analysed": 20, "total": 20})");

    // Even loudness, on by default: the quiet clip is brought up (to the +12 dB limit), and
    // the switch off plays it as it is.
    const auto quiet = processor->analysis->getLoudness (alcPaths[2].toStdString());
    ASSERT_TRUE (quiet.has_value());
    // Worked out from the measured loudness by the processor's own rule. At the limit of +12 dB
    // the factor is about 3.98.
    const auto expectedGain = juce::Decibels::decibelsToGain (TarveloProcessor::evenLoudnessGainDb (*quiet));
    send ("playElement",
          "{ alcPath: " + jsString (alcPaths[2]) + ", renders: { \"120\": "
              + jsString ((library / (pack + "/" + pack + "_Render/C_High_95_120.ogg")).getFullPathName()) + " } }");
    EXPECT_NEAR (processor->audioPlayer.getLoudnessGain(), expectedGain, 1.0e-4f);
    EXPECT_GT (expectedGain, 1.0f);

    send ("setEvenLoudness", "{ evenLoudness: false }");
    EXPECT_FALSE (processor->globalSettings->playsEvenLoudness());
    EXPECT_EQ (processor->audioPlayer.getLoudnessGain(), 1.0f);
    ASSERT_TRUE (waitForEvent ("globalSettingsChanged"));
    EXPECT_EQ (eventsNamed ("globalSettingsChanged").getLast()["evenLoudness"], juce::var (false));
    send ("setEvenLoudness", "{ evenLoudness: \"yes\" }"); // not a boolean: ignored
    EXPECT_FALSE (processor->globalSettings->playsEvenLoudness());
    send ("setEvenLoudness", "{ evenLoudness: true }");
    // No new playElement is sent, so the switch has to act on the preview already loaded, in both
    // directions.
    EXPECT_NEAR (processor->audioPlayer.getLoudnessGain(), expectedGain, 1.0e-4f);
}

// Each instance keeps the project key its page sets; the page learns it, or that there is
// none yet, from getPluginState.
TEST_F (EditorTest, KeepsTheProjectKeyThePageSets)
{
    openEditor();
    // Void means that nothing was ever chosen. It has to stay distinct from the empty string at
    // the end of this test, which is a choice of no key.
    EXPECT_TRUE (callNative ("getPluginState")["projectKey"].isVoid()) << "a new instance has no key yet";

    send ("setProjectKey", "{ projectKey: 'Cm' }");
    EXPECT_EQ (processor->getProjectKey(), std::optional<juce::String> ("Cm"));
    EXPECT_EQ (callNative ("getPluginState")["projectKey"].toString(), "Cm");

    // A wrong type, a missing member, a text that is too long and no object at all: each has to
    // leave the key set before in place and not clear it.
    for (const auto* payload : { "{ projectKey: 5 }", "{}", "{ projectKey: 'A much too long key' }", "null" })
    {
        send ("setProjectKey", payload);
        EXPECT_EQ (processor->getProjectKey(), std::optional<juce::String> ("Cm")) << payload;
    }
    EXPECT_TRUE (log().contains ("[PROJECT_KEY] ignored, not a key: 5"));

    send ("setProjectKey", "{ projectKey: '' }");
    const auto none = callNative ("getPluginState")["projectKey"];
    EXPECT_TRUE (none.isString() && none.toString().isEmpty()) << "no key, as chosen";
}
