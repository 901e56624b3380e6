// The built plug-in's window in a VST3 host, used as a person uses it: the real
// page in the real web view, a real pointer and keyboard (XTEST), another
// program's window to drop on, a demo library of real OGG renders, and the
// plug-in's audio rendered on a thread of the host's own.
#include "host/XTestInput.h"
#include "hosting/HostAudioThread.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>

using vokel::test::XTestInput;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kPatienceMs = 60000;

// Where things are on the screen (no window manager: windows go where they ask).
// The window is 410 x 700 at the origin; the list starts below the search bar.
const juce::Point<int> kFirstPackRow { 150, 120 };
constexpr int kPackRowHeight = 68;
constexpr int kNightDrive = 2; // the demo pack whose folders have spaces in their names
const juce::Point<int> kFirstClipRow { 150, 205 };
constexpr int kClipRowHeight = 52;
const juce::Point<int> kPlayerButton { 26, 587 }; // the player strip has three rows of switches below it
const juce::Point<int> kEmptyListArea { 180, 480 }; // below the three packs
const juce::Rectangle<int> kDropArea { 600, 150, 300, 300 };

const juce::File artefacts { juce::String (VOKEL_TEST_ARTIFACTS_DIR) };

/** The host's audio thread: one block every 10.7 ms, keeping how loud the last blocks were. */
struct AudioThread : vokel::hosting::HostAudioThread
{
    explicit AudioThread (juce::AudioPluginInstance& p) : HostAudioThread (p, kRate, kBlock) {}
};

/** Runs the message loop until the predicate holds or the time is up. */
bool waitFor (const std::function<bool()>& predicate, int timeoutMs = kPatienceMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! predicate())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    return true;
}

// Paces the input as a person's hand does (a press held, a drag moved in steps,
// the double-click time waited out) with the message loop running. Never a pass
// condition: what a test waits for, it polls for with waitFor.
void pause (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

/** The screen as a person sees it, kept among the test's artefacts. */
juce::File screenshot (const juce::String& name)
{
    artefacts.createDirectory();
    const auto file = artefacts.getChildFile (name + ".png");
    juce::ChildProcess grab;
    if (grab.start (juce::StringArray { "import", "-window", "root", "-crop", "1000x720+0+0", file.getFullPathName() }))
        grab.waitForProcessToFinish (30000);
    return file;
}

/** "file:///a%20b" to "/a b"; empty for anything that is not a file URI. */
juce::String pathOfUri (const juce::String& uri)
{
    if (! uri.startsWith ("file:///"))
        return {};
    return juce::URL::removeEscapeChars (uri.fromFirstOccurrenceOf ("file://", false, false));
}

std::unique_ptr<juce::AudioFormatReader> readerFor (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
}

/** Restores a state naming the library, as a saved project would: the host keeps the plug-in's
    component state (its own state XML, "libraryPath" included) inside its VST3 state. */
bool pointAtLibrary (juce::AudioPluginInstance& plugin, const juce::File& library)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    auto host = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    auto* component = host != nullptr ? host->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock data;
    if (component == nullptr || ! data.fromBase64Encoding (component->getAllSubText()))
        return false;

    auto own = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    if (own == nullptr)
        return false;
    own->setAttribute ("libraryPath", library.getFullPathName());
    juce::AudioProcessor::copyXmlToBinary (*own, data);
    component->deleteAllTextElements();
    component->addTextElement (data.toBase64Encoding());
    juce::AudioProcessor::copyXmlToBinary (*host, state);
    plugin.setStateInformation (state.getData(), (int) state.getSize());
    return true;
}

class PluginWindow : public ::testing::Test
{
protected:
    juce::VST3PluginFormat format;
    juce::File library { juce::File::createTempFile ("demo-library") };
    bool ownLibrary = true;
    juce::File log { juce::File ("~/Music/Tarvelo/diagnostics.log") };
    XTestInput input;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<AudioThread> audio;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::ChildProcess dropTarget;
    juce::File dropLog { juce::File::createTempFile ("drops.txt") };

    void SetUp() override
    {
        ASSERT_TRUE (input.isAvailable()) << input.problem();

        // A user who has finished the tour, with the demo library.
        juce::File ("~/.config/VokelPluginBeta/settings.json").create();
        juce::File ("~/.config/VokelPluginBeta/settings.json").replaceWithText ("{ \"onboardingCompleted\": true }");
        // The run's demo library (ctest writes it first), or one of this test's own.
        const juce::File shared { juce::String (VOKEL_WINDOW_TEST_LIBRARY) };
        if (shared.getChildFile ("Dust_95_2_0").isDirectory())
        {
            library = shared;
            ownLibrary = false;
        }
        else
        {
            juce::ChildProcess demo;
            ASSERT_TRUE (demo.start (juce::StringArray { VOKEL_DEMO_LIBRARY_BIN, library.getFullPathName() }));
            demo.waitForProcessToFinish (300000);
            ASSERT_EQ (demo.getExitCode(), 0u) << demo.readAllProcessOutput();
        }

        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, juce::String (VOKEL_VST3_BUNDLE));
        ASSERT_EQ (types.size(), 1);
        juce::String error;
        plugin = format.createInstanceFromDescription (*types[0], kRate, kBlock, error);
        ASSERT_NE (plugin, nullptr) << error;

        ASSERT_TRUE (pointAtLibrary (*plugin, library));

        audio = std::make_unique<AudioThread> (*plugin);
        input.moveTo (5, 5);
    }

    void TearDown() override
    {
        input.releaseButton();
        editor.reset();
        audio.reset();
        plugin.reset();
        if (dropTarget.isRunning())
            dropTarget.kill();
        if (ownLibrary)
            library.deleteRecursively();
        dropLog.deleteFile();
    }

    juce::String logText() const { return log.loadFileAsString(); }

    /** Opens the window at the origin and waits until its page has asked for the library. */
    void openWindow()
    {
        const auto before = logText().length();
        editor.reset (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
        ASSERT_TRUE (waitFor ([&] { return logText().substring (before).contains ("API_RESPONSE library"); }))
            << "the page did not open:\n"
            << logText().substring (before);
    }

    void closeWindow()
    {
        editor.reset();
        pause (300);
    }

    void startDropTarget()
    {
        ASSERT_TRUE (dropTarget.start (juce::StringArray { VOKEL_DROP_TARGET_BIN,
                                                           dropLog.getFullPathName(),
                                                           juce::String (kDropArea.getX()),
                                                           juce::String (kDropArea.getY()),
                                                           juce::String (kDropArea.getWidth()),
                                                           juce::String (kDropArea.getHeight()) }));
        ASSERT_TRUE (waitFor ([&] { return dropLog.loadFileAsString().contains ("ready"); }))
            << "the drop target did not show";
    }

    void click (juce::Point<int> at)
    {
        input.moveTo (at.x, at.y);
        pause (60);
        input.pressButton();
        pause (60);
        input.releaseButton();
    }

    /** The render that a "[LOAD]" line names after the given log offset, if any. */
    juce::String loadedSince (int offset)
    {
        const auto text = logText().substring (offset);
        const auto at = text.lastIndexOf ("[LOAD] file: ");
        return at < 0 ? juce::String() : text.substring (at + 13).upToFirstOccurrenceOf (", fileSR", false, false);
    }

    /** Opens a pack (0 first) and plays its clip at row (0 first); repeats the clicks until it
        plays, since the page may still be painting the list. Returns the render loaded. */
    juce::String playClip (int row, int pack = 0)
    {
        juce::String loaded;
        waitFor (
            [&]
            {
                const auto offset = logText().length();
                click (kFirstPackRow.translated (0, pack * kPackRowHeight));
                pause (400);
                click (kFirstClipRow.translated (0, row * kClipRowHeight));
                waitFor ([&] { return loadedSince (offset).isNotEmpty(); }, 3000);
                loaded = loadedSince (offset);
                return loaded.isNotEmpty();
            });
        if (loaded.isEmpty())
            screenshot ("no-clip-played");
        return loaded;
    }

    juce::StringArray dropLines (const juce::String& kind)
    {
        juce::StringArray found;
        for (const auto& line : juce::StringArray::fromLines (dropLog.loadFileAsString()))
            if (line.startsWith (kind + ": "))
                found.add (line.fromFirstOccurrenceOf (": ", false, false));
        return found;
    }
};
} // namespace

struct DragCase
{
    const char* name;
    bool holdControl; // flips the default (on Linux the loop as audio) to the clip file
    double hostBpm;
};

void PrintTo (const DragCase& c, std::ostream* os) { *os << c.name; }

class PluginWindowDrag : public PluginWindow, public ::testing::WithParamInterface<DragCase>
{
};

TEST_P (PluginWindowDrag, DropsOnAnotherProgramWithAHeldButton)
{
    const auto& c = GetParam();
    audio->setTempo (c.hostBpm);
    startDropTarget();
    openWindow();
    const auto offset = logText().length();
    const auto render = juce::File (playClip (0, kNightDrive));
    ASSERT_TRUE (render.existsAsFile()) << "no clip played";

    // Press on the clip, hold, and move in steps onto the other program's window, as a hand would.
    // The page asks for the files when a row is selected or pressed; the drag waits for them.
    const auto from = kFirstClipRow;
    input.moveTo (from.x, from.y);
    if (c.holdControl)
        input.key ("Control_L", true);
    // Past the double-click time since the click that played it: a second press there would
    // be a double click, which selects rather than drags.
    pause (1000);
    input.pressButton();
    const auto prepared = juce::String ("[DRAG] prepared as ") + (c.holdControl ? "clip" : "audio");
    ASSERT_TRUE (waitFor ([&] { return logText().substring (offset).contains (prepared); }))
        << logText().substring (offset);
    const auto to = kDropArea.getCentre();
    for (int step = 1; step <= 20; ++step)
    {
        input.moveTo (from.x + (to.x - from.x) * step / 20, from.y + (to.y - from.y) * step / 20);
        pause (50);
    }
    screenshot (juce::String ("drag-") + c.name + "-over-target");
    input.releaseButton();
    if (c.holdControl)
        input.key ("Control_L", false);

    ASSERT_TRUE (waitFor ([&] { return dropLog.loadFileAsString().contains ("dropped"); }))
        << "nothing dropped; the drop target saw:\n"
        << dropLog.loadFileAsString() << "\nlog:\n"
        << logText().substring (offset);

    std::cout << "The drop target saw:\n" << dropLog.loadFileAsString() << std::flush;

    // One URI, percent-encoded, naming an existing file; every target offered once.
    const auto uris = dropLines ("received");
    ASSERT_EQ (uris.size(), 1) << dropLog.loadFileAsString();
    const auto& uri = uris[0];
    EXPECT_FALSE (uri.containsAnyOf (" \t\"<>")) << uri;
    const juce::File file (pathOfUri (uri));
    ASSERT_TRUE (file.existsAsFile()) << uri;
    auto offered = dropLines ("offered");
    const auto count = offered.size();
    offered.removeDuplicates (false);
    EXPECT_EQ (offered.size(), count) << dropLog.loadFileAsString();
    EXPECT_TRUE (offered.contains ("text/uri-list"));

    if (c.holdControl)
    {
        EXPECT_TRUE (file.isAChildOf (library)) << file.getFullPathName();
        EXPECT_EQ (file.getFileExtension(), ".alc");
        EXPECT_TRUE (uri.contains ("%20")) << "the demo pack's folder has a space: " << uri;
    }
    else
    {
        // The loop as audio, fitted to the project: the render of its tempo at the host's rate,
        // exactly 32 beats long, 24-bit, named with the tempo.
        EXPECT_TRUE (file.isAChildOf (juce::File ("~/Music/Tarvelo/Drag Audio"))) << file.getFullPathName();
        EXPECT_EQ (file.getFileExtension(), ".wav");
        const auto wav = readerFor (file);
        ASSERT_NE (wav, nullptr);
        const auto bpm = render.getFileNameWithoutExtension().fromLastOccurrenceOf ("_", false, false).getIntValue();
        EXPECT_EQ (bpm, (int) c.hostBpm);
        EXPECT_EQ (wav->sampleRate, kRate);
        EXPECT_EQ (wav->bitsPerSample, 24u);
        EXPECT_EQ (wav->lengthInSamples, (juce::int64) std::llround (kRate * 1920.0 / c.hostBpm));
        EXPECT_TRUE (file.getFileName().contains (juce::String (bpm) + " BPM")) << file.getFileName();
        juce::AudioBuffer<float> written ((int) wav->numChannels, (int) wav->lengthInSamples);
        wav->read (&written, 0, written.getNumSamples(), 0, true, true);
        EXPECT_GT (written.getMagnitude (0, written.getNumSamples()), 0.05f) << "the loop is silent";
    }

    // The drag has ended for the plug-in too: the preview stops, as after any drag.
    ASSERT_TRUE (waitFor ([&] { return logText().substring (offset).contains ("[DRAG] completionCallback fired"); }))
        << logText().substring (offset);
    EXPECT_TRUE (logText().substring (offset).contains ("[DRAG] page drag ended: dropEffect=copy"));
    EXPECT_TRUE (waitFor ([&] { return audio->silentBlocks() > 20; }));
}

INSTANTIATE_TEST_SUITE_P (Carried,
                          PluginWindowDrag,
                          ::testing::Values (DragCase { "clip", true, 120.0 }, DragCase { "audio", false, 133.0 }),
                          [] (const auto& info) { return std::string (info.param.name); });

// Browsing with the default settings (a drag carries audio, Keep key on) prepares each clip's
// loop for a drag that may come: into the cache, never into the music folder, which only a
// drag that starts may write to.
TEST_F (PluginWindow, BrowsingWithTheArrowKeysLeavesTheMusicFolderAlone)
{
    const juce::File dragAudio ("~/Music/Tarvelo/Drag Audio");
    const juce::File cache ("~/.cache/VokelPluginBeta/Prepared Loops");
    dragAudio.deleteRecursively();
    cache.deleteRecursively();
    audio->setTempo (120.0);
    openWindow();
    const auto offset = logText().length();
    ASSERT_TRUE (playClip (0, kNightDrive).isNotEmpty());

    // Down, down, up, up, each resting long enough for its loop to be asked for (a newer
    // selection cancels a loop still being made).
    for (const auto* step : { "Down", "Down", "Up", "Up" })
    {
        input.key (step, true);
        input.key (step, false);
        pause (600);
    }
    // The selection ends where it started, and that clip's loop is made (a drum loop is sliced in
    // milliseconds, so the loops of clips passed on the way may be there too).
    const auto lastClipsLoop = [&]
    {
        for (const auto& loop : cache.findChildFiles (juce::File::findFiles, true, "*.wav"))
            if (loop.getFileName().startsWith ("Bass_Reese Growl"))
                return true;
        return false;
    };
    EXPECT_TRUE (waitFor (lastClipsLoop)) << logText().substring (offset);
    screenshot ("browsed-with-arrow-keys");
    EXPECT_EQ (dragAudio.findChildFiles (juce::File::findFiles, true, "*").size(), 0)
        << dragAudio.findChildFiles (juce::File::findFiles, true, "*").getFirst().getFullPathName();
}

TEST_F (PluginWindow, AFlickLeavesNoDragAndTheNextClickPlaysItsClip)
{
    startDropTarget();
    openWindow();
    const auto first = playClip (0);
    ASSERT_TRUE (first.isNotEmpty());

    // Released within 30 ms of the press, after a short move.
    const auto from = kFirstClipRow.translated (0, kClipRowHeight);
    input.moveTo (from.x, from.y);
    pause (100);
    input.pressButton();
    input.moveTo (from.x + 8, from.y + 4);
    std::this_thread::sleep_for (std::chrono::milliseconds (8));
    input.moveTo (from.x + 16, from.y + 8);
    std::this_thread::sleep_for (std::chrono::milliseconds (8));
    input.releaseButton();
    pause (500);

    // The next click plays the clip it lands on.
    const auto offset = logText().length();
    click (kFirstClipRow.translated (0, 2 * kClipRowHeight));
    ASSERT_TRUE (waitFor ([&] { return loadedSince (offset).isNotEmpty(); })) << logText().substring (offset);
    EXPECT_NE (loadedSince (offset), first);
    EXPECT_FALSE (dropLog.loadFileAsString().contains ("dropped")) << dropLog.loadFileAsString();
}

struct StopCase
{
    const char* name;
    bool useKey; // Esc on the list; else the player's button
};

void PrintTo (const StopCase& c, std::ostream* os) { *os << c.name; }

class PluginWindowReopened : public PluginWindow, public ::testing::WithParamInterface<StopCase>
{
};

TEST_P (PluginWindowReopened, ShowsWhatPlaysAndStopsIt)
{
    openWindow();
    ASSERT_TRUE (playClip (0).isNotEmpty());
    ASSERT_TRUE (waitFor ([&] { return audio->isSounding(); }));

    closeWindow();
    ASSERT_TRUE (audio->isSounding()) << "the preview goes on without the window";
    const auto offset = logText().length();
    openWindow();
    EXPECT_TRUE (
        waitFor ([&] { return logText().substring (offset).contains ("[PLAYBACK] state asked: playing=yes"); }))
        << "the new page did not ask what plays";
    pause (1000);
    screenshot (juce::String ("reopened-while-playing-") + GetParam().name);
    ASSERT_TRUE (audio->isSounding());

    // Stop from the new page; repeated while its first paint may still be coming.
    EXPECT_TRUE (waitFor (
        [&]
        {
            if (GetParam().useKey)
            {
                click (kEmptyListArea); // the page takes keys once clicked, as any window
                input.key ("Escape", true);
                input.key ("Escape", false);
            }
            else
            {
                click (kPlayerButton);
            }
            return waitFor ([&] { return audio->silentBlocks() > 20; }, 3000);
        }))
        << "the preview still plays";
}

INSTANTIATE_TEST_SUITE_P (By,
                          PluginWindowReopened,
                          ::testing::Values (StopCase { "key", true }, StopCase { "button", false }),
                          [] (const auto& info) { return std::string (info.param.name); });
