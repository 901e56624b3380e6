// Loading a render: decoding real Ogg Vorbis files, wrap-padded resampling,
// the loop's length and seam, the peaks, the load's log lines, rejection of
// unusable files and the hand-over to a loop that plays.
#include "PreviewTestSupport.h"
#include "preview/LoopExporter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <soxr.h>

#include <cmath>
#include <cstring>
#include <fstream>

using namespace tarvelo;
using namespace tarvelo::test;

namespace
{
// Keeps the lines in the order they were logged. Passing a tag with its closing bracket and space
// keeps other tags that merely begin alike out of the result.
juce::StringArray messagesStartingWith (const juce::StringArray& messages, const juce::String& tag)
{
    juce::StringArray found;
    for (auto& m : messages)
        if (m.startsWith (tag))
            found.add (m);
    return found;
}

std::string pathOf (const juce::File& file) { return file.getFullPathName().toStdString(); }

// One render and host, with the figures the load has to arrive at. The fields from ratioText to
// padOutputSkip are read only when resampled is true; other rows fill them with an empty text and
// zeros.
struct LoadCase
{
    const char* name;
    double fileRate;
    double hostRate;
    int frames;
    int bpm;
    int channels;
    bool resampled;
    // Kept as text because it is compared with the log line, where the ratio has eight decimals.
    const char* ratioText; // when resampled
    int outputLen; // when resampled
    int padSamples; // when resampled
    int padOutputSkip; // when resampled
    // A whole number even when the host's rate is not: a host at 44100.4 Hz gets a loop marked
    // 44100.
    int loopRate;
    // At most 32 beats at the tempo, and never more than the render holds. At 133 BPM and 44.1
    // kHz, 32 beats are 636631.58 frames, so a render of 640000 gives a loop of 636631, with the
    // fraction dropped.
    std::int64_t loopLen;
};

// GoogleTest finds this overload by the argument's type and uses it to name a case in its output;
// without it the struct would be printed as raw bytes.
void PrintTo (const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadOgg : public testing::TestWithParam<LoadCase>
{
};
} // namespace

TEST_P (LoadOgg, GivesTheLoopAndLogsItsFigures)
{
    const auto& c = GetParam();
    TempFolder dir;
    const auto file = writeOgg (dir / "render.ogg", makeSine (c.channels, c.frames, c.fileRate, 441.0), c.fileRate);
    ASSERT_TRUE (file.existsAsFile());

    AudioPlayer player;
    player.prepare (c.hostRate, 512);
    // Taken after prepare, which writes a log line of its own.
    const auto offset = logFileSize();
    const auto loop = player.loadOgg (pathOf (file), c.bpm);
    const auto messages = logMessagesSince (offset);

    ASSERT_NE (loop, nullptr);
    EXPECT_EQ (loop->sampleRate, c.loopRate);
    EXPECT_EQ (loop->numChannels, c.channels);
    EXPECT_EQ (loop->buffer.getNumChannels(), c.channels);
    EXPECT_EQ (loop->bpm, c.bpm);
    EXPECT_EQ (loop->loopLen, c.loopLen);
    EXPECT_EQ (loop->fadeLen, 1);
    // One frame less than the loop, because the single frame of overlap at the seam is shared by
    // its end and its beginning.
    EXPECT_EQ (loop->effectiveLoop, c.loopLen - 1);
    // The buffer can be longer than the loop: the render at 133 BPM keeps all of its 640000 frames
    // while only 636631 of them are played.
    EXPECT_EQ (loop->buffer.getNumSamples(), c.resampled ? c.outputLen : c.frames);

    const auto fileSR = juce::String (c.fileRate);
    const auto hostSR = juce::String (c.hostRate);
    const auto resampleLines = messagesStartingWith (messages, "[RESAMPLE] ");
    // An assertion, since the text of the first line is read next. There has to be exactly one
    // such line whether or not the render was resampled.
    ASSERT_EQ (resampleLines.size(), 1);
    if (c.resampled)
        EXPECT_EQ (resampleLines[0],
                   juce::String ("[RESAMPLE] ratio=") + c.ratioText + ", inputLen=" + juce::String (c.frames)
                       + ", outputLen=" + juce::String (c.outputLen) + ", padSamples=" + juce::String (c.padSamples)
                       + ", padOutputSkip=" + juce::String (c.padOutputSkip) + ", fileSR=" + fileSR
                       + ", hostSR=" + hostSR);
    else
        EXPECT_EQ (resampleLines[0],
                   juce::String::fromUTF8 ("[RESAMPLE] NONE \xe2\x80\x94 file SR matches host SR (") + fileSR + ")");

    // Works out the figure the log should report: the largest difference, over the channels,
    // between frame k from the start and frame k from the end of the loop, for the four outermost
    // frames on each side.
    float jump = 0.0f;
    for (int ch = 0; ch < c.channels; ++ch)
        for (int k = 0; k < 4; ++k)
            jump = std::max (
                jump, std::abs (loop->buffer.getSample (ch, k) - loop->buffer.getSample (ch, (int) c.loopLen - 1 - k)));
    EXPECT_EQ (messagesStartingWith (messages, "[ADAPTIVE_FADE] "),
               juce::StringArray ("[ADAPTIVE_FADE] jump=" + juce::String (jump, 6)
                                  + ", fadeLen=1 (wrap-padded resample, minimal overlap-add)"));

    // 1920 is 32 beats times 60 seconds, so at 120 BPM the loop should last 16 seconds, which is
    // 705600 frames at 44.1 kHz.
    const double expectedLen = 1920.0 / c.bpm * c.hostRate;
    // Negative when the render is shorter than 32 beats: 50000 frames against an expected 768000
    // give -718000.
    const double delta = (double) c.loopLen - expectedLen;
    EXPECT_EQ (messagesStartingWith (messages, "[LOAD] "),
               juce::StringArray ("[LOAD] file: " + file.getFullPathName() + ", fileSR: " + fileSR
                                  + ", hostSR: " + hostSR + ", resampled: " + (c.resampled ? "yes" : "no")
                                  + ", loopLen: " + juce::String (c.loopLen) + " frames, expectedLoopLen: "
                                  + juce::String (expectedLen, 1) + ", loopDelta: " + juce::String (delta, 1) + " ("
                                  + juce::String (delta / c.hostRate * 1000.0, 3) + "ms), effectiveLoop: "
                                  + juce::String (c.loopLen - 1) + ", fadeLen: 1, BPM: " + juce::String (c.bpm)));
}

// The ratio is the file's rate over the host's: 48000 / 44100 is 1.08843537, and 768000 frames
// divided by it are 705600. The padding goes by the same ratio, so 320 frames before resampling
// become 294 after it, and 294 at 44.1 kHz become 640 at 96 kHz. A host that is only 0.4 Hz away
// from the render's rate gets the render as it is.
INSTANTIATE_TEST_SUITE_P (Figures,
                          LoadOgg,
                          testing::Values (LoadCase { "a 120 BPM render at 48 kHz in a 44.1 kHz host",
                                                      48000.0,
                                                      44100.0,
                                                      768000,
                                                      120,
                                                      1,
                                                      true,
                                                      "1.08843537",
                                                      705600,
                                                      320,
                                                      294,
                                                      44100,
                                                      705600 },
                                           LoadCase { "a 44.1 kHz render in a 44100.4 Hz host is not resampled",
                                                      44100.0,
                                                      44100.4,
                                                      44100,
                                                      120,
                                                      2,
                                                      false,
                                                      "",
                                                      0,
                                                      0,
                                                      0,
                                                      44100,
                                                      44100 },
                                           LoadCase { "a 44.1 kHz render in a 96 kHz host",
                                                      44100.0,
                                                      96000.0,
                                                      44100,
                                                      120,
                                                      1,
                                                      true,
                                                      "0.45937500",
                                                      96000,
                                                      294,
                                                      640,
                                                      96000,
                                                      96000 },
                                           LoadCase { "a 133 BPM render at 44.1 kHz",
                                                      44100.0,
                                                      44100.0,
                                                      640000,
                                                      133,
                                                      1,
                                                      false,
                                                      "",
                                                      0,
                                                      0,
                                                      0,
                                                      44100,
                                                      636631 },
                                           LoadCase { "a render shorter than 32 beats",
                                                      48000.0,
                                                      48000.0,
                                                      50000,
                                                      120,
                                                      2,
                                                      false,
                                                      "",
                                                      0,
                                                      0,
                                                      0,
                                                      48000,
                                                      50000 }));

TEST (AudioPlayerLoading, FiguresOfA48kRenderIn44k1HostAsTheLogShowsThem)
{
    // The figures as literal text: rates in juce::String's form for doubles.
    TempFolder dir;
    // 768000 frames at 48 kHz are 16 seconds, exactly 32 beats at 120 BPM, which is why the length
    // expected in the log and the length found agree with a delta of 0.
    const auto file = writeOgg (dir / "render.ogg", makeSine (1, 768000, 48000.0, 441.0), 48000.0, 0);
    AudioPlayer player;
    player.prepare (44100.0, 512);
    const auto offset = logFileSize();
    ASSERT_NE (player.loadOgg (pathOf (file), 120), nullptr);
    const auto messages = logMessagesSince (offset);

    // The table's test builds its expected lines with juce::String itself, so it would follow a
    // change in how numbers are written. The literals here would not.
    EXPECT_TRUE (messages.contains ("[RESAMPLE] ratio=1.08843537, inputLen=768000, outputLen=705600, padSamples=320, "
                                    "padOutputSkip=294, fileSR=48000, hostSR=44100"));
    EXPECT_TRUE (messages.contains ("[LOAD] file: " + file.getFullPathName()
                                    + ", fileSR: 48000, hostSR: 44100, resampled: yes, loopLen: 705600 frames, "
                                      "expectedLoopLen: 705600.0, loopDelta: 0.0 (0.000ms), effectiveLoop: 705599, "
                                      "fadeLen: 1, BPM: 120"));
}

TEST (AudioPlayerLoading, ResampledLoopIsLibsoxrOverTheRenderAsACycle)
{
    // The reference: libsoxr at the same quality in one pass over three copies of the
    // decoded render, of which the middle copy's outputs are the loop. Upsampling by 96
    // makes more outputs than one piece of the loader's.
    struct Case
    {
        double fileRate, hostRate;
    };
    for (const auto c :
         { Case { 48000.0, 44100.0 }, Case { 44100.0, 48000.0 }, Case { 8000.0, 768000.0 }, Case { 96000.0, 8000.0 } })
    {
        SCOPED_TRACE (juce::String (c.fileRate) + " -> " + juce::String (c.hostRate));
        TempFolder dir;
        // Half a second of 331 Hz is 165.5 cycles, so the tone does not close on itself smoothly.
        // The samples beyond each end therefore matter to the filter, and an error in the wrapping
        // would show near the seam.
        const auto frames = (int) c.fileRate / 2;
        const auto file = writeOgg (dir / "render.ogg", makeSine (2, frames, c.fileRate, 331.0, 0.7f), c.fileRate);

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        // The length comes from the decoded file and not from the number of frames that were
        // written, so the reference works on the same samples as the loader.
        const auto inputLen = (int) reader->lengthInSamples;
        juce::AudioBuffer<float> decoded (2, inputLen);
        reader->read (&decoded, 0, inputLen, 0, true, true);

        const auto loop = referenceLoop (file, 120, c.hostRate);
        ASSERT_NE (loop, nullptr);
        const double ratio = c.fileRate / c.hostRate;
        // Rounded up, so that a last partial step would still get an output frame. For 8 kHz to
        // 768 kHz the ratio is 1/96, and 4000 frames become 384000.
        const auto outputLen = (int) std::ceil (inputLen / ratio);
        ASSERT_EQ (loop->buffer.getNumSamples(), outputLen);
        // The comparison below takes output frame outputLen as the start of the middle copy. That
        // is right only when one copy gives a whole number of outputs, as 24000 frames from 48 to
        // 44.1 kHz give 22050.
        ASSERT_EQ (inputLen * c.hostRate / c.fileRate, outputLen) << "the middle copy starts on an output frame";

        const auto quality = soxr_quality_spec (SOXR_HQ, 0);
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* x = decoded.getReadPointer (ch);
            // The copies before and after give the filter the same neighbours at both ends of the
            // middle one as it would have in an endless loop.
            std::vector<float> cycles;
            for (int copy = 0; copy < 3; ++copy)
                cycles.insert (cycles.end(), x, x + inputLen);
            std::vector<float> out ((size_t) outputLen * 3);
            size_t done = 0;
            // Handles one channel at a time. A null result means success, and the null
            // specifications leave the sample format and threading at the library's defaults,
            // which are interleaved floats on one thread.
            ASSERT_EQ (soxr_oneshot (c.fileRate,
                                     c.hostRate,
                                     1,
                                     cycles.data(),
                                     cycles.size(),
                                     nullptr,
                                     out.data(),
                                     out.size(),
                                     &done,
                                     nullptr,
                                     &quality,
                                     nullptr),
                       nullptr);

            float worst = 0.0f;
            // Skips the first copy's outputs and stops at the end of the second's, since the outer
            // copies have silence beyond one of their ends.
            for (int n = 0; n < outputLen; ++n)
                worst = std::max (worst, std::abs (loop->buffer.getSample (ch, n) - out[(size_t) (outputLen + n)]));
            EXPECT_LT (worst, 1.0e-5f) << "channel " << ch;
        }
    }
}

// A bright clip, 1 kHz and 15 kHz at equal level, rendered at 44.1 kHz, in a 48 kHz
// project at the clip's tempo: in the preview that a host plays synced (mid-loop, where the
// loop is read between frames) and in the loop dragged with the key kept, the 15 kHz tone
// keeps its level beside the 1 kHz one (as in the decoded render, within 0.5 dB) and nothing
// above 16 kHz comes within 90 dB of it.
TEST (AudioPlayerLoading, ABrightClipKeepsItsHighsAndGainsNoImageAtA48kHost)
{
    constexpr double renderRate = 44100.0, hostRate = 48000.0, bpm = 240.0;
    // 352800 frames at 44.1 kHz are 8 seconds, and 240 BPM is four beats a second, hence the 32
    // beats. The loop then needs no trimming.
    constexpr int renderFrames = 352800; // 32 beats at 240 BPM; both tones whole cycles
    // One second, mid-loop, in the render and in what is heard.
    constexpr double from = 3.0, seconds = 1.0;
    TempFolder dir;
    const auto clip =
        makeAudio (2,
                   renderFrames,
                   [] (int, int n)
                   {
                       const double t = n / renderRate;
                       // Two tones of 0.25 add up to at most 0.5, so the clip stays well below
                       // full scale.
                       return (float) (0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * t)
                                       + 0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * 15000.0 * t));
                   });
    const auto render = writeOgg (dir / "Bright_240.ogg", clip, renderRate);
    const auto renders = rendersOf ((int) bpm, render);

    const auto decoded = decodeFile (render);
    const std::vector<float> decodedChannel (decoded.getReadPointer (0),
                                             decoded.getReadPointer (0) + decoded.getNumSamples());
    const Spectrum source (decodedChannel, (size_t) (from * renderRate), (size_t) (seconds * renderRate), renderRate);
    // The level of the high tone beside the low one, as the codec left it. It is subtracted from
    // what is heard below, so a loss in the encoding is not blamed on the player or the exporter.
    const double sourceTilt = source.levelAt (15000.0) - source.levelAt (1000.0);

    // The preview, synced from the loop's start: the window lies mid-loop.
    PlayerRig rig (hostRate, 512);
    rig.head.playing = true;
    rig.head.bpm = bpm;
    rig.hostBpmArgument = bpm;
    // A block is rendered before the preview exists so that the player has already seen the host
    // running at this tempo. What it recorded is dropped, and the position it advanced is set back
    // to 0, so that recorded time counts from the loop's start.
    rig.renderBlock();
    rig.clearRecording();
    rig.head.ppq = 0.0;
    rig.player.loadAndPlay (renders, bpm);
    // Renders 4 seconds, of which the last one is the window that is measured.
    rig.renderFrames ((std::int64_t) ((from + seconds) * hostRate));

    LoopExporter::Fit fit;
    fit.hostBpm = bpm;
    fit.hostRate = hostRate;
    fit.keepKey = true;
    const auto wav = LoopExporter::exportFitted (renders, fit, dir / "dragged", "Bright");
    ASSERT_TRUE (wav.has_value());
    const auto dragged = decodeFile (*wav);
    // The 8 seconds of the clip at 48 kHz. The host's tempo equals the render's, so only the rate
    // is converted and the duration stays as it was.
    ASSERT_EQ (dragged.getNumSamples(), 384000);
    const std::vector<float> draggedChannel (dragged.getReadPointer (0),
                                             dragged.getReadPointer (0) + dragged.getNumSamples());

    struct Case
    {
        const char* name;
        // A reference, so the vectors have to outlive the cases; both belong to the test or to its
        // rig.
        const std::vector<float>& x;
    };
    std::printf ("decoded render: 15 kHz %+.2f dB from 1 kHz\n", sourceTilt);
    std::printf ("%-12s %22s %28s\n", "", "15 kHz against render", "loudest above 16 kHz");
    for (const auto& c : { Case { "preview", rig.recorded[0] }, Case { "dragged WAV", draggedChannel } })
    {
        const Spectrum heard (c.x, (size_t) (from * hostRate), (size_t) (seconds * hostRate), hostRate);
        const double tone = heard.levelAt (15000.0);
        // Each level is taken relative to the 1 kHz tone, so the overall gain of the preview or of
        // the export cancels out.
        const double tilt = tone - heard.levelAt (1000.0) - sourceTilt;
        // Reading a 44.1 kHz render at other points leaves an image of the 15 kHz tone at 44.1 -
        // 15 = 29.1 kHz, which a 48 kHz host folds down to 18.9 kHz. That lies in the band
        // searched here, from 16 kHz to half the host's rate.
        const double image = heard.loudestBetween (16000.0, hostRate / 2) - tone;
        std::printf ("%-12s %19.2f dB %25.1f dB\n", c.name, tilt, image);
        EXPECT_LT (std::abs (tilt), 0.5) << c.name;
        EXPECT_LT (image, -90.0) << c.name;
    }
}

TEST (AudioPlayerLoading, WrapPaddedResamplingContinuesTheLoopAtBothEnds)
{
    // A sine with a whole number of cycles in the file is one seamless loop.
    // The resampled loop must be that sine at every frame, the first and the
    // last included, within the codec's own error; a filter fed silence
    // beyond the ends would bend the first and last frames by far more.
    constexpr double fileRate = 48000.0, hostRate = 44100.0, frequency = 441.0;
    constexpr float amplitude = 0.9f;
    // The ideal tone as a function of time in seconds, so the same formula serves the frames at
    // either rate.
    const auto sine = [&] (double t)
    { return amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * t); };

    TempFolder dir;
    const auto file = writeOgg (dir / "loop.ogg", makeSine (1, 48000, fileRate, frequency, amplitude), fileRate);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    juce::AudioBuffer<float> decoded (1, (int) reader->lengthInSamples);
    reader->read (&decoded, 0, decoded.getNumSamples(), 0, true, true);
    // The largest difference between the decoded render and the ideal tone, measured before any
    // resampling. It sets the error that the resampled loop is allowed.
    float codecError = 0.0f;
    for (int n = 0; n < decoded.getNumSamples(); ++n)
        codecError = std::max (codecError, std::abs (decoded.getSample (0, n) - sine (n / fileRate)));

    const auto loop = referenceLoop (file, 120, hostRate);
    ASSERT_NE (loop, nullptr);
    ASSERT_EQ (loop->buffer.getNumSamples(), 44100);

    // Output frame j is the render at input frame j x ratio, without delay.
    const double ratio = fileRate / hostRate;
    // j times the ratio is a position in the render's frames, and dividing by the render's rate
    // gives seconds. Frame 44099 lands at 47998.9, just short of the render's end.
    const auto errorAt = [&] (int j) { return std::abs (loop->buffer.getSample (0, j) - sine (j * ratio / fileRate)); };

    float worst = 0.0f;
    for (int j = 0; j < loop->buffer.getNumSamples(); ++j)
        worst = std::max (worst, errorAt (j));
    EXPECT_LT (worst, 2.0f * codecError + 1.0e-4f);
    // The outermost frames again, one by one, so that a failure at the seam names its frame
    // instead of being hidden in the largest error.
    for (int j : { 0, 1, 2, 44097, 44098, 44099 })
        EXPECT_LT (errorAt (j), 2.0f * codecError + 1.0e-4f) << j;
    // Guards the bound used above: with a large codec error the other checks would pass for almost
    // any output.
    EXPECT_LT (codecError, 0.02f);
}

TEST (AudioPlayerLoading, PeaksAreTheLargestLevelsOf128ChunksOfChannel0)
{
    TempFolder dir;
    AudioPlayer player;
    player.prepare (44100.0, 512);
    // Nothing has been loaded yet, so there are no peaks instead of 128 zeros.
    EXPECT_TRUE (player.extractPeaks().empty());

    // 1000 frames: chunks of 7 cover frames 0 to 895; the loud tail after them is not looked at.
    const auto audio = makeAudio (
        2,
        1000,
        [] (int c, int n) { return (c == 0 ? 0.1f : 0.7f) * (float) std::sin (n * 0.05) + (n >= 920 ? 0.85f : 0.0f); });
    // loadOgg is enough to publish the peaks; no playback is started here. Channel 1 is seven
    // times as loud as channel 0 in the region covered, so peaks taken from it would not match.
    const auto loop = player.loadOgg (pathOf (writeOgg (dir / "short.ogg", audio, 44100.0)), 120);
    ASSERT_NE (loop, nullptr);
    ASSERT_EQ (loop->loopLen, 1000);

    const auto peaks = player.extractPeaks();
    ASSERT_EQ (peaks.size(), 128u);
    // The expected values come from the loop's own samples and not from the formula, so they
    // include the codec's changes and can be compared exactly.
    const float* x = loop->buffer.getReadPointer (0);
    for (int i = 0; i < 128; ++i)
    {
        float expected = 0.0f;
        for (int n = i * 7; n < i * 7 + 7; ++n)
            expected = std::max (expected, std::abs (x[n]));
        EXPECT_EQ (peaks[(size_t) i], expected) << "peak " << i;
        EXPECT_GE (peaks[(size_t) i], 0.0f);
    }

    float tail = 0.0f;
    // 128 chunks of 7 end at frame 896. From there on the loop is louder than any published peak,
    // which shows that the remaining 104 frames are left out and not folded into the last chunk.
    for (int n = 896; n < 1000; ++n)
        tail = std::max (tail, std::abs (x[n]));
    EXPECT_LT (*std::max_element (peaks.begin(), peaks.end()), tail);

    // A loop shorter than 128 frames plays but leaves the published peaks alone.
    const auto tiny =
        player.loadOgg (pathOf (writeOgg (dir / "tiny.ogg", makeSine (1, 100, 44100.0, 441.0), 44100.0)), 120);
    ASSERT_NE (tiny, nullptr);
    EXPECT_EQ (tiny->loopLen, 100);
    // 100 frames divided into 128 chunks would give chunks of no length. The peaks of the earlier
    // render stay as they were, although the tiny loop itself was returned.
    EXPECT_EQ (player.extractPeaks(), peaks);
}

namespace
{
struct RejectCase
{
    const char* name;
    // A function and not a path, because the file has to be written into the temporary folder of
    // the running test, which does not exist yet when the table is built.
    std::function<std::string (const TempFolder&)> makePath;
    int bpm;
};

void PrintTo (const RejectCase& c, std::ostream* os) { *os << c.name; }

class RejectedRender : public testing::TestWithParam<RejectCase>
{
};

std::string oggOfFrames (const TempFolder& dir, int frames)
{
    // The frame count is part of the file's name, so renders of different lengths can share a
    // folder.
    return pathOf (
        writeOgg (dir / ("frames" + juce::String (frames) + ".ogg"), makeSine (1, frames, 44100.0, 441.0), 44100.0));
}
// The CRC of an Ogg page (polynomial 0x04c11db7, no reflection), with its CRC field zeroed.
std::uint32_t oggPageCrc (const unsigned char* page, std::size_t size)
{
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < size; ++i)
    {
        // Each byte enters at the top of the register, as the unreflected form requires. Bytes 22
        // to 25 are the CRC field itself and count as zero, so the page need not be changed before
        // the sum is taken.
        crc ^= (std::uint32_t) (i >= 22 && i < 26 ? 0 : page[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

// A real render of a few pages whose last page claims another length: the
// decoder takes a stream's length from its last granule position (less the
// first page's start), before reading any audio.
std::string oggClaimingFrames (const TempFolder& dir, std::int64_t frames)
{
    // A true length of 88200 frames, 2 seconds, whatever the claim is.
    const auto file =
        writeOgg (dir / ("claims" + juce::String (frames) + ".ogg"), makeSine (1, 88200, 44100.0, 441.0), 44100.0);
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    auto* data = static_cast<unsigned char*> (bytes.getData());
    const auto size = bytes.getSize();

    // Looks for the capture pattern that opens each page and keeps the last hit. 27 bytes is the
    // fixed part of a page header, so a match too close to the end to hold one is not considered.
    std::size_t last = 0;
    for (std::size_t i = 0; i + 27 <= size; ++i)
        if (std::memcmp (data + i, "OggS", 4) == 0)
            last = i;
    auto* page = data + last;
    // The granule position takes bytes 6 to 13 of the header, lowest byte first.
    for (int b = 0; b < 8; ++b)
        page[6 + b] = (unsigned char) ((std::uint64_t) frames >> (8 * b));
    // Has to come after the new position is written, as the sum covers it. With the old CRC the
    // decoder would drop the page as damaged, and the claim would never be read.
    const auto crc = oggPageCrc (page, size - last);
    for (int b = 0; b < 4; ++b)
        page[22 + b] = (unsigned char) (crc >> (8 * b));
    file.replaceWithData (data, size);
    return pathOf (file);
}
} // namespace

TEST_P (RejectedRender, GivesNoLoopAndLeavesAPlayingPreviewAlone)
{
    const auto& c = GetParam();
    TempFolder dir;
    const auto path = c.makePath (dir);

    PlayerRig rig;
    // The direct call comes first, on a player that has nothing loaded; the play request further
    // down goes to the same player while it is busy.
    EXPECT_EQ (rig.player.loadOgg (path, c.bpm), nullptr);

    // While a preview plays, a play request for the render changes nothing.
    const auto good = writeOgg (dir / "good.ogg", makeSine (1, 44100, 44100.0, 441.0), 44100.0);
    rig.player.loadAndPlay (rendersOf (120, good), 120.0);
    rig.renderFrames (2048);
    const auto peaks = rig.player.extractPeaks();
    // Counted while the good loop is held, so that a buffer left behind by the rejected request,
    // or a good one released too early, changes the number.
    const auto alive = LoopBuffer::getNumAlive();

    // The map's key and the host's tempo are the same, so this render is the one chosen and the
    // rejection does not depend on how a nearest render is found.
    rig.player.loadAndPlay ({ { c.bpm, path } }, (double) c.bpm);
    EXPECT_EQ (LoopBuffer::getNumAlive(), alive);
    EXPECT_EQ (rig.player.extractPeaks(), peaks);
    EXPECT_TRUE (rig.player.isPlaying());

    const auto expected = referenceLoop (good, 120, 44100.0);
    rig.renderBlock();
    // The first 2048 frames were played before the rejected request, so this block has to carry on
    // at exactly frame 2048. A restart, a gap or a fade would break the equality.
    for (int n = 2048; n < 2048 + 512; ++n)
        ASSERT_EQ (rig.recorded[0][(size_t) n], 0.8f * expected->seamSample (0, n)) << "frame " << n;
}

// The loop of 1 frame comes from the tempo: 32 beats at 50000000 BPM and 44.1 kHz are 1.69 frames,
// cut to 1. The claim just over 10 minutes is one frame past 600 x 44100. The larger claim, 2^31 -
// 4096, still fits in an int, so its rejection cannot rest on an overflow.
INSTANTIATE_TEST_SUITE_P (
    Table,
    RejectedRender,
    testing::Values (
        RejectCase { "a missing file", [] (const TempFolder& d) { return pathOf (d / "missing.ogg"); }, 120 },
        RejectCase { "a file that is not audio",
                     [] (const TempFolder& d) { return pathOf (d.makeFile ("text.ogg", "not audio at all")); },
                     120 },
        RejectCase { "a render without frames", [] (const TempFolder& d) { return oggOfFrames (d, 0); }, 120 },
        RejectCase { "a render of 3 frames", [] (const TempFolder& d) { return oggOfFrames (d, 3); }, 120 },
        RejectCase { "a loop of 1 frame", [] (const TempFolder& d) { return oggOfFrames (d, 4410); }, 50000000 },
        RejectCase { "a tempo of 0", [] (const TempFolder& d) { return oggOfFrames (d, 4410); }, 0 },
        RejectCase { "a negative tempo", [] (const TempFolder& d) { return oggOfFrames (d, 4410); }, -120 },
        RejectCase { "a relative path", [] (const TempFolder&) { return std::string ("renders/loop.ogg"); }, 120 },
        RejectCase { "a header that claims just over 10 minutes",
                     [] (const TempFolder& d) { return oggClaimingFrames (d, 600 * 44100 + 1); },
                     120 },
        RejectCase { "a header that claims nearly 2^31 frames",
                     [] (const TempFolder& d) { return oggClaimingFrames (d, ((std::int64_t) 1 << 31) - 4096); },
                     120 }));

// A header's claim is refused before memory is taken for it (a crafted file of
// a few kilobytes could otherwise make the loader zero-fill many gigabytes), and
// the log says why.
TEST (AudioPlayerLoading, ALengthClaimBeyondTenMinutesIsRefusedWithALogLine)
{
    TempFolder dir;
    PlayerRig rig;
    const auto path = oggClaimingFrames (dir, ((std::int64_t) 1 << 31) - 4096);
    const auto offset = logFileSize();
    EXPECT_EQ (rig.player.loadOgg (path, 120), nullptr);
    const auto refused = messagesStartingWith (logMessagesSince (offset), "[LOAD] refused: ");
    ASSERT_EQ (refused.size(), 1);
    // Start and end of the line are checked separately, which leaves the claimed length between
    // them open.
    EXPECT_TRUE (refused[0].startsWith ("[LOAD] refused: " + juce::String (path) + " claims ")) << refused[0];
    EXPECT_TRUE (refused[0].endsWith (" channels at 44100 Hz (limits: 10 minutes, 8 channels, 768000 Hz)"))
        << refused[0];

    // The claim is the header's: the same render with its true length loads.
    EXPECT_NE (rig.player.loadOgg (oggClaimingFrames (dir, 88200), 120), nullptr);
}

TEST (AudioPlayerLoading, ARenderOf4FramesIsTheShortestThatLoads)
{
    TempFolder dir;
    const auto loop = referenceLoop (juce::File (oggOfFrames (dir, 4)), 120, 44100.0);
    ASSERT_NE (loop, nullptr);
    // One frame fewer is refused in the table above, so 3 and 4 mark the two sides of the limit.
    EXPECT_EQ (loop->loopLen, 4);
    EXPECT_EQ (loop->effectiveLoop, 3);
}

TEST (AudioPlayerLoading, MemoryExhaustionFailsTheLoadLikeAnUnreadableFile)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers abort on an impossible allocation instead of failing it";
#endif
    // Linux refuses an allocation far beyond memory only in its heuristic (0)
    // or strict (2) overcommit modes; with 1 the test would fill memory.
    std::ifstream overcommit ("/proc/sys/vm/overcommit_memory");
    // Starts as 1, the value that skips the test. If the file cannot be opened, the extraction
    // leaves mode as it is and the test is skipped.
    int mode = 1;
    overcommit >> mode;
    if (mode == 1)
        GTEST_SKIP() << "overcommit_memory is 1";

    // An RF64 wave header that claims 64 channels of 2^31 - 100 frames: its
    // decode buffer (about 550 GB) cannot be had.
    TempFolder dir;
    juce::MemoryOutputStream out;
    // Just below the largest int, so the count of frames still fits in one.
    const std::int64_t frames = std::numeric_limits<int>::max() - 100;
    // One byte for each sample in 64 channels makes 64 bytes a frame. Decoded to 4-byte floats,
    // the same frames would need four times as much.
    const std::int64_t dataBytes = frames * 64;
    out.write ("RF64", 4);
    // In RF64 a 32-bit size of all ones means that the real size stands in the ds64 chunk. The
    // data chunk's size below is written in the same way.
    out.writeInt (-1);
    out.write ("WAVE", 4);
    out.write ("ds64", 4);
    // The chunk's 28 bytes are the three 64-bit sizes that follow, for the whole file, the data
    // and the frame count, and a 32-bit table length of 0.
    out.writeInt (28);
    out.writeInt64 (dataBytes + 100);
    out.writeInt64 (dataBytes);
    out.writeInt64 (frames);
    out.writeInt (0);
    out.write ("fmt ", 4);
    // The 16 bytes of a plain PCM format: type 1, 64 channels, the rate, the bytes for each
    // second, 64 bytes a frame and 8 bits a sample.
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (64);
    out.writeInt (44100);
    out.writeInt (44100 * 64);
    out.writeShort (64);
    out.writeShort (8);
    out.write ("data", 4);
    out.writeInt (-1);
    // The audio really present is 256 bytes, or 4 frames; the rest exists only in the header.
    for (int i = 0; i < 256; ++i)
        out.writeByte (0);
    const auto file = dir / "huge.wav";
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));

    AudioPlayer player;
    player.prepare (44100.0, 512);
    EXPECT_EQ (player.loadOgg (pathOf (file), 120), nullptr);
    EXPECT_TRUE (player.extractPeaks().empty());
}

TEST (AudioPlayerLoading, RenderMismatchIsLoggedWhenTheChosenRenderIsNotAtTheTempo)
{
    TempFolder dir;
    std::map<int, std::string> renders;
    for (int bpm : { 120, 133, 145 })
        renders[bpm] =
            pathOf (writeOgg (dir / (juce::String (bpm) + ".ogg"), makeSine (1, 4410, 44100.0, 441.0), 44100.0, 0));

    struct Case
    {
        double hostBpm;
        int loadedBpm;
        bool mismatch;
    };
    // The nearest render is chosen: 128 is 5 from 133 and 8 from 120. At 139 both 133 and 145 are
    // 6 away and the higher one is taken. 132.6 rounds to 133, so it counts as a match although
    // the two are not equal.
    for (const auto& c : { Case { 128.0, 133, true },
                           Case { 132.6, 133, false },
                           Case { 120.0, 120, false },
                           Case { 139.0, 145, true } })
    {
        // A new player for each case, so that no case starts with the loop of the one before it.
        AudioPlayer player;
        player.prepare (44100.0, 512);
        const auto offset = logFileSize();
        player.loadAndPlay (renders, c.hostBpm);
        const auto messages = logMessagesSince (offset);

        const auto mismatch = messagesStartingWith (messages, "[RENDER_MISMATCH]");
        if (c.mismatch)
            EXPECT_EQ (mismatch,
                       juce::StringArray ("[RENDER_MISMATCH] hostBpm=" + juce::String (c.hostBpm) + ", selectedRender="
                                          + juce::String (c.loadedBpm) + " (available: 3 renders)"))
                << c.hostBpm;
        else
            EXPECT_TRUE (mismatch.isEmpty()) << c.hostBpm;

        const auto load = messagesStartingWith (messages, "[LOAD] ");
        // Only the chosen render is loaded, not all three that are on offer.
        ASSERT_EQ (load.size(), 1);
        EXPECT_TRUE (load[0].endsWith (", BPM: " + juce::String (c.loadedBpm))) << load[0];
        EXPECT_TRUE (player.isPlaying());
    }

    // Tempos and rates are written in juce::String's form for doubles.
    EXPECT_EQ (juce::String (128.0), "128");
    EXPECT_EQ (juce::String (132.6), "132.6");
}

TEST (AudioPlayerLoading, NothingHappensWithoutARender)
{
    AudioPlayer player;
    player.prepare (44100.0, 512);
    // Buffers may be alive from elsewhere in the program, so the number is compared with the one
    // before the calls and not with zero.
    const auto alive = LoopBuffer::getNumAlive();
    player.loadAndPlay ({}, 120.0);
    // A tempo of 0 that matches a key of 0, with a path that does not exist: the request has to
    // end without a loop and without a crash.
    player.loadAndPlay ({ { 0, "/no/such.ogg" } }, 0.0);
    EXPECT_FALSE (player.isPlaying());
    EXPECT_EQ (LoopBuffer::getNumAlive(), alive);
}

TEST (AudioPlayerLoading, PrepareLogsTheChangeAndWarnsWhenALoopIsLoaded)
{
    TempFolder dir;
    AudioPlayer player;
    auto offset = logFileSize();
    player.prepare (44100.0, 256);
    // The old values are those a new player has before its first prepare. The whole list is
    // compared, so without a loop there must be no warning.
    EXPECT_EQ (logMessagesSince (offset),
               juce::StringArray ("[PREPARE] sampleRate: 44100 -> 44100, samplesPerBlock: 512 -> 256"));

    player.loadAndPlay (rendersOf (120, writeOgg (dir / "a.ogg", makeSine (1, 4410, 44100.0, 441.0), 44100.0, 0)),
                        120.0);
    // The size is read again because loading wrote lines of its own.
    offset = logFileSize();
    player.prepare (48000.0, 512);
    EXPECT_EQ (
        logMessagesSince (offset),
        juce::StringArray (
            { "[PREPARE] sampleRate: 44100 -> 48000, samplesPerBlock: 256 -> 512",
              "[PREPARE] WARNING: sample rate changed while buffer loaded! Buffer SR=44100, New host SR=48000" }));

    // Within 1 Hz the loop is not worth a warning.
    offset = logFileSize();
    // The host's rate moves by only 0.5 Hz, so the list holds the line about the change and
    // nothing after it.
    player.prepare (48000.5, 512);
    EXPECT_EQ (logMessagesSince (offset),
               juce::StringArray ("[PREPARE] sampleRate: 48000 -> 48000.5, samplesPerBlock: 512 -> 512"));
}
