// Writing a preview's loop as a WAV file: the render the player would choose,
// cut to exactly its loop at its own rate, 24-bit, reused while it is current.
#include "preview/LoopExporter.h"
#include "PreviewTestSupport.h"
#include "preview/BpmSelector.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace tarvelo;
using namespace tarvelo::test;

namespace
{
std::unique_ptr<juce::AudioFormatReader> readerFor (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
}

juce::AudioBuffer<float> decode (const juce::File& file)
{
    auto reader = readerFor (file);
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}
} // namespace

TEST (LoopExporter, WritesTheChosenRendersLoopAtItsOwnRate)
{
    struct Case
    {
        double rate;
        double seconds; // of the render
        double hostBpm;
        int bpm; // of the render chosen
        std::int64_t frames; // written
    };
    // 32 beats: 16 s at 120 BPM, 14.4361 s at 133, 13.2414 s at 145; a short render ends the loop early.
    for (const auto& c : { Case { 48000.0, 17.0, 120.0, 120, 768000 },
                           Case { 44100.0, 15.0, 133.0, 133, 636631 },
                           Case { 44100.0, 15.0, 139.0, 145, 583944 },
                           Case { 22050.0, 3.0, 120.0, 120, 66150 } })
    {
        SCOPED_TRACE (c.rate);
        TempFolder dir;
        std::map<int, std::string> renders;
        for (const int bpm : { 120, 133, 145 })
            renders[bpm] = writeOgg (dir / ("Pad_" + juce::String (bpm) + ".ogg"),
                                     makeSine (2, (int) (c.seconds * c.rate), c.rate, 220.0 * bpm / 120.0),
                                     c.rate)
                               .getFullPathName()
                               .toStdString();

        const auto wav = LoopExporter::exportLoop (renders, c.hostBpm, dir / "out", "Pad Wide");
        ASSERT_TRUE (wav.has_value());
        EXPECT_EQ (*wav, dir / ("out/Pad Wide " + juce::String (c.bpm) + " BPM.wav"));
        EXPECT_EQ (BpmSelector::selectBpm (renders, c.hostBpm), c.bpm);

        auto reader = readerFor (*wav);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->getFormatName(), "WAV file");
        EXPECT_EQ (reader->bitsPerSample, 24u);
        EXPECT_EQ (reader->sampleRate, c.rate);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->lengthInSamples, c.frames);

        // The same samples as the render's first frames, to 24-bit precision.
        const auto written = decode (*wav);
        const auto source = decode (juce::File (renders[c.bpm]));
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < written.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (written.getSample (ch, i) - source.getSample (ch, i)));
        EXPECT_LT (worst, 1.0e-6f);
        EXPECT_EQ (dir.get().getChildFile ("out").getNumberOfChildFiles (juce::File::findFilesAndDirectories
                                                                         | juce::File::ignoreHiddenFiles),
                   1)
            << "no partial file is left";
    }
}

TEST (LoopExporter, ReusesACurrentFileAndRewritesOneOlderThanItsRender)
{
    TempFolder dir;
    const auto render = writeOgg (dir / "Kick_120.ogg", makeSine (1, 48000, 48000.0, 60.0), 48000.0);
    const std::map<int, std::string> renders { { 120, render.getFullPathName().toStdString() } };

    const auto first = LoopExporter::exportLoop (renders, 120.0, dir / "out", "Kick");
    ASSERT_TRUE (first.has_value());
    first->replaceWithText ("kept"); // newer than the render: reused as it is
    EXPECT_EQ (LoopExporter::exportLoop (renders, 120.0, dir / "out", "Kick"), first);
    EXPECT_EQ (first->loadFileAsString(), "kept");

    first->setLastModificationTime (render.getLastModificationTime() - juce::RelativeTime::seconds (60));
    EXPECT_EQ (LoopExporter::exportLoop (renders, 120.0, dir / "out", "Kick"), first);
    EXPECT_EQ (readerFor (*first)->lengthInSamples, 48000);
}

TEST (LoopExporter, GivesNothingWithoutAReadableRender)
{
    TempFolder dir;
    const auto junk = dir.makeFile ("Junk_120.ogg", "not audio");
    EXPECT_FALSE (LoopExporter::exportLoop ({}, 120.0, dir / "out", "A").has_value());
    EXPECT_FALSE (LoopExporter::exportLoop ({ { 120, "" } }, 120.0, dir / "out", "A").has_value());
    EXPECT_FALSE (
        LoopExporter::exportLoop ({ { 120, junk.getFullPathName().toStdString() } }, 120.0, dir / "out", "A"));
    EXPECT_FALSE ((dir / "out/A 120 BPM.wav").exists());
}

TEST (LoopExporter, NamesFilesLegally)
{
    const juce::File folder ("/tmp/x");
    EXPECT_EQ (LoopExporter::targetFile (folder, "Bass_Reese Growl_Am_124", 120).getFileName(),
               "Bass_Reese Growl_Am_124 120 BPM.wav");
    EXPECT_EQ (LoopExporter::targetFile (folder, "../a/b", 133).getParentDirectory(), folder);
    EXPECT_EQ (LoopExporter::targetFile (folder, "", 145).getFileName(), "Loop 145 BPM.wav");
}
