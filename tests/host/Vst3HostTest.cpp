// Loads the built VST3 bundle through JUCE's VST3 hosting code, as a DAW
// would, and checks what a host can observe.
#include <gtest/gtest.h>

#include <iostream>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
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
    };
    // Before 100 ms: JUCE's own parameter timer falls due then, in every JUCE plug-in.
    const Case cases[] = { { -1, 0 },  { -1, 0 },  { -1, 1 }, { -1, 2 },  { -1, 5 },    { -1, 10 },
                           { -1, 30 }, { -1, 60 }, { 0, 20 }, { 50, 20 }, { 1500, 20 }, { -1, 0 } };

    auto* messageManager = juce::MessageManager::getInstance();
    for (const auto& c : cases)
    {
        const auto name =
            "window " + std::to_string (c.windowOpenMs) + " ms, loop " + std::to_string (c.loopMs) + " ms";
        SCOPED_TRACE (name);
        std::cout << name << std::endl; // a crash names its case
        auto plugin = load();
        ASSERT_NE (plugin, nullptr);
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
