// Writing a preview's loop as a WAV file: the render the player would choose,
// cut to exactly its loop at its own rate, 24-bit, reused while it is current.
#include "preview/LoopExporter.h"
#include "PreviewTestSupport.h"
#include "preview/BpmSelector.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvelo;
using namespace tarvelo::test;

namespace
{
// Tries the basic formats JUCE registers and gives null when none can open the file, which is how
// the tests tell audio from anything else. The caller owns the reader.
std::unique_ptr<juce::AudioFormatReader> readerFor (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
}

// Reads the whole file into memory as floats. The file must be one that readerFor can open, since
// the reader is used without a null check. The longest file decoded here is under a million
// frames, well within the int casts.
juce::AudioBuffer<float> decode (const juce::File& file)
{
    auto reader = readerFor (file);
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}
} // namespace

// Runs a full export per case and checks its name, format, length and samples against the render
// it came from.
TEST (LoopExporter, WritesTheChosenRendersLoopAtItsOwnRate)
{
    struct Case
    {
        double rate;
        double seconds; // of the render
        double hostBpm;
        int bpm; // of the render chosen
        // The frame count is cut down, not rounded: 44100 * 1920 / 133 is 636631.58 and gives
        // 636631. The 3 s render is shorter than the 16 s loop, so all its 66150 frames are
        // written.
        std::int64_t frames; // written
    };
    // 32 beats: 16 s at 120 BPM, 14.4361 s at 133, 13.2414 s at 145; a short render ends the loop early.
    for (const auto& c : { Case { 48000.0, 17.0, 120.0, 120, 768000 },
                           Case { 44100.0, 15.0, 133.0, 133, 636631 },
                           Case { 44100.0, 15.0, 139.0, 145, 583944 },
                           Case { 22050.0, 3.0, 120.0, 120, 66150 } })
    {
        SCOPED_TRACE (c.rate);
        // A new folder per case, so no loop written by an earlier case can be found and reused.
        TempFolder dir;
        std::map<int, std::string> renders;
        // The pitch follows the tempo (220 Hz at 120, about 243.8 Hz at 133, about 265.8 Hz at
        // 145), so a loop cut from the wrong render fails the sample comparison below.
        for (const int bpm : { 120, 133, 145 })
            renders[bpm] = writeOgg (dir / ("Pad_" + juce::String (bpm) + ".ogg"),
                                     makeSine (2, (int) (c.seconds * c.rate), c.rate, 220.0 * bpm / 120.0),
                                     c.rate)
                               .getFullPathName()
                               .toStdString();

        // The test does not create "out" itself; the export has to.
        const auto wav = LoopExporter::exportLoop (renders, c.hostBpm, dir / "out", "Pad Wide");
        ASSERT_TRUE (wav.has_value());
        EXPECT_EQ (*wav, dir / ("out/Pad Wide " + juce::String (c.bpm) + " BPM.wav"));
        // Ties the export to the selector's own choice. 139 is equally far from 133 and 145, and
        // with this set of three the faster render wins.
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
        // The comparison is with the decoded render, not the sine that made it, so what the Ogg
        // encoding lost is in both sides and cancels out.
        const auto source = decode (juce::File (renders[c.bpm]));
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < written.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (written.getSample (ch, i) - source.getSample (ch, i)));
        // One 24-bit step is 2^-23, about 1.2e-7, so this allows some eight steps. Samples rounded
        // to 16 bits would be off by up to about 1.5e-5 and fail.
        EXPECT_LT (worst, 1.0e-6f);
        EXPECT_EQ (dir.get().getChildFile ("out").getNumberOfChildFiles (juce::File::findFilesAndDirectories
                                                                         | juce::File::ignoreHiddenFiles),
                   1)
            << "no partial file is left";
    }
}

// Swaps the exported audio for plain text, then looks whether the text survives the next export.
// That makes reuse visible without comparing timestamps, and shows that currency is judged by file
// time, not by content.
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

    // A minute older than the render, a gap wide enough for file systems that store times
    // coarsely.
    first->setLastModificationTime (render.getLastModificationTime() - juce::RelativeTime::seconds (60));
    EXPECT_EQ (LoopExporter::exportLoop (renders, 120.0, dir / "out", "Kick"), first);
    // The render is only 1 s long, so the loop is all of its 48000 frames. Reading it as audio
    // also proves the text is gone.
    EXPECT_EQ (readerFor (*first)->lengthInSamples, 48000);
}

// Covers three ways to have no source: no renders at all, an empty path, and a file that is there
// but holds no audio.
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

namespace
{
// A WAV file of a few real frames whose header claims a sample rate of its choosing.
juce::File wavClaimingRate (const juce::File& file, juce::uint32 rate)
{
    juce::MemoryOutputStream out;
    // Two channels of 2 bytes make 4 bytes a frame, so the data chunk holds 4000 bytes whatever
    // rate is claimed.
    const juce::uint32 frames = 1000, channels = 2, bytesPerFrame = channels * 2;
    out.write ("RIFF", 4);
    // RIFF counts the bytes after this field: 4 for "WAVE", 24 for the format chunk with its
    // header and 8 for the data chunk's header make 36, plus the samples, here 4036.
    out.writeInt ((int) (36 + frames * bytesPerFrame));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    // Format tag 1 is plain integer PCM.
    out.writeShort (1);
    out.writeShort ((short) channels);
    // The largest rate used, 2000000000, still fits a signed 32-bit int, so the cast keeps it
    // positive.
    out.writeInt ((int) rate);
    // This product is unsigned and wraps for the largest rate: 8000000000 becomes 3705032704.
    out.writeInt ((int) (rate * bytesPerFrame));
    out.writeShort ((short) bytesPerFrame);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) (frames * bytesPerFrame));
    for (juce::uint32 i = 0; i < frames * channels; ++i)
        out.writeShort (1000);
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}
} // namespace

// A render whose header claims more than a render may hold writes nothing, as the
// player refuses to load it; one just inside the limits is written.
TEST (LoopExporter, RefusesRendersBeyondThePlayersLimitsBeforeWriting)
{
    TempFolder dir;
    struct Case
    {
        const char* name;
        juce::uint32 rate;
        bool written;
    };
    // 768000 and 768001 pin the limit from both sides. All files hold the same 1000 frames, so
    // only the claimed rate can decide the outcome.
    for (const auto& c : { Case { "fine", 48000, true },
                           Case { "highest", 768000, true },
                           Case { "too fast", 768001, false },
                           Case { "absurd", 2000000000u, false } })
    {
        const auto render = wavClaimingRate (dir / (juce::String (c.name) + "_120.wav"), c.rate);
        // Taken before the export, so that only messages logged from here on are searched and a
        // refusal in an earlier case cannot count for this one.
        const auto offset = logFileSize();
        const auto wav = LoopExporter::exportLoop ({ { 120, render.getFullPathName().toStdString() } }, 120.0, dir / "out", c.name);
        EXPECT_EQ (wav.has_value(), c.written) << c.name;
        // Checked on disk as well as by the return value: a refused render must not leave a file
        // under the final name.
        EXPECT_EQ ((dir / ("out/" + juce::String (c.name) + " 120 BPM.wav")).exists(), c.written) << c.name;
        if (! c.written)
        {
            EXPECT_TRUE (logMessagesSince (offset).joinIntoString ("\n").contains ("[DRAG_AUDIO] refused: "
                                                                                  + render.getFullPathName()))
                << c.name;
        }
    }
}

// Two writers of one file (two instances exporting one clip) each write a file of
// their own and rename it into place: the result is always a whole loop.
TEST (LoopExporter, TwoWritersOfOneFileLeaveAWholeLoop)
{
    TempFolder dir;
    const auto render = writeOgg (dir / "Pad_120.ogg", makeSine (2, 48000 * 17, 48000.0, 220.0), 48000.0);
    const auto target = dir / "out/Pad 120 BPM.wav";
    // From the second round on the target already exists, so the writers also replace a finished
    // file, not only create one.
    for (int round = 0; round < 5; ++round)
    {
        std::atomic<int> succeeded { 0 };
        std::thread other ([&] { succeeded += LoopExporter::writeLoop (render, 120, target) ? 1 : 0; });
        succeeded += LoopExporter::writeLoop (render, 120, target) ? 1 : 0;
        // Joined before anything is checked: both writes are then over, and the locals the thread
        // captured by reference are still alive.
        other.join();
        // Both must report success; the writer whose file is replaced by the other's has not
        // failed.
        EXPECT_EQ (succeeded.load(), 2) << "round " << round;
        auto reader = readerFor (target);
        ASSERT_NE (reader, nullptr);
        // The render lasts 17 s and the loop 16 s, so the full loop length is expected, not one
        // cut short by the render's end.
        EXPECT_EQ (reader->lengthInSamples, AudioPlayer::loopLength (48000, 120));
    }
    EXPECT_EQ ((dir / "out").getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    // This search does not skip hidden files, so it also sees temporaries, whose names start with
    // a dot.
    EXPECT_EQ ((dir / "out").findChildFiles (juce::File::findFiles, false, "*.partial").size(), 0);
}

// A loop dragged with the key kept fits the project: exactly 32 beats at its tempo and
// rate, in the clip's key or moved to the project's, named with both; with the key not
// kept it is the render's loop as before.
TEST (LoopExporter, WritesALoopThatFitsTheProjectInKey)
{
    TempFolder dir;
    constexpr double fundamental = 110.0;
    // Four harmonics whose levels add up to at most 0.3 * (1 + 1/2 + 1/3 + 1/4) = 0.625, so
    // nothing clips. 16 s is exactly 32 beats at 120 BPM and 1760 whole cycles of 110 Hz, so the
    // tone joins up where the loop repeats.
    const auto tone = makeAudio (2,
                                 48000 * 16,
                                 [] (int, int n)
                                 {
                                     float x = 0.0f;
                                     for (int k = 1; k <= 4; ++k)
                                         x += (float) (0.3 / k * std::sin (2.0 * juce::MathConstants<double>::pi * fundamental * k * n / 48000.0));
                                     return x;
                                 });
    const auto render = writeOgg (dir / "Tone_120.ogg", tone, 48000.0);
    const std::map<int, std::string> renders { { 120, render.getFullPathName().toStdString() } };

    struct Case
    {
        LoopExporter::Fit fit;
        const char* fileName;
        double pitch;
    };
    // The fourth value is the shift in semitones: 3 of them multiply the pitch by 2^(3/12) =
    // 2^0.25, from 110 to about 130.8 Hz.
    for (const auto& c : { Case { { 93.0, 44100.0, true, 0, "Am" }, "Tone 93 BPM Am 44.1 kHz.wav", fundamental },
                           Case { { 128.0, 48000.0, true, 3, "Cm" }, "Tone 128 BPM Cm 48 kHz.wav", fundamental * std::pow (2.0, 0.25) },
                           Case { { 93.0, 44100.0, false, 0, "" }, "Tone 120 BPM.wav", fundamental } })
    {
        const auto wav = LoopExporter::exportFitted (renders, c.fit, dir / "out", "Tone");
        ASSERT_TRUE (wav.has_value()) << c.fileName;
        EXPECT_EQ (wav->getFileName(), c.fileName);
        auto reader = readerFor (*wav);
        ASSERT_NE (reader, nullptr);
        // With the key not kept, the host's 93 BPM and 44.1 kHz must have no effect: the render's
        // own rate and tempo are expected.
        const auto rate = c.fit.keepKey ? c.fit.hostRate : 48000.0;
        const auto bpm = c.fit.keepKey ? c.fit.hostBpm : 120.0;
        EXPECT_EQ (reader->sampleRate, rate) << c.fileName;
        // 1920 is 32 beats times 60 seconds. Here the length is rounded to the nearest frame:
        // 44100 * 1920 / 93 is 910451.6 and gives 910452.
        EXPECT_EQ (reader->lengthInSamples, (juce::int64) std::llround (rate * 1920.0 / bpm)) << c.fileName;

        const auto audio = decode (*wav);
        // Seconds 1 to 4 of the loop, away from its start and end; the shortest loop here lasts 15
        // s.
        std::vector<float> middle (audio.getReadPointer (0) + (int) rate, audio.getReadPointer (0) + (int) (4 * rate));
        // The range leaves out the second harmonic at twice the pitch, but for the shifted case it
        // still includes the unshifted 110 Hz, so a missing shift is found and fails.
        const auto heard = strongestFrequency (middle, rate, c.pitch * 0.8, c.pitch * 1.25);
        // The difference is in cents, hundredths of a semitone. 5 cents at 110 Hz is about 0.3 Hz.
        EXPECT_LT (std::abs (1200.0 * std::log2 (heard / c.pitch)), 5.0) << c.fileName << ": " << heard << " Hz";
    }
}

TEST (LoopExporter, NamesFilesLegally)
{
    const juce::File folder ("/tmp/x");
    EXPECT_EQ (LoopExporter::targetFile (folder, "Bass_Reese Growl_Am_124", 120).getFileName(),
               "Bass_Reese Growl_Am_124 120 BPM.wav");
    // Slashes and dots in a clip's name must not lead out of the folder, so the parent is compared
    // rather than the exact name.
    EXPECT_EQ (LoopExporter::targetFile (folder, "../a/b", 133).getParentDirectory(), folder);
    EXPECT_EQ (LoopExporter::targetFile (folder, "", 145).getFileName(), "Loop 145 BPM.wav");
    // An empty key drops out together with its space. Tempo and rate carry only the decimals they
    // need, as in 93.5, 128.25 and 22.05.
    EXPECT_EQ (LoopExporter::fittedTargetFile (folder, "Pad", 120.0, "", 48000.0).getFileName(), "Pad 120 BPM 48 kHz.wav");
    EXPECT_EQ (LoopExporter::fittedTargetFile (folder, "Pad", 93.5, "F#m", 44100.0).getFileName(),
               "Pad 93.5 BPM F#m 44.1 kHz.wav");
    EXPECT_EQ (LoopExporter::fittedTargetFile (folder, "Pad", 128.25, "C/D", 22050.0).getFileName(),
               "Pad 128.25 BPM CD 22.05 kHz.wav");
}

// A loop's file says exactly what it holds: fits that differ in tempo (to the hundredth), rate
// or whether the key is kept never share a file, and equal ones always do.
TEST (LoopExporter, FitsThatDifferNameDifferentFiles)
{
    using Fit = LoopExporter::Fit;
    struct Case
    {
        Fit a, b;
        bool same;
    };
    // 93.4 and 93.2 would be the same as whole numbers, while 93.001 and 93.0 agree to the
    // hundredth. In the last pair the key is not kept, so the host's rate does not matter.
    for (const auto& c : { Case { { 93.4, 48000.0, true }, { 93.2, 48000.0, true }, false },
                           Case { { 93.0, 44100.0, true }, { 93.0, 48000.0, true }, false },
                           Case { { 93.0, 48000.0, true }, { 93.0, 48000.0, false }, false },
                           Case { { 93.001, 48000.0, true }, { 93.0, 48000.0, true }, true },
                           Case { { 120.0, 44100.0, false }, { 120.0, 48000.0, false }, true } })
    {
        const auto a = LoopExporter::fitText (c.a), b = LoopExporter::fitText (c.b);
        EXPECT_EQ (a == b, c.same) << a << " / " << b;
        // Only loops with the key kept are named by fittedTargetFile, so a pair where either side
        // does not keep it is compared by text alone.
        if (c.a.keepKey && c.b.keepKey)
            EXPECT_EQ (LoopExporter::fittedTargetFile ({}, "Pad", c.a.hostBpm, "Am", c.a.hostRate)
                           == LoopExporter::fittedTargetFile ({}, "Pad", c.b.hostBpm, "Am", c.b.hostRate),
                       c.same)
                << a << " / " << b;
    }
}

// What writers left when their process ended is removed at start; what a writer that still
// runs is writing stays (another instance's export, in this process or another).
TEST (LoopExporter, RemovesOnlyTemporariesNoWriterIsWriting)
{
    TempFolder dir;
    const auto self = juce::String ((int) ::getpid());
    // A process that has ended: a child that exited.
    const auto child = ::fork();
    // _exit ends the child at once, without running the test program's exit handlers or flushing
    // its copied output buffers a second time.
    if (child == 0)
        ::_exit (0);
    // A failed fork gives -1, and waitpid would take that to mean any child.
    ASSERT_GT (child, 0);
    ::waitpid (child, nullptr, 0);
    // The child has been waited for, so its id no longer belongs to a process; until then it would
    // still exist as a zombie.
    const auto ended = juce::String ((int) child);

    struct Case
    {
        juce::String name;
        int ageHours;
        bool kept;
    };
    // A temporary is named by a leading dot, the target's name, the writer's process id, a dash,
    // 12 hex digits and ".partial". One of this running process stays when new but goes at 30
    // hours. Names with no process id before the dash, or no dash, go even when new. Files without
    // the leading dot stay, whatever their age.
    for (const auto& c : { Case { "Pack/.Pad 120 BPM.wav." + ended + "-0a1b2c3d4e5f.partial", 0, false },
                           Case { "Pack/Deep/.Pad 93 BPM Am 48 kHz.wav." + ended + "-0a1b2c3d4e5f.partial", 0, false },
                           Case { ".Pad 120 BPM.wav." + self + "-0a1b2c3d4e5f.partial", 0, true },
                           Case { ".Pad 120 BPM.wav." + self + "-ffffffffffff.partial", 30, false },
                           Case { ".Pad 120 BPM.wav.0a1b2c3d-4e5f.partial", 0, false },
                           Case { ".Pad 120 BPM.wav.0a1b2c3d4e5f.partial", 0, false },
                           Case { "Pad 120 BPM.wav", 30, true },
                           Case { "notes.partial", 30, true } })
    {
        const auto file = dir.makeFile (c.name, "x");
        file.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (c.ageHours));
    }
    // The five are the two of the ended process, one of them two folders down, the 30-hour-old one
    // and the two without a process id.
    EXPECT_EQ (LoopExporter::removeStaleTemporaries (dir.get()), 5);
    // The count alone would not tell which files went, so one of the removed and all three kept
    // are looked up by name.
    for (const auto& c : { Case { "Pack/.Pad 120 BPM.wav." + ended + "-0a1b2c3d4e5f.partial", 0, false },
                           Case { ".Pad 120 BPM.wav." + self + "-0a1b2c3d4e5f.partial", 0, true },
                           Case { "Pad 120 BPM.wav", 30, true },
                           Case { "notes.partial", 30, true } })
        EXPECT_EQ ((dir / c.name).existsAsFile(), c.kept) << c.name;
}
