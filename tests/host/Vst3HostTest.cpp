// Loads the built VST3 bundle through JUCE's VST3 hosting code, as a DAW
// would, and checks what a host can observe.
#include <gtest/gtest.h>

#include <iostream>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <thread>

namespace
{
const juce::File bundle { juce::String (VOKEL_VST3_BUNDLE) };

struct HostPlayHead : juce::AudioPlayHead
{
    double bpm = 120.0;
    double ppq = 0.0;
    bool playing = true;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setPpqPosition (ppq);
        info.setIsPlaying (playing);
        return info;
    }
};

// Processes and threads of this process (the host), from /proc.
std::set<int> childrenOf (int pid)
{
    std::set<int> children;
    for (const auto& task :
         juce::File ("/proc/" + juce::String (pid) + "/task").findChildFiles (juce::File::findDirectories, false))
        for (const auto& child :
             juce::StringArray::fromTokens (task.getChildFile ("children").loadFileAsString(), false))
            if (child.getIntValue() > 0)
                children.insert (child.getIntValue());
    return children;
}

bool isRunning (int pid)
{
    // The state follows the command name in parentheses; a zombie has ended.
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return stat.isNotEmpty() && ! stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
}

std::set<int> descendantsOf (int pid)
{
    std::set<int> all;
    for (const auto child : childrenOf (pid))
    {
        all.insert (child);
        for (const auto grandchild : descendantsOf (child))
            all.insert (grandchild);
    }
    return all;
}

// The web view processes below this host: its children running JUCE's helper.
std::set<int> webViewProcesses()
{
    std::set<int> found;
    for (const auto pid : childrenOf ((int) getpid()))
        if (isRunning (pid)
            && juce::File ("/proc/" + juce::String (pid) + "/cmdline")
                   .loadFileAsString()
                   .contains ("juce_linux_subprocess"))
            found.insert (pid);
    return found;
}

bool hasThreadNamed (const juce::String& name)
{
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().trim() == name)
            return true;
    return false;
}

// Runs the host's loop until the condition holds, for at most ceilingMs; says whether it held.
bool loopUntil (const std::function<bool()>& condition, int ceilingMs)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() - start > (juce::uint32) ceilingMs)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    return true;
}

juce::File pluginLog()
{
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("Tarvelo/diagnostics.log");
}

// The log's lines written since offset.
juce::StringArray logSince (juce::int64 offset)
{
    juce::FileInputStream in (pluginLog());
    if (! in.openedOk() || ! in.setPosition (offset))
        return {};
    return juce::StringArray::fromLines (in.readEntireStreamAsString());
}

// The process numbers in the log's lines since offset that contain the text and then a number.
std::vector<int> pidsLogged (juce::int64 offset, const juce::String& text)
{
    std::vector<int> pids;
    for (const auto& line : logSince (offset))
        if (line.contains (text))
            pids.push_back (line.fromFirstOccurrenceOf (text, false, false).getIntValue());
    return pids;
}

class Vst3Host : public ::testing::Test
{
protected:
    juce::VST3PluginFormat format;

    juce::PluginDescription describe()
    {
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, bundle.getFullPathName());
        EXPECT_EQ (types.size(), 1);
        return types.isEmpty() ? juce::PluginDescription {} : *types[0];
    }

    std::unique_ptr<juce::AudioPluginInstance> load (double rate = 48000.0, int block = 512)
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (describe(), rate, block, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    static juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& p, const juce::String& name)
    {
        for (auto* param : p.getParameters())
            if (param->getName (64) == name)
                return param;
        return nullptr;
    }

    static void fillWithNoise (juce::AudioBuffer<float>& buffer, int seed)
    {
        juce::Random random (seed);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
    }
};
} // namespace

TEST_F (Vst3Host, DescribesThePlugIn)
{
    ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
    const auto desc = describe();
    EXPECT_EQ (desc.name, "Vokel Plugin Beta");
    EXPECT_EQ (desc.manufacturerName, "Vokel");
    EXPECT_EQ (desc.version, "0.3.37");
    EXPECT_EQ (desc.category, "Fx");
    EXPECT_EQ (desc.pluginFormatName, "VST3");
    EXPECT_FALSE (desc.isInstrument);

    // The scan reads the bundle's module information; channel counts come from an instance.
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getPluginDescription().numInputChannels, 2);
    EXPECT_EQ (plugin->getPluginDescription().numOutputChannels, 2);
}

TEST_F (Vst3Host, OffersTwoStereoBusesAndTheVolumeParameter)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "Vokel Plugin Beta");
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());

    ASSERT_EQ (plugin->getBusCount (true), 1);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (plugin->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (plugin->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

    auto* volume = findParameter (*plugin, "Volume");
    ASSERT_NE (volume, nullptr);
    EXPECT_TRUE (volume->isAutomatable());
    EXPECT_FLOAT_EQ (volume->getDefaultValue(), 1.0f);
    EXPECT_FLOAT_EQ (volume->getValue(), 1.0f);
}

TEST_F (Vst3Host, RestoresTheVolumeFromSavedState)
{
    auto first = load();
    ASSERT_NE (first, nullptr);
    findParameter (*first, "Volume")->setValueNotifyingHost (0.25f);
    juce::MemoryBlock state;
    first->getStateInformation (state);
    EXPECT_GT (state.getSize(), 0u);

    auto second = load();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (findParameter (*second, "Volume")->getValue(), 0.25f, 1.0e-6f);
}

TEST_F (Vst3Host, OutputsSilenceForANoisyInputWhateverTheTempo)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    HostPlayHead playHead;
    plugin->setPlayHead (&playHead);
    plugin->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (double bpm : { 120.0, 128.0, 128.0, 133.0 })
    {
        playHead.bpm = bpm;
        for (int block = 0; block < 20; ++block)
        {
            fillWithNoise (buffer, block);
            plugin->processBlock (buffer, midi);
            EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f) << "tempo " << bpm;
            playHead.ppq += 512.0 / 48000.0 * bpm / 60.0;
        }
    }
    plugin->releaseResources();
}

TEST_F (Vst3Host, OpensItsWindowShowingThePage)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 410);
    EXPECT_EQ (editor->getHeight(), 700);
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);

    // The web view appears on a later tick and loads the page from the plug-in,
    // drawn by the web view's own process into a child window: the picture is
    // taken from the X server, as a person would see the screen, until the page
    // shows or a generous ceiling (a loaded machine may take many seconds).
    const auto artefacts = juce::File (juce::String (VOKEL_TEST_ARTIFACTS_DIR));
    artefacts.createDirectory();
    const auto shot = artefacts.getChildFile ("plugin-window.png");

    // Anything but the plain window background means the page was drawn.
    const auto background = juce::Colour (0xff151517).getARGB() & 0xffffff;
    const auto differingPixels = [&]
    {
        shot.deleteFile();
        juce::ChildProcess grab;
        if (! grab.start (
                juce::StringArray { "import", "-window", "root", "-crop", "410x700+0+0", shot.getFullPathName() }))
            return -1;
        grab.readAllProcessOutput();
        const auto image = juce::ImageFileFormat::loadFrom (shot);
        if (! image.isValid())
            return -1;
        int differing = 0;
        for (int y = 0; y < image.getHeight(); y += 4)
            for (int x = 0; x < image.getWidth(); x += 4)
                if ((image.getPixelAt (x, y).getARGB() & 0xffffff) != background)
                    ++differing;
        return differing;
    };

    constexpr int kDrawn = 50;
    const auto start = juce::Time::getMillisecondCounter();
    int differing = -1;
    while (juce::Time::getMillisecondCounter() - start < 60000)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (250);
        differing = differingPixels();
        if (differing > kDrawn)
            break;
    }
    EXPECT_GT (differing, kDrawn) << "after " << (juce::Time::getMillisecondCounter() - start)
                                  << " ms the window shows no page (-1: no screenshot): " << shot.getFullPathName();

    // A host goes on running its event loop after it closes a window, so the
    // plug-in's web view finishes closing (its child process, the handlers of
    // its pipe, messages it posted) while the plug-in's code is still loaded.
    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
    plugin.reset();
}

// WebKit keeps a web view's data in folders named after its process's program: the
// plug-in's windows must share one, not leave a folder per window in ~/.local/share
// and ~/.cache (the child runs from a new temporary copy of JUCE's helper each time).
TEST_F (Vst3Host, OpeningTheWindowTenTimesLeavesNoFolderPerWindow)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const juce::File dataFolders[] = { home.getChildFile (".local/share"), home.getChildFile (".cache") };
    const auto leftovers = [&]
    {
        juce::StringArray names;
        for (const auto& folder : dataFolders)
            for (const auto& entry :
                 folder.findChildFiles (juce::File::findDirectories, false, "temp_*_juce_linux_subprocess"))
                names.add (entry.getFullPathName());
        return names;
    };
    const auto before = leftovers();

    // One pack, so that each page paints a list and reports it ("PAGE_TIMINGS" in the log).
    const auto tarvelo = juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("Tarvelo");
    tarvelo.getChildFile ("Library/Dust_95_2_0").createDirectory();
    const auto log = tarvelo.getChildFile ("diagnostics.log");
    const auto countReports = [&]
    {
        int count = 0;
        for (const auto& line : juce::StringArray::fromLines (log.loadFileAsString()))
            if (line.contains ("PAGE_TIMINGS navigationStart="))
                ++count;
        return count;
    };

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    constexpr int kWindows = 10;
    const auto reportsBefore = countReports();
    for (int i = 0; i < kWindows; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        const auto start = juce::Time::getMillisecondCounter();
        while (countReports() < reportsBefore + i + 1 && juce::Time::getMillisecondCounter() - start < 60000)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        ASSERT_EQ (countReports(), reportsBefore + i + 1) << "window " << i + 1 << " showed no list within a minute";
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    }
    plugin.reset();

    EXPECT_EQ (leftovers(), before) << "folders named after the temporary helper";
    const auto shared = dataFolders[1].getChildFile ("VokelPluginBeta");
    EXPECT_TRUE (shared.isDirectory() || dataFolders[0].getChildFile ("VokelPluginBeta").isDirectory())
        << "WebKit wrote under the plug-in's own name";
}

// A host that drops a plug-in from inside one of its own messages, as pluginval does and a
// DAW's scanner may: JUCE's host polls every descriptor, then calls the handler of each one
// that was ready, in order, the host's own message queue first. When that message drops the
// last instance, the host's run loop goes with it, and the handler of a plug-in descriptor
// that was ready in the same poll then runs on its freed memory. So the plug-in must not keep
// its message queue busy: neither from its constructor on (a cold open, a scan) nor while it
// loads the web view's libraries after a window was opened and closed again. Each case drops
// the plug-in at another moment, with the host's loop running meanwhile.
TEST_F (Vst3Host, SurvivesBeingDroppedFromAHostMessageAtAnyMomentAfterItWasMade)
{
    struct Case
    {
        int windowOpenMs; // how long its window is open first; -1: none
        int loopMs; // how long the host's loop runs before the message that drops it
        bool prepared = false; // prepared to play first (a web view process is readied ahead)
    };
    // Before 100 ms: JUCE's own parameter timer falls due then, in every JUCE plug-in. Prepared,
    // the process ahead is started a second or more after prepareToPlay, and is ready later.
    const Case cases[] = { { -1, 0 },       { -1, 0 },          { -1, 1 },          { -1, 2 },
                           { -1, 5 },       { -1, 10 },         { -1, 30 },         { -1, 60 },
                           { 0, 20 },       { 50, 20 },         { 1500, 20 },       { -1, 0 },
                           { -1, 0, true }, { -1, 1000, true }, { -1, 1300, true }, { -1, 3000, true },
                           { 0, 20, true }, { 50, 1500, true } };

    auto* messageManager = juce::MessageManager::getInstance();
    for (const auto& c : cases)
    {
        const auto name = "window " + std::to_string (c.windowOpenMs) + " ms, loop " + std::to_string (c.loopMs) + " ms"
                          + (c.prepared ? ", prepared" : "");
        SCOPED_TRACE (name);
        std::cout << name << std::endl; // a crash names its case
        auto plugin = load();
        ASSERT_NE (plugin, nullptr);
        if (c.prepared)
            plugin->prepareToPlay (48000.0, 512);
        if (c.windowOpenMs >= 0)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
            editor->addToDesktop (0);
            editor->setVisible (true);
            messageManager->runDispatchLoopUntil (c.windowOpenMs);
        }
        if (c.loopMs > 0)
            messageManager->runDispatchLoopUntil (c.loopMs);

        std::atomic<bool> dropped { false };
        juce::MessageManager::callAsync (
            [&]
            {
                plugin.reset();
                dropped = true;
            });
        const auto start = juce::Time::getMillisecondCounter();
        while (! dropped && juce::Time::getMillisecondCounter() - start < 10000)
            messageManager->runDispatchLoopUntil (5);
        ASSERT_TRUE (dropped) << "the host's message never ran";
        messageManager->runDispatchLoopUntil (20);
    }
}

// A web view process is readied ahead for the first window once a host has prepared the
// plug-in: one per host process, however many instances, none for a scan's instance (never
// prepared), taken by the first window, none beside the window while it is open, the next
// readied once it has closed, and every one gone with the last instance.
TEST_F (Vst3Host, ReadiesOneWebViewProcessAheadForAPreparedPlugInThatTheFirstWindowTakes)
{
    struct Case
    {
        const char* name;
        int instances;
        bool prepared;
        bool openWindow;
    };
    const Case cases[] = {
        { "a scan's instance: made, never prepared", 1, false, false },
        { "prepared, dropped without a window", 1, true, false },
        { "two instances prepared", 2, true, false },
        { "two instances, the second opens its window", 2, true, true },
    };
    const juce::String started ("[WEBVIEW] ahead: web view process "), took ("the window took web view process ");
    const auto tarvelo = pluginLog().getParentDirectory();
    tarvelo.getChildFile ("Library/Dust_95_2_0").createDirectory();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::cout << c.name << std::endl;
        ASSERT_TRUE (webViewProcesses().empty());
        const auto offset = pluginLog().getSize();

        std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
        for (int i = 0; i < c.instances; ++i)
        {
            plugins.push_back (load());
            ASSERT_NE (plugins.back(), nullptr);
        }
        if (! c.prepared)
        {
            // The thread starts in prepareToPlay, on the caller's thread: without it there is none.
            EXPECT_FALSE (hasThreadNamed ("WebViewAhead"));
            EXPECT_TRUE (webViewProcesses().empty());
            plugins.clear();
            continue;
        }
        for (auto& plugin : plugins)
            plugin->prepareToPlay (48000.0, 512);
        EXPECT_TRUE (hasThreadNamed ("WebViewAhead"));

        const auto startedPid = [&]
        {
            for (const auto pid : pidsLogged (offset, started))
                if (pid > 0)
                    return pid;
            return 0;
        };
        ASSERT_TRUE (loopUntil ([&] { return startedPid() > 0; }, 60000))
            << "no web view process readied within 60 s; log: " << logSince (offset).joinIntoString ("\n");
        const auto ready = startedPid();
        EXPECT_EQ (webViewProcesses(), std::set<int> { ready });
        // Its web view comes up on its own: WebKit's web process runs below it.
        EXPECT_TRUE (loopUntil (
            [&]
            {
                for (const auto pid : descendantsOf (ready))
                    if (juce::File ("/proc/" + juce::String (pid) + "/cmdline")
                            .loadFileAsString()
                            .contains ("WebKitWebProcess"))
                        return true;
                return false;
            },
            60000))
            << "no WebKit web process below " << ready;
        auto below = descendantsOf (ready);

        if (c.openWindow)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (plugins.back()->createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
            editor->addToDesktop (0);
            editor->setVisible (true);
            ASSERT_TRUE (loopUntil (
                [&]
                {
                    for (const auto& line : logSince (offset))
                        if (line.contains ("PAGE_TIMINGS navigationStart="))
                            return true;
                    return false;
                },
                60000))
                << "the window showed no list within a minute";
            EXPECT_EQ (pidsLogged (offset, took), std::vector<int> { ready });
            EXPECT_TRUE (isRunning (ready));
            // No process of the window's own, and none readied beside it while it is open.
            EXPECT_EQ (webViewProcesses(), std::set<int> { ready });
            for (const auto process : descendantsOf (ready))
                below.insert (process);
            editor.reset();

            // Closed, the next one is readied for the next window.
            const auto next = [&]
            {
                for (const auto pid : pidsLogged (offset, started))
                    if (pid > 0 && pid != ready)
                        return pid;
                return 0;
            };
            EXPECT_TRUE (loopUntil ([&] { return next() > 0; }, 60000)) << "none readied after the window closed";
            EXPECT_TRUE (loopUntil ([&] { return webViewProcesses() == std::set<int> { next() }; }, 10000))
                << "web view processes after the window closed: " << webViewProcesses().size();
        }

        for (const auto pid : webViewProcesses())
            below.insert (pid);
        plugins.clear();
        // JUCE's host may free the plug-in's processor a little after the instance.
        const auto left = [&]
        {
            juce::StringArray what;
            if (hasThreadNamed ("WebViewAhead"))
                what.add ("the thread");
            for (const auto pid : below)
                if (isRunning (pid))
                    what.add (juce::String (pid) + " "
                              + juce::File ("/proc/" + juce::String (pid) + "/comm").loadFileAsString().trim());
            for (const auto pid : webViewProcesses())
                what.add ("web view process " + juce::String (pid));
            return what.joinIntoString (", ");
        };
        EXPECT_TRUE (loopUntil ([&] { return left().isEmpty(); }, 10000))
            << "left 10 s after the last instance went: " << left();
    }
}

// The built plug-in analyses the library's real OGG renders in the background, keeps the
// analysis beside the library's index, and a plug-in loaded again reads it instead of
// analysing anew.
TEST_F (Vst3Host, AnalysesTheLibraryInTheBackgroundAndReadsTheAnalysisWhenLoadedAgain)
{
    const auto tarvelo = juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("Tarvelo");
    const auto library = tarvelo.getChildFile ("Library");
    library.deleteRecursively();
    ASSERT_TRUE (juce::File (VOKEL_WINDOW_TEST_LIBRARY).copyDirectoryTo (library));
    const auto cache =
        juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".cache/VokelPluginBeta");
    for (const auto& old : cache.findChildFiles (juce::File::findFiles, false, "analysis-*.bin"))
        old.deleteFile();
    const auto log = tarvelo.getChildFile ("diagnostics.log");
    const auto logSize = log.getSize();
    const auto newLines = [&]
    {
        juce::FileInputStream in (log);
        in.setPosition (logSize);
        return juce::StringArray::fromLines (in.readEntireStreamAsString());
    };
    // Polls the log (a minute at most) for a line holding text; the line, or empty.
    const auto waitForLine = [&] (const juce::String& text)
    {
        const auto start = juce::Time::getMillisecondCounter();
        while (juce::Time::getMillisecondCounter() - start < 60000)
        {
            for (const auto& line : newLines())
                if (line.contains (text))
                    return line;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        }
        return juce::String();
    };

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    const auto analysed = waitForLine ("[ANALYSIS] library analysed: ");
    ASSERT_TRUE (analysed.isNotEmpty()) << newLines().joinIntoString ("\n");
    const auto counts = analysed.fromFirstOccurrenceOf ("library analysed: ", false, false); // "<n> of <n> clips"
    const auto clips = counts.upToFirstOccurrenceOf (" of", false, false).getIntValue();
    EXPECT_GT (clips, 0) << analysed;
    EXPECT_TRUE (counts.startsWith (juce::String (clips) + " of " + juce::String (clips) + " clips")) << analysed;
    plugin.reset();

    const auto start = juce::Time::getMillisecondCounter();
    while (cache.findChildFiles (juce::File::findFiles, false, "analysis-*.bin").isEmpty()
           && juce::Time::getMillisecondCounter() - start < 30000)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    ASSERT_EQ (cache.findChildFiles (juce::File::findFiles, false, "analysis-*.bin").size(), 1);

    plugin = load();
    ASSERT_NE (plugin, nullptr);
    EXPECT_TRUE (waitForLine ("[ANALYSIS] store read: " + juce::String (clips) + " renders").isNotEmpty())
        << newLines().joinIntoString ("\n");
    EXPECT_TRUE (waitForLine ("[ANALYSIS] clips of the library: " + juce::String (clips) + ", " + juce::String (clips)
                              + " analysed already")
                     .isNotEmpty())
        << newLines().joinIntoString ("\n");
    plugin.reset();
    library.deleteRecursively();
}
