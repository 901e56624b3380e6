/*
 * Drives a TarveloProcessor the way a host would and checks the sound, the notices, the saved
 * state and the log lines that come back. The fixture prepares one processor with a scripted play
 * head; a test sets the head's tempo or position, runs a block, then reads the buffer or the
 * processor's getters. State tests save a block, often edit its XML, and restore it into the same
 * or a fresh instance. Log checks usually note the log's size first and read only what was written
 * after it. WiredProcessor adds a rendered sine, so that tests can hear the preview follow tempo,
 * volume and position.
 */
#include "plugin/PluginProcessor.h"
#include "core/DiagnosticLog.h"
#include "preview/PreviewTestSupport.h"
#include "support/AllocationTrap.h"
#include "support/ScriptedPlayHead.h"
#include "support/TestSupport.h"

#include <BenchmarkLibrary.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cmath>
#include <limits>
#include <unistd.h>

using tarvelo::test::ScriptedPlayHead;

namespace
{
// At this rate a block of 512 frames lasts about 10.7 ms. The block counts further down rely on
// that: 10 blocks are about 107 ms and 20 are about 213 ms, long enough to outlast the fades and
// ramps they wait for.
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

struct ProcessorFixture : ::testing::Test
{
    TarveloProcessor processor;
    ScriptedPlayHead playHead;
    juce::AudioBuffer<float> buffer { 2, kBlock };
    juce::MidiBuffer midi;

    ProcessorFixture()
    {
        // The processor only borrows this pointer, so the fixture owns the play head and a test
        // can change its fields between blocks, or take it away with setPlayHead (nullptr).
        processor.setPlayHead (&playHead);
        processor.prepareToPlay (kRate, kBlock);
    }

    // The generator is built anew with the same seed on each call, so every block gets identical
    // noise. nextFloat gives 0 up to but not including 1, which the scaling maps to -1 up to but
    // not including 1.
    void fillWithNoise()
    {
        juce::Random random (1);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
    }

    void runBlock()
    {
        // processBlock writes its output over the input, so the noise has to be put back before
        // each block.
        fillWithNoise();
        processor.processBlock (buffer, midi);
        // The head moves only after the block, because the processor must see the position of the
        // block's first frame while it renders.
        playHead.advance (kBlock, kRate);
    }

    // Reads the parameter's raw atomic value, which is in the parameter's own units and not
    // normalised.
    float volume() const { return processor.parameters.getRawParameterValue ("volume")->load(); }
};
} // namespace

TEST_F (ProcessorFixture, PresentsItsIdentityBusesAndVolumeParameter)
{
    EXPECT_EQ (processor.getName(), "Vokel Plugin Beta");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");

    // These two are assertions because the lines below dereference bus 0 of each direction.
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (processor.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

    // The cast gives access to the range and the version hint, which the base parameter type does
    // not expose in this form.
    auto* volumeParam = dynamic_cast<juce::AudioParameterFloat*> (processor.parameters.getParameter ("volume"));
    ASSERT_NE (volumeParam, nullptr);
    // The argument is the greatest length the caller accepts for the name, not an index.
    EXPECT_EQ (volumeParam->getName (32), "Volume");
    EXPECT_EQ (volumeParam->getVersionHint(), 1);
    EXPECT_EQ (volumeParam->range.start, 0.0f);
    EXPECT_EQ (volumeParam->range.end, 1.0f);
    EXPECT_EQ (volumeParam->range.interval, 0.01f);
    EXPECT_EQ (volumeParam->range.skew, 1.0f);
    EXPECT_EQ (volumeParam->get(), 1.0f);
    // A second parameter would fail here, even if it left the volume untouched.
    EXPECT_EQ (processor.getParameters().size(), 1);
    EXPECT_EQ (processor.sessionId.length(), 32);
}

TEST_F (ProcessorFixture, DiscardsItsInput)
{
    playHead.bpm = 120.0;
    runBlock();
    // No preview has been started, so the noise is the only thing that could be heard. The
    // comparison is with exactly zero: even a faint leak of the input fails.
    EXPECT_EQ (buffer.getMagnitude (0, kBlock), 0.0f);
}

TEST_F (ProcessorFixture, RoundsTheHostTempoHalvesAwayFromZero)
{
    struct Case
    {
        double bpm;
        int rounded;
    };
    // The two halves tell this rounding from rounding to even, which would give 132 for 132.5 and
    // 144 for 144.5. The cases on either side, such as 132.4 and 132.6, show that ordinary
    // rounding still holds.
    for (const auto& c : { Case { 128.0, 128 }, Case { 132.6, 133 }, Case { 132.4, 132 }, Case { 144.5, 145 }, Case { 132.5, 133 }, Case { 119.6, 120 }, Case { 120.4, 120 } })
    {
        playHead.bpm = c.bpm;
        runBlock();
        EXPECT_EQ (processor.getRoundedHostBpm(), c.rounded) << c.bpm;
        // The unrounded tempo stays available unchanged beside the rounded one.
        EXPECT_EQ (processor.getHostBpm(), c.bpm);
    }
}

TEST_F (ProcessorFixture, KeepsTheLastTempoWhenTheHostGivesNone)
{
    processor.setPlayHead (nullptr);
    runBlock();
    // With no play head there has never been a tempo, so this is the value the processor starts
    // with.
    EXPECT_EQ (processor.getHostBpm(), 120.0);
    EXPECT_EQ (processor.getRoundedHostBpm(), 120);

    processor.setPlayHead (&playHead);
    // 128 differs from the starting 120, so the checks at the end can tell a tempo that was kept
    // from one that was reset to the default.
    playHead.bpm = 128.0;
    runBlock();
    playHead.bpm.reset(); // positions without a tempo
    runBlock();
    playHead.hasPosition = false; // no position at all
    runBlock();
    EXPECT_EQ (processor.getHostBpm(), 128.0);
    EXPECT_EQ (processor.getRoundedHostBpm(), 128);
}

TEST_F (ProcessorFixture, SavesAndRestoresTheVolume)
{
    // setValueNotifyingHost takes a normalised value. The range is 0 to 1 without skew, so 0.25
    // normalised is also 0.25 in the parameter's own units and in the saved XML.
    processor.parameters.getParameter ("volume")->setValueNotifyingHost (0.25f);
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("TarveloState"));
    auto* param = xml->getChildByName ("PARAM");
    ASSERT_NE (param, nullptr);
    EXPECT_EQ (param->getStringAttribute ("id"), "volume");
    EXPECT_FLOAT_EQ ((float) param->getDoubleAttribute ("value"), 0.25f);

    // A fresh instance starts at volume 1, so 0.25 can only have come from the restored state.
    TarveloProcessor other;
    other.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_FLOAT_EQ (other.parameters.getRawParameterValue ("volume")->load(), 0.25f);
}

TEST (Processor, HasAnInputInAHostButNoneInTheStandalone)
{
    struct Case
    {
        juce::AudioProcessor::WrapperType wrapper;
        int inputs, outputs;
    };
    // The wrapper type is a static shared by the whole test program. It is kept here and put back
    // after the loop, or later tests would build their processors as the standalone.
    const auto previous = juce::PluginHostType::jucePlugInClientCurrentWrapperType;
    for (const auto& c : { Case { juce::AudioProcessor::wrapperType_VST3, 2, 2 },
                           Case { juce::AudioProcessor::wrapperType_Standalone, 0, 2 } })
    {
        // The type has to be in place before the constructor runs, since the channel counts are
        // read straight after construction with no call between them.
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = c.wrapper;
        TarveloProcessor processor;
        EXPECT_EQ (processor.getTotalNumInputChannels(), c.inputs) << c.wrapper;
        EXPECT_EQ (processor.getTotalNumOutputChannels(), c.outputs) << c.wrapper;
    }
    // The checks in the loop are expectations, which do not return from the test on failure, so
    // this line is still reached when a case fails.
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = previous;
}

TEST_F (ProcessorFixture, KeepsTheWindowHeightInItsStateWithinTheWindowsLimits)
{
    struct Case
    {
        int set, kept;
    };
    // Heights are held between 400 and 1200: 913 passes through, 100 comes back as 400 and 5000 as
    // 1200. The test looks only at the far end of a save and a restore, so it does not say at
    // which step the limit is applied.
    for (const auto& c : { Case { 913, 913 }, Case { 100, 400 }, Case { 5000, 1200 } })
    {
        processor.setEditorHeight (c.set);
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);

        TarveloProcessor other;
        // Checked before the restore, so that a kept height is known to come from the state and
        // not from the default.
        EXPECT_EQ (other.getEditorHeight(), 700);
        other.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (other.getEditorHeight(), c.kept) << c.set;
    }

    // A state saved before the height was kept leaves the default.
    auto state = processor.parameters.copyState();
    juce::MemoryBlock older;
    // The tree holds only the parameters, without the height that getStateInformation adds, which
    // makes it stand for the older format.
    juce::AudioProcessor::copyXmlToBinary (*state.createXml(), older);
    TarveloProcessor other;
    other.setStateInformation (older.getData(), (int) older.getSize());
    EXPECT_EQ (other.getEditorHeight(), 700);
}

TEST_F (ProcessorFixture, IgnoresStateThatIsNotItsXml)
{
    // Half volume differs from the default of 1, so a failed restore that reset the parameters
    // would show up as well as one that read nonsense.
    processor.parameters.getParameter ("volume")->setValueNotifyingHost (0.5f);
    const char garbage[] = "not a state blob at all";
    processor.setStateInformation (garbage, sizeof (garbage));
    EXPECT_FLOAT_EQ (volume(), 0.5f);
    processor.setStateInformation (nullptr, 0);
    EXPECT_FLOAT_EQ (volume(), 0.5f);

    // JUCE's binary wrapping (magic number, length) around text that is not XML.
    juce::MemoryOutputStream notXml;
    const juce::String text ("<<< not xml");
    notXml.writeInt (0x21324356);
    // The length counts the closing zero byte: the text is 11 bytes, so 12 is written. With the
    // magic number and the length both valid, the wrapping is accepted and it is the XML parsing
    // that has to fail.
    notXml.writeInt ((int) text.getNumBytesAsUTF8() + 1);
    notXml << text;
    // Streaming a juce::String writes its characters without a terminator, so it is added by hand
    // to match the length above.
    notXml.writeByte (0);
    processor.setStateInformation (notXml.getData(), (int) notXml.getDataSize());

    EXPECT_FLOAT_EQ (volume(), 0.5f);
}

TEST (Processor, LogsItsSessionIdOnCreation)
{
    // The size is taken before the processor exists, because the line looked for is written while
    // it is being constructed.
    const auto offset = tarvelo::test::logFileSize();
    TarveloProcessor processor;
    const auto messages = tarvelo::test::logMessagesSince (offset);
    EXPECT_TRUE (messages.contains ("INIT sessionId=" + processor.sessionId));
}

TEST (Processor, InstancesShareOneSessionHeader)
{
    TarveloProcessor first, second;
    tarvelo::test::logFileSize();
    // The whole file is searched instead of the part after an offset, so a header written for an
    // instance of an earlier test counts towards the one that is allowed.
    const auto lines = juce::StringArray::fromLines (tarvelo::DiagnosticLog::getInstance().getLogFile().loadFileAsString());
    int headers = 0;
    for (auto& line : lines)
        headers += line.startsWith ("=== Session started ") ? 1 : 0;
    EXPECT_EQ (headers, 1);
}

// Closing one instance's window must not stop the flush that another instance's lines need.
TEST (Processor, TheLogIsFlushedWhileAnyInstanceLivesWhateverItsWindowsDo)
{
    auto& log = tarvelo::DiagnosticLog::getInstance();
    // Held by pointer so that it can be destroyed at a chosen moment, after the second instance
    // has gone.
    auto first = std::make_unique<TarveloProcessor>();
    {
        TarveloProcessor second;
        std::unique_ptr<juce::AudioProcessorEditor> window (second.createEditor());
        // The window is closed while both instances still live, which separates the effect of
        // closing an editor from that of destroying a processor.
        window.reset();
        EXPECT_TRUE (log.isFlushing()) << "a window closed";
    }
    EXPECT_TRUE (log.isFlushing()) << "an instance went, one is left";
    first.reset();
    // This holds only if no other TarveloProcessor is alive anywhere in the test program, since
    // the log is one shared object.
    EXPECT_FALSE (log.isFlushing()) << "no instance is left";
}

TEST (Processor, InstancesOnOneLibraryFolderScanItOnceAndShareItsText)
{
    tarvelo::test::TempFolder temp;
    const auto folder = (temp / "Library").getFullPathName();
    tarvelo::bench::BenchmarkLibrary library;
    library.numPacks = 300;
    ASSERT_GT (library.writeTo (folder.toStdString()), 0u);

    // Two instances of a project, each restored with the folder as its library.
    const auto offset = tarvelo::test::logFileSize();
    TarveloProcessor first, second;
    for (auto* processor : { &first, &second })
    {
        juce::MemoryBlock state;
        processor->getStateInformation (state);
        auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        // The state is unpacked, given the folder and packed again, which is how a host would hand
        // back a project saved with that library.
        xml->setAttribute ("libraryPath", folder);
        juce::AudioProcessor::copyXmlToBinary (*xml, state);
        processor->setStateInformation (state.getData(), (int) state.getSize());
    }

    const auto& json = first.contentProvider->getLibraryJson();
    // The addresses are compared, not the contents: two equal copies of the text would fail. Both
    // instances have to refer to the same string in memory.
    EXPECT_EQ (&second.contentProvider->getLibraryJson(), &json);
    EXPECT_NE (json.find (tarvelo::bench::BenchmarkLibrary::packId (299)), std::string::npos);
    const auto messages = tarvelo::test::logMessagesSince (offset);
    // Counts lines that match as a whole. Both instances asked for the library, so a count of 2
    // would mean that each had scanned for itself.
    EXPECT_EQ (std::count (messages.begin(), messages.end(), "SCAN_START rootPath=" + folder), 1)
        << messages.joinIntoString ("\n");
}

TEST_F (ProcessorFixture, AudioCallbackAllocatesNothing)
{
    if (! tarvelo::test::ScopedAllocationTrap::isAvailable())
        GTEST_SKIP() << "allocation trap unavailable under a sanitizer";

    playHead.bpm = 120.0;
    playHead.playing = true;
    playHead.ppq = 0.0;
    playHead.timeInSamples = 0;
    // Whatever the first block has to set up happens here, outside the trap.
    runBlock(); // warm-up

    for (double bpm : { 120.0, 128.0, 133.0, 145.0, 90.0 })
    {
        playHead.bpm = bpm;
        // The noise is written before the trap exists, and processBlock is called directly instead
        // of through runBlock, so only the callback's own allocations can be counted.
        fillWithNoise();
        tarvelo::test::ScopedAllocationTrap trap;
        processor.processBlock (buffer, midi);
        EXPECT_EQ (trap.count(), 0u) << bpm;
    }
}

// ---- The processor's members: preview, tempo notices, library path, system information

namespace
{
struct WiredProcessor : ProcessorFixture
{
    tarvelo::test::TempFolder dir;

    // A 120 BPM sine loop of 16 seconds at the host's rate.
    std::map<int, std::string> sineRenders()
    {
        // 16 seconds at 120 BPM are 32 beats, or 768000 frames at 48 kHz. 440 Hz makes 7040 whole
        // cycles in that time, so the tone runs on smoothly where the loop wraps.
        const auto file = tarvelo::test::writeOgg (dir / "sine_120.ogg",
                                                   tarvelo::test::makeSine (2, (int) (16 * kRate), kRate, 440.0, 0.5f),
                                                   kRate);
        // The map's key is the tempo of the render, by which the player chooses among the files.
        return { { 120, file.getFullPathName().toStdString() } };
    }

    // Leaves the preview playing with one block rendered at its own tempo, so a later change of
    // tempo is measured from 120. Transport fields that matter from the first block, such as
    // playing and ppq, have to be set before the call. An assertion that fails in here returns
    // from this helper only; the calling test goes on.
    void startPreview()
    {
        ASSERT_TRUE (tarvelo::test::requestPlayAndWait (processor.previewController, sineRenders()));
        playHead.bpm = 120.0;
        runBlock();
        ASSERT_TRUE (processor.previewController.isPlaying());
    }

    // Renders a further block, so each call moves the preview and the host's position on. The peak
    // is taken over both channels.
    float blockPeak()
    {
        runBlock();
        return buffer.getMagnitude (0, kBlock);
    }
};
} // namespace

TEST_F (WiredProcessor, RaisesOneMismatchNoticeForAFirstBlockAt128)
{
    playHead.bpm = 128.0;
    runBlock();
    // The second block has the same tempo and must add no second notice.
    runBlock();

    int bpm = 0;
    EXPECT_TRUE (processor.previewController.consumeBpmMismatch());
    // Reading a notice clears it, so a second read shows that only one had been raised.
    EXPECT_FALSE (processor.previewController.consumeBpmMismatch());
    EXPECT_FALSE (processor.previewController.consumeBpmChanged (bpm));
}

TEST_F (WiredProcessor, RaisesTempoNoticesOnlyWhenTheRoundedTempoChanges)
{
    struct Case
    {
        double bpm;
        int changedTo; // 0: mismatch, -1: nothing
    };
    // Each case starts from 120.
    for (const auto& c : { Case { 132.6, 133 }, Case { 132.4, 0 }, Case { 144.5, 145 }, Case { 119.6, -1 }, Case { 120.4, -1 } })
    {
        // Going back to 120 from the previous case can raise notices of its own, so both kinds are
        // read and dropped before the case begins.
        playHead.bpm = 120.0;
        runBlock();
        int bpm = 0;
        (void) processor.previewController.consumeBpmChanged (bpm);
        (void) processor.previewController.consumeBpmMismatch();

        playHead.bpm = c.bpm;
        runBlock();
        // Set to 0 so that the next check can see whether the call wrote to it: bpm has to stay 0
        // unless a change was reported.
        bpm = 0;
        EXPECT_EQ (processor.previewController.consumeBpmChanged (bpm), c.changedTo > 0) << c.bpm;
        // The maximum turns both 0 and -1 into the expected 0 for cases without a change.
        EXPECT_EQ (bpm, std::max (c.changedTo, 0)) << c.bpm;
        EXPECT_EQ (processor.previewController.consumeBpmMismatch(), c.changedTo == 0) << c.bpm;
    }
}

// A tempo that is no number, or too large to round to an int, is no tempo:
// rounding it would be undefined behaviour, and it would stop the preview.
TEST_F (WiredProcessor, TreatsATempoThatIsNoNumberOrAbsurdAsNoTempo)
{
    startPreview();
    // The largest int is 2147483647, so 3.0e9 is a finite and almost ordinary number that still
    // does not fit, while the others are far outside or no number at all.
    for (const double absurd : { std::nan (""),
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(),
                                 1.0e300,
                                 -1.0e300,
                                 3.0e9 })
    {
        playHead.bpm = absurd;
        runBlock();
        // 120 is the tempo startPreview left behind. It has to survive all of the values in turn,
        // without a notice and with the preview still running.
        EXPECT_EQ (processor.getHostBpm(), 120.0) << absurd;
        EXPECT_EQ (processor.getRoundedHostBpm(), 120) << absurd;
        int bpm = 0;
        EXPECT_FALSE (processor.previewController.consumeBpmChanged (bpm)) << absurd;
        EXPECT_FALSE (processor.previewController.consumeBpmMismatch()) << absurd;
        EXPECT_TRUE (processor.previewController.isPlaying()) << absurd;
    }
}

TEST_F (WiredProcessor, WithoutKeepingTheKeyATempoChangeStopsThePreviewFromTheBlockAfter)
{
    // Set before the preview starts, so that it is already in force when the tempo moves.
    processor.previewController.setKeepKey (false);
    startPreview();
    EXPECT_GT (blockPeak(), 0.1f);

    playHead.bpm = 133.0;
    const auto changeBlockPeak = blockPeak();
    EXPECT_GT (changeBlockPeak, 0.1f); // the change is acted on after rendering
    int bpm = 0;
    EXPECT_TRUE (processor.previewController.consumeBpmChanged (bpm));
    EXPECT_EQ (bpm, 133);

    // The 50 ms stop fade, then silence and one end-of-playback notice.
    for (int i = 0; i < 10; ++i)
        runBlock();
    // The fade of 50 ms is 2400 frames, a little under 5 blocks. The 10 blocks before this one are
    // 5120 frames, so this block lies wholly behind the fade and has to be exactly silent.
    EXPECT_EQ (blockPeak(), 0.0f);
    EXPECT_FALSE (processor.previewController.isPlaying());
    EXPECT_TRUE (processor.previewController.consumeStopNotification());
}

TEST_F (WiredProcessor, RestoredVolumeReachesThePlayer)
{
    startPreview();
    // Lets the start of the preview settle before its full level is measured.
    for (int i = 0; i < 20; ++i)
        runBlock();
    const auto fullPeak = blockPeak();

    juce::MemoryBlock state;
    processor.parameters.getParameter ("volume")->setValueNotifyingHost (0.25f);
    processor.getStateInformation (state);
    // The volume is turned up again after saving, so the drop measured below can only come from
    // restoring the state.
    processor.parameters.getParameter ("volume")->setValueNotifyingHost (1.0f);
    processor.setStateInformation (state.getData(), (int) state.getSize());

    for (int i = 0; i < 20; ++i)
        runBlock(); // past the 10 ms ramp
    // A block holds more than four cycles of the 440 Hz tone, so each peak is close to the true
    // one wherever the block falls in the cycle, and the ratio of the two is the ratio of the
    // volumes.
    EXPECT_NEAR (blockPeak() / fullPeak, 0.25f, 0.02f);
}

TEST_F (WiredProcessor, SavesTheLibraryPathAndReplacesTheProviderOnlyForAnotherFolder)
{
    const auto root = processor.contentProvider->getRootPath();
    EXPECT_EQ (root, (juce::File::getSpecialLocation (juce::File::userMusicDirectory).getFullPathName() + "/Tarvelo/Library").toStdString());

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("libraryPath").toStdString(), root);

    // The same folder keeps the scanned library: no second scan.
    (void) processor.contentProvider->getLibraryJson();
    // The plain pointer is kept to compare identity later; a provider rebuilt for the same path
    // would have another address while the old one is alive.
    auto* provider = processor.contentProvider.get();
    const auto offset = tarvelo::test::logFileSize();
    processor.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (processor.contentProvider.get(), provider);
    (void) processor.contentProvider->getLibraryJson();
    // The library was read once before the offset was taken and once more after the restore. A
    // scan in between would mean that the scanned library had been thrown away.
    EXPECT_FALSE (tarvelo::test::logMessagesSince (offset).joinIntoString ("\n").contains ("SCAN_START"));

    // Another instance's folder replaces the provider, without an INIT line.
    TarveloProcessor other;
    // The offset is taken after the other instance is built, so that lines from its construction
    // are not mistaken for lines from the restore.
    const auto afterOther = tarvelo::test::logFileSize();
    juce::MemoryBlock otherState;
    auto otherTree = other.parameters.copyState();
    other.getStateInformation (otherState);
    auto otherXml = juce::AudioProcessor::getXmlFromBinary (otherState.getData(), (int) otherState.getSize());
    otherXml->setAttribute ("libraryPath", dir.get().getFullPathName());
    juce::AudioProcessor::copyXmlToBinary (*otherXml, otherState);

    processor.setStateInformation (otherState.getData(), (int) otherState.getSize());
    EXPECT_EQ (processor.contentProvider->getRootPath(), dir.get().getFullPathName().toStdString());
    EXPECT_FALSE (tarvelo::test::logMessagesSince (afterOther).joinIntoString ("\n").contains ("INIT rootPath="));

    // An empty path keeps the current provider.
    otherXml->setAttribute ("libraryPath", "");
    juce::AudioProcessor::copyXmlToBinary (*otherXml, otherState);
    // The pointer is read again because the folder's restore above put a new provider in place of
    // the first.
    provider = processor.contentProvider.get();
    processor.setStateInformation (otherState.getData(), (int) otherState.getSize());
    EXPECT_EQ (processor.contentProvider.get(), provider);
}

// A project saved on another machine names that user's library folder. Where it does not
// exist here (or is not a folder, or is not absolute), this user's library is used and the
// log says so; a folder that exists is used as saved.
TEST_F (WiredProcessor, ASavedLibraryFolderThatDoesNotExistHereFallsBackToThisUsersLibrary)
{
    const auto own = TarveloProcessor::getDefaultLibraryRoot();
    const auto aFile = (dir / "not-a-folder.txt");
    ASSERT_TRUE (aFile.replaceWithText ("x"));
    struct Case
    {
        juce::String saved;
        std::string used;
        bool logged;
    };
    // The first three paths are a folder that is missing, a path that names a file and a relative
    // path. The last exists and is absolute, so it is used as saved and nothing is logged.
    const Case cases[] = {
        { "/home/someone-else/Music/Tarvelo/Library", own, true },
        { aFile.getFullPathName(), own, true },
        { "Music/Tarvelo/Library", own, true },
        { dir.get().getFullPathName(), dir.get().getFullPathName().toStdString(), false },
    };
    for (const auto& c : cases)
    {
        // Names the path in the message of a check that fails, since the cases share the same
        // lines.
        SCOPED_TRACE (c.saved);
        TarveloProcessor restored;
        juce::MemoryBlock state;
        restored.getStateInformation (state);
        auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        xml->setAttribute ("libraryPath", c.saved);
        juce::AudioProcessor::copyXmlToBinary (*xml, state);

        const auto offset = tarvelo::test::logFileSize();
        restored.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (restored.contentProvider->getRootPath(), c.used);
        const auto log = tarvelo::test::logMessagesSince (offset).joinIntoString ("\n");
        // Compared with the flag in both directions: the line has to be there for a fallback and
        // has to be missing when the saved folder is used.
        EXPECT_EQ (log.contains ("[LIBRARY] saved library folder " + c.saved + " does not exist, using "
                                 + juce::String (own)),
                   c.logged)
            << log;

        // What the project saves from now on is the folder in use.
        juce::MemoryBlock saved;
        // After a fallback the foreign path is not carried along; saving again writes this user's
        // own folder.
        restored.getStateInformation (saved);
        EXPECT_EQ (juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize())
                       ->getStringAttribute ("libraryPath")
                       .toStdString(),
                   c.used);
    }
}

TEST_F (WiredProcessor, DescribesTheSystem)
{
    const auto info = processor.getSystemInfoVar();
    auto* object = info.getDynamicObject();
    ASSERT_NE (object, nullptr);

    juce::StringArray keys;
    for (auto& p : object->getProperties())
        keys.add (p.name.toString());
    // A DynamicObject keeps its properties in the order they were set, so this pins the order of
    // the keys as well as their names.
    EXPECT_EQ (keys.joinIntoString (","), "abletonVersion,os,cpu,pluginVersion,sessionId,hostPid");
    EXPECT_EQ (info["abletonVersion"].toString(), "unknown"); // a test program lies in no ".app" bundle
    EXPECT_EQ (info["os"].toString(), juce::SystemStats::getOperatingSystemName());
    EXPECT_EQ (info["cpu"].toString(), "x86_64");
    // A literal, so this line has to move with any change of the version that the processor
    // reports.
    EXPECT_EQ (info["pluginVersion"].toString(), "0.3.37");
    EXPECT_EQ (info["sessionId"].toString(), processor.sessionId);
    // The process id has to be a number in the var, not its text.
    EXPECT_TRUE (info["hostPid"].isInt());
    EXPECT_EQ ((int) info["hostPid"], (int) getpid());
}

TEST_F (WiredProcessor, CompletingTheOnboardingWritesTheSettings)
{
    processor.setOnboardingCompleted (true);
    EXPECT_TRUE (processor.globalSettings->isOnboardingCompleted());
    // The shared settings above answer at once, but the file may be written later from the message
    // loop. Each poll therefore builds a new GlobalSettings and asks that one, until it agrees or
    // the limit runs out.
    EXPECT_TRUE (tarvelo::test::pumpMessagesUntil ([] { return tarvelo::GlobalSettings().isOnboardingCompleted(); }, 10000));
}

namespace
{
// Stores a full snapshot of the settings for each call, in the order the calls arrive, so a test
// can look at both the number of notices and their contents.
struct RecordingSettingsListener : tarvelo::GlobalSettings::Listener
{
    void globalSettingsChanged (const tarvelo::GlobalSettings& settings) override { heard.add (settings.toVar()); }
    juce::Array<juce::var> heard;
};
} // namespace

// Two instances in one host: a choice made in one window is the other's at once (its
// settings answer, its previews, its window), and both reach the file.
TEST (Processor, InstancesShareTheSettingsAndHearEachOthersChanges)
{
    TarveloProcessor first, second;
    // Both instances have to hold the same object. An assertion, because none of the checks below
    // mean anything otherwise.
    ASSERT_EQ (first.globalSettings, second.globalSettings);
    RecordingSettingsListener secondsWindow;
    second.globalSettings->addListener (&secondsWindow);

    struct Case
    {
        bool keepKey, onboarding;
    };
    for (const auto& c : { Case { false, true }, Case { true, true } })
    {
        first.setKeepKey (c.keepKey);
        first.setOnboardingCompleted (c.onboarding);
        const auto seen = second.globalSettings->toVar();
        EXPECT_EQ (seen["keepKey"], juce::var (c.keepKey));
        EXPECT_EQ (seen["onboardingCompleted"], juce::var (c.onboarding));
        EXPECT_EQ (second.previewController.keepsKey(), c.keepKey);
        EXPECT_EQ (first.previewController.keepsKey(), c.keepKey);
        // getLast is read next and needs at least one notice to have arrived.
        ASSERT_FALSE (secondsWindow.heard.isEmpty());
        // The last notice came from the onboarding setter, yet its snapshot also carries the key
        // choice, since each notice holds the settings as a whole.
        EXPECT_EQ (secondsWindow.heard.getLast()["keepKey"], juce::var (c.keepKey));
        EXPECT_TRUE (tarvelo::test::pumpMessagesUntil (
            [&]
            {
                const tarvelo::GlobalSettings reread;
                return reread.keepsKey() == c.keepKey && reread.isOnboardingCompleted() == c.onboarding;
            },
            10000))
            << "keepKey " << c.keepKey;
    }
    // Two passes with two setters each. The second pass sets the onboarding to true when it
    // already is, so the total includes a notice for a value that did not change.
    EXPECT_EQ (secondsWindow.heard.size(), 4);
    // The listener lives on this test's stack and is destroyed before the two instances, so it has
    // to be taken off the shared settings first.
    second.globalSettings->removeListener (&secondsWindow);
}

// The project's key belongs to the project: each instance keeps its own in its state. One
// without it (new, or restored from a state saved before the key was kept) has none, and its
// page gives it the user's last choice.
TEST (Processor, KeepsTheProjectKeyInItsState)
{
    // Together these two helpers make a round trip: stateOf saves an instance, and restored loads
    // the result into a new one.
    const auto stateOf = [] (TarveloProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    };
    const auto restored = [] (const juce::MemoryBlock& block)
    {
        auto p = std::make_unique<TarveloProcessor>();
        p->setStateInformation (block.getData(), (int) block.getSize());
        return p;
    };

    TarveloProcessor fresh;
    EXPECT_FALSE (fresh.getProjectKey().has_value());
    const auto freshState = stateOf (fresh);
    // The attribute has to be missing altogether. An empty one would be read back as the choice of
    // no key.
    EXPECT_FALSE (juce::AudioProcessor::getXmlFromBinary (freshState.getData(), (int) freshState.getSize())
                      ->hasAttribute ("projectKey"));
    EXPECT_FALSE (restored (freshState)->getProjectKey().has_value());

    // Two projects, two keys; "" is the user's choice of no key, not the lack of one.
    TarveloProcessor inAm, inFs, inNone;
    inAm.setProjectKey ("Am");
    inFs.setProjectKey ("Fs");
    inNone.setProjectKey ("");
    // The getter has three kinds of answer: no value, an empty string and a key. Comparing with an
    // optional keeps the first two apart, which a plain string could not do.
    EXPECT_EQ (restored (stateOf (inAm))->getProjectKey(), std::optional<juce::String> ("Am"));
    EXPECT_EQ (restored (stateOf (inFs))->getProjectKey(), std::optional<juce::String> ("Fs"));
    EXPECT_EQ (restored (stateOf (inNone))->getProjectKey(), std::optional<juce::String> (""));
    EXPECT_EQ (inAm.getProjectKey(), std::optional<juce::String> ("Am")) << "another instance's key moved this one";

    // A state saved before the key was kept still loads, whatever else it holds.
    inAm.parameters.getParameter ("volume")->setValueNotifyingHost (0.25f);
    juce::MemoryBlock older;
    // Only the parameter tree is packed, without the key. The volume set just before shows that
    // the rest of such a state is still read.
    juce::AudioProcessor::copyXmlToBinary (*inAm.parameters.copyState().createXml(), older);
    const auto old = restored (older);
    EXPECT_FALSE (old->getProjectKey().has_value());
    EXPECT_FLOAT_EQ (old->parameters.getRawParameterValue ("volume")->load(), 0.25f);
}

TEST_F (WiredProcessor, AudioCallbackAllocatesNothingWhilePlayingOrChangingTempo)
{
    if (! tarvelo::test::ScopedAllocationTrap::isAvailable())
        GTEST_SKIP() << "allocation trap unavailable under a sanitizer";

    startPreview();
    // Each tempo is given twice: the first block brings the change and the second is the one after
    // it, so both the handling of a change and what it sets in motion run under the trap.
    for (double bpm : { 120.0, 120.0, 128.0, 128.0, 133.0, 133.0 })
    {
        playHead.bpm = bpm;
        fillWithNoise();
        tarvelo::test::ScopedAllocationTrap trap;
        processor.processBlock (buffer, midi);
        EXPECT_EQ (trap.count(), 0u) << bpm;
    }
}

// The host's position jumps back (its loop range wraps) under a synced preview of a steady
// tone: the output follows it without a step larger than twice the tone's own, and the
// audio callback allocates nothing while it fades from the old place to the new one.
TEST_F (WiredProcessor, FollowsAJumpOfTheHostsPositionWithoutAClick)
{
    // The transport is set running from the loop's start before the preview begins, so that the
    // preview follows the host's position from its first block.
    playHead.playing = true;
    playHead.bpm = 120.0;
    playHead.ppq = 0.0;
    startPreview();
    std::vector<float> heard;
    std::size_t allocations = 0;
    const auto blocks = [&] (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            fillWithNoise();
            {
                // The trap covers the callback only. Appending to heard below allocates memory, so
                // the inner scope has to end before it.
                tarvelo::test::ScopedAllocationTrap trap;
                processor.processBlock (buffer, midi);
                allocations += trap.isAvailable() ? trap.count() : 0;
            }
            heard.insert (heard.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + kBlock);
            playHead.advance (kBlock, kRate);
        }
    };
    blocks (40);
    // The first 8 blocks, 4096 frames, are left out so that the preview's start does not count as
    // the steady tone's own step.
    const auto steady = tarvelo::test::largestStep (heard, 8 * kBlock);
    const auto jump = heard.size();
    // At 120 BPM a quarter note lasts half a second, so 0.0011 of one is 0.55 ms, or about 26
    // frames into the loop.
    playHead.ppq = 0.0011; // the loop range's start, a quarter of the tone's cycle from where it was
    blocks (10);

    // Starts one frame before the jump, so that the step from the last frame of the old place to
    // the first frame of the next block is measured too.
    EXPECT_LE (tarvelo::test::largestStep (heard, jump - 1), 2.0f * steady) << "steady " << steady;
    EXPECT_EQ (allocations, 0u);
}

TEST (TarveloProcessor, EvenLoudnessBringsAClipToMinus16LufsWithinMinus24ToPlus12Decibels)
{
    struct Case
    {
        float lufs;
        float gainDb;
    };
    // The gain is -16 minus the loudness, held between -24 and 12: -23 needs 7 and -9.5 needs
    // -6.5. At -70 the difference would be 54, yet the answer is 0 and not the limit of 12, and
    // infinity and NaN are likewise left without gain.
    for (const auto& c : { Case { -16.0f, 0.0f },
                           Case { -23.0f, 7.0f },
                           Case { -30.0f, 12.0f }, // 14 dB would be needed
                           Case { -9.5f, -6.5f },
                           Case { 20.0f, -24.0f }, // -36 dB would be needed
                           Case { -70.0f, 0.0f }, // silence stays silence
                           Case { -std::numeric_limits<float>::infinity(), 0.0f },
                           Case { std::nanf (""), 0.0f } })
        EXPECT_FLOAT_EQ (TarveloProcessor::evenLoudnessGainDb (c.lufs), c.gainDb) << c.lufs;
}
