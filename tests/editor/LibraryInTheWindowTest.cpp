// The library kept current in the open window: the real processor and editor in this process,
// the built page in the real web view (WebKitGTK under Xvfb), and a library folder changed
// while the window shows it, with no Refresh.
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace tarvelo;
using tarvelo::test::TempFolder;

namespace
{
constexpr int kPatienceMs = 60000;

juce::File interfaceFolder()
{
    // Where the editor looks for its page: ".../Contents/Resources/ui" beside ".../Contents/MacOS".
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory()
        .getParentDirectory()
        .getChildFile ("Resources/ui");
}

const juce::File builtPage { juce::String (VOKEL_UI_DIST) };

class LibraryInTheWindow : public ::testing::Test
{
protected:
    TempFolder library;
    std::unique_ptr<TarveloProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::int64 logStart = 0;

    static void SetUpTestSuite()
    {
        // The page the plug-in ships, in place of the handler test page for this suite.
        if (builtPage.getChildFile ("index.html").existsAsFile())
        {
            interfaceFolder().deleteRecursively();
            builtPage.copyDirectoryTo (interfaceFolder());
        }
    }

    // The next suite of this program writes its own page again.
    static void TearDownTestSuite() { interfaceFolder().deleteRecursively(); }

    void SetUp() override
    {
        if (! builtPage.getChildFile ("index.html").existsAsFile())
            GTEST_SKIP() << "no built page in " << builtPage.getFullPathName() << " (configure with VOKEL_BUILD_UI=ON)";

        // A user who has finished the tour.
        juce::File ("~/.config/VokelPluginBeta/settings.json").create();
        juce::File ("~/.config/VokelPluginBeta/settings.json").replaceWithText ("{ \"onboardingCompleted\": true }");

        library.makeFolder ("Amber_Am_120_1_0/Amber_Am_120_1_0_alc/Keys_Chords_Am_120")
            .getChildFile ("Keys_Chords_Am_120.alc")
            .create();
        logStart = test::logFileSize();
        processor = std::make_unique<TarveloProcessor>();
        juce::MemoryBlock state;
        processor->getStateInformation (state);
        auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        xml->setAttribute ("libraryPath", library.get().getFullPathName());
        juce::AudioProcessor::copyXmlToBinary (*xml, state);
        processor->setStateInformation (state.getData(), (int) state.getSize());
        processor->prepareToPlay (44100.0, 512);

        editor.reset (processor->createEditor());
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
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
                                         if (auto* value = r.getResult())
                                             result = *value;
                                         done = true;
                                     });
        test::pumpMessagesUntil ([&] { return done; }, kPatienceMs);
        return result;
    }

    /** Whether the list on screen has a row of that name. */
    bool listShows (const juce::String& name)
    {
        return eval ("[...document.querySelectorAll('.name')].some((e) => e.textContent === "
                     + juce::JSON::toString (juce::var (name)) + ")")
               == juce::var (true);
    }

    /** Runs the message loop until the list shows the name (or no longer does); prints and
        returns the seconds that took, or -1. */
    double secondsUntilListShows (const juce::String& name, bool shown)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const bool seen = test::pumpMessagesUntil ([&] { return listShows (name) == shown; }, kPatienceMs);
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        std::cout << "  \"" << name << "\" " << (shown ? "shown" : "gone") << ": "
                  << (seen ? "after " + juce::String (seconds, 3) + " s" : juce::String ("not seen")) << "\n";
        return seen ? seconds : -1.0;
    }
};
} // namespace

// A pack unpacked into the library appears in the open window, and goes when it is deleted,
// without a Refresh.
TEST_F (LibraryInTheWindow, APackUnpackedOrDeletedShowsWithoutARefresh)
{
    ASSERT_GE (secondsUntilListShows ("Amber", true), 0.0) << "the page did not show the library";
    // The window's opening is over (its check of the folder, the page's whole library): what
    // follows can only come from the change.
    ASSERT_TRUE (test::pumpMessagesUntil (
        [&] { return test::logMessagesSince (logStart).joinIntoString ("\n").contains ("PAGE_TIMINGS"); },
        kPatienceMs));
    test::pumpMessagesUntil ([] { return false; }, 500);

    // Unpacked as an archive tool does: the pack's folders, then its files, one by one.
    const auto pack = library.get().getChildFile ("Harbour_G_95_1_0");
    pack.getChildFile ("Harbour_G_95_1_0_alc/Pad_Wash_G_95").createDirectory();
    pack.getChildFile ("Harbour_G_95_1_0_alc/Pad_Wash_G_95/Pad_Wash_G_95.alc").create();
    pack.getChildFile ("_Author_Someone.txt").create();
    EXPECT_GE (secondsUntilListShows ("Harbour", true), 0.0);

    ASSERT_TRUE (pack.deleteRecursively());
    EXPECT_GE (secondsUntilListShows ("Harbour", false), 0.0);
    EXPECT_TRUE (listShows ("Amber"));
}
