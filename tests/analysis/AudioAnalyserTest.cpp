// The analyser on real audio: EBU's reference tones for loudness, known peaks for the
// waveform, broken and empty input, and real recordings from Debian's lmms-common
// (installed by scripts/install-deps.sh) for similar sounds.
#include "analysis/AudioAnalyser.h"

#include "preview/PreviewTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using tarvelo::AudioAnalyser;
using tarvelo::ClipAnalysis;

namespace
{
// Tests that read these recordings fail, rather than skip, when the folder is absent.
const juce::File kLmmsSamples ("/usr/share/lmms/samples");

// Checks what holds for a successful analysis whatever the audio. The ASSERT leaves only this
// helper, so a calling test carries on after a wrong feature count.
void expectWellFormed (const ClipAnalysis& a)
{
    ASSERT_EQ ((int) a.features.size(), AudioAnalyser::featureSize());
    for (float v : a.features)
        EXPECT_TRUE (std::isfinite (v));
    EXPECT_TRUE (std::isfinite (a.loudnessLufs));
    EXPECT_GE (a.loudnessLufs, -70.0f);
}

// ---------------------------------------------------------------------------------------
// Loudness: EBU Tech 3341's 1 kHz sines (a sine at -23 dBFS in both channels measures
// -23.0 LUFS within 0.1 LU), at other levels, rates and channel counts.
struct ToneCase
{
    const char* name;
    int channels;
    double rate;
    // Peak level of the sine, and also the loudness in LUFS the test expects for it.
    double dbfs;
    double seconds;
};

// GoogleTest finds this by argument type and prints the name in failures instead of the struct's
// raw bytes.
void PrintTo (const ToneCase& c, std::ostream* os) { *os << c.name; }

class LoudnessOfATone : public testing::TestWithParam<ToneCase>
{
};

// Makes a tone of the given level and expects the same number back as loudness.
TEST_P (LoudnessOfATone, MatchesEbuReference)
{
    const auto& c = GetParam();
    // Decibels to linear peak: -23 dBFS gives 10^(-1.15), about 0.071.
    const auto amplitude = (float) std::pow (10.0, c.dbfs / 20.0);
    const auto frames = (int) (c.seconds * c.rate);
    // The generator ignores the channel, so stereo cases hold the same samples on both sides.
    const auto tone = tarvelo::test::makeAudio (
        c.channels,
        frames,
        [&] (int, int i) { return amplitude * (float) std::sin (2.0 * M_PI * 1000.0 * i / c.rate); });
    AudioAnalyser analyser;
    const auto result = analyser.analyse (tone, c.rate);
    ASSERT_TRUE (result.has_value());
    EXPECT_NEAR (result->loudnessLufs, c.dbfs, 0.1);
    expectWellFormed (*result);
}

// The last argument turns each case's name into part of the test's name, which GoogleTest
// restricts to letters, digits and underscores; names must also differ from each other.
INSTANTIATE_TEST_SUITE_P (Analysis,
                          LoudnessOfATone,
                          testing::Values (ToneCase { "stereo_minus23_48k", 2, 48000.0, -23.0, 20.0 },
                                           ToneCase { "stereo_minus33_48k", 2, 48000.0, -33.0, 20.0 },
                                           ToneCase { "stereo_minus23_44k1", 2, 44100.0, -23.0, 10.0 },
                                           // A mono render plays on both sides: as loud as the stereo tone.
                                           ToneCase { "mono_minus23_44k1", 1, 44100.0, -23.0, 10.0 },
                                           ToneCase { "stereo_minus6_44k1", 2, 44100.0, -6.0, 5.0 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (AudioAnalyser, MeasuresTheLoudnessOfARealOggFileLikeItsDecodedAudio)
{
    tarvelo::test::TempFolder folder;
    const double rate = 44100.0;
    const auto amplitude = (float) std::pow (10.0, -23.0 / 20.0);
    const auto tone = tarvelo::test::makeAudio (
        2,
        (int) (8 * rate),
        [&] (int, int i) { return amplitude * (float) std::sin (2.0 * M_PI * 1000.0 * i / rate); });
    const auto file = tarvelo::test::writeOgg (folder / "tone.ogg", tone, rate);
    AudioAnalyser analyser;
    const auto result = analyser.analyse (file);
    ASSERT_TRUE (result.has_value());
    EXPECT_NEAR (result->loudnessLufs, -23.0, 0.2);
    expectWellFormed (*result);
}

// ---------------------------------------------------------------------------------------
// Waveform: the loudest magnitude of each 64th, whatever its sign or channel.
TEST (AudioAnalyser, WaveformHoldsEachSixtyFourthsPeak)
{
    // A whole number of frames per point puts the boundaries at multiples of 1000, so it is plain
    // which point each sample belongs to.
    constexpr int perPoint = 1000;
    const int frames = perPoint * ClipAnalysis::waveformPoints;
    // Point p peaks at p / 63 full scale: on the left channel for even p (positive), on the
    // right for odd p (negative), in the middle of its 64th; the last point clips at 1.5.
    auto audio = tarvelo::test::makeAudio (2, frames, [] (int, int) { return 0.0f; });
    for (int p = 0; p < ClipAnalysis::waveformPoints; ++p)
    {
        const float peak = p == ClipAnalysis::waveformPoints - 1 ? 1.5f : (float) p / 63.0f;
        // For p = 3 the right channel gets -3/63, about -0.048, at frame 3500. Ignoring the sign,
        // or reading only the left channel, would miss it.
        audio.setSample (p % 2, p * perPoint + perPoint / 2, p % 2 == 0 ? peak : -peak);
        // A quarter-size sample on the other channel, earlier in the same stretch, must not win
        // over the peak. It also shows up an analyser that takes the first non-zero sample or the
        // wrong channel.
        audio.setSample ((p + 1) % 2, p * perPoint + 10, 0.25f * peak);
    }
    AudioAnalyser analyser;
    const auto result = analyser.analyse (audio, 44100.0);
    ASSERT_TRUE (result.has_value());
    for (int p = 0; p < ClipAnalysis::waveformPoints; ++p)
    {
        // Full scale maps to 255 with rounding: point 3 gives 12.14, so 12, and point 62 gives
        // 250.95, so 251. The last point's 1.5 must stop at 255 instead of wrapping round in its
        // byte.
        const int expected = p == ClipAnalysis::waveformPoints - 1 ? 255 : (int) std::lround (p / 63.0 * 255.0);
        EXPECT_EQ ((int) result->waveform[(size_t) p], expected) << "point " << p;
    }
}

// Ten frames cannot fill the points one to one. The only non-zero sample is the last frame, at
// negative full scale, so a peak of 255 proves that the end of the clip is not dropped; which
// point holds it is left open.
TEST (AudioAnalyser, ClipsShorterThanTheWaveformStillGetOne)
{
    auto audio = tarvelo::test::makeAudio (1, 10, [] (int, int i) { return i == 9 ? -1.0f : 0.0f; });
    AudioAnalyser analyser;
    const auto result = analyser.analyse (audio, 44100.0);
    ASSERT_TRUE (result.has_value());
    expectWellFormed (*result);
    EXPECT_EQ (*std::max_element (result->waveform.begin(), result->waveform.end()), 255);
}

// ---------------------------------------------------------------------------------------
// Bad input: nothing, with a log line for a file; silence: the documented -70 LUFS.
struct BadBuffer
{
    const char* name;
    int channels;
    int frames;
    double rate;
};

void PrintTo (const BadBuffer& c, std::ostream* os) { *os << c.name; }

class BadAudio : public testing::TestWithParam<BadBuffer>
{
};

// The buffer is cleared so that its contents are defined, and the refusal must then come from the
// shape or the rate. Silence alone is no ground for refusal, as the silence test shows.
TEST_P (BadAudio, IsNotAnalysed)
{
    const auto& c = GetParam();
    juce::AudioBuffer<float> audio (c.channels, c.frames);
    audio.clear();
    AudioAnalyser analyser;
    EXPECT_FALSE (analyser.analyse (audio, c.rate).has_value());
}

// Each case breaks one thing and keeps the rest valid. NaN needs its own case because comparisons
// such as rate <= 0 are false for it, so a plain lower bound lets it through. The huge rate is far
// above the 768000 Hz that RenderLimits allows.
INSTANTIATE_TEST_SUITE_P (Analysis,
                          BadAudio,
                          testing::Values (BadBuffer { "no_frames", 2, 0, 44100.0 },
                                           BadBuffer { "no_channels", 0, 100, 44100.0 },
                                           BadBuffer { "rate_zero", 2, 100, 0.0 },
                                           BadBuffer { "rate_negative", 2, 100, -44100.0 },
                                           BadBuffer { "rate_nan", 2, 100, std::numeric_limits<double>::quiet_NaN() },
                                           BadBuffer { "rate_huge", 2, 100, 1.0e9 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

// Two seconds of zeros. The logarithm of zero energy is minus infinity, so the result has to be
// held at the -70 floor, and the features must stay finite as well.
TEST (AudioAnalyser, SilenceMeasuresMinus70AndAFlatWaveform)
{
    juce::AudioBuffer<float> silence (2, 44100 * 2);
    silence.clear();
    AudioAnalyser analyser;
    const auto result = analyser.analyse (silence, 44100.0);
    ASSERT_TRUE (result.has_value());
    EXPECT_FLOAT_EQ (result->loudnessLufs, -70.0f);
    for (auto p : result->waveform)
        EXPECT_EQ (p, 0);
    expectWellFormed (*result);
}

struct BadFile
{
    const char* name;
    // Makes the input when the test runs, since the temporary folder does not exist yet when the
    // cases are registered.
    std::function<juce::File (const tarvelo::test::TempFolder&)> make;
};

void PrintTo (const BadFile& c, std::ostream* os) { *os << c.name; }

class BadFiles : public testing::TestWithParam<BadFile>
{
};

// Copies the first bytes of a real recording into the test's folder and leaves the installed file
// untouched. A failed load is reported with EXPECT because ASSERT can't be used in a function that
// returns a value.
juce::File realOggCutTo (const tarvelo::test::TempFolder& folder, size_t bytes)
{
    juce::MemoryBlock data;
    EXPECT_TRUE (kLmmsSamples.getChildFile ("beats/break01.ogg").loadFileAsData (data));
    // Limited to the size loaded: a larger setSize would extend the block with bytes that are not
    // from the recording.
    data.setSize (std::min (bytes, data.getSize()));
    const auto file = folder / "cut.ogg";
    file.replaceWithData (data.getData(), data.getSize());
    return file;
}

// Covers the overload that takes a file, which has to leave a trace in the log as well as return
// nothing. The log's size is read after the input is made and before the analysis, so earlier
// messages can't satisfy the check.
TEST_P (BadFiles, GiveNothingAndALogLine)
{
    tarvelo::test::TempFolder folder;
    const auto file = GetParam().make (folder);
    const auto logStart = tarvelo::test::logFileSize();
    AudioAnalyser analyser;
    EXPECT_FALSE (analyser.analyse (file).has_value());
    const auto lines = tarvelo::test::logMessagesSince (logStart);
    EXPECT_TRUE (lines.joinIntoString ("\n").contains ("[ANALYSIS]")
                 && lines.joinIntoString ("\n").contains (file.getFileName()))
        << lines.joinIntoString ("\n");
}

// The folder case has an .ogg name, so the extension alone must not be enough to pass. The text
// case does the same with a readable file whose contents are no audio.
INSTANTIATE_TEST_SUITE_P (
    Analysis,
    BadFiles,
    testing::Values (BadFile { "missing", [] (const auto& f) { return f / "none.ogg"; } },
                     BadFile { "empty", [] (const auto& f) { return f.makeFile ("empty.ogg"); } },
                     BadFile { "text_named_ogg",
                               [] (const auto& f) { return f.makeFile ("text.ogg", "not audio at all"); } },
                     BadFile { "folder", [] (const auto& f) { return f.makeFolder ("clip.ogg"); } },
                     // A real Ogg Vorbis file cut inside its headers.
                     BadFile { "ogg_cut_in_its_headers", [] (const auto& f) { return realOggCutTo (f, 100); } }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// The counterpart of the 100-byte case: once the headers are whole and some audio follows, a
// truncated file gives a result instead of a refusal.
TEST (AudioAnalyser, AnOggFileCutShortIsAnalysedForWhatItHolds)
{
    tarvelo::test::TempFolder folder;
    const auto whole = AudioAnalyser().analyse (kLmmsSamples.getChildFile ("beats/break01.ogg"));
    const auto cut = AudioAnalyser().analyse (realOggCutTo (folder, 12000)); // 0.4 s of its 1.4 s
    ASSERT_TRUE (whole.has_value());
    ASSERT_TRUE (cut.has_value());
    expectWellFormed (*cut);
    // The first beat of the break: about as loud as the whole.
    EXPECT_NEAR (cut->loudnessLufs, whole->loudnessLufs, 6.0);
}

// ---------------------------------------------------------------------------------------
// Similar sounds: distance and, on real recordings, the query's own class nearest.
TEST (AudioAnalyser, DistanceIsSquaredEuclidean)
{
    // The differences sit in the first and last elements, so a loop that misses either end is
    // noticed. 3 * 3 + 4 * 4 = 25, with no square root taken, and the order of the arguments makes
    // no difference.
    std::vector<float> a ((size_t) AudioAnalyser::featureSize(), 0.0f), b = a;
    b[0] = 3.0f;
    b.back() = 4.0f;
    EXPECT_FLOAT_EQ (AudioAnalyser::distance (a.data(), a.data()), 0.0f);
    EXPECT_FLOAT_EQ (AudioAnalyser::distance (a.data(), b.data()), 25.0f);
    EXPECT_FLOAT_EQ (AudioAnalyser::distance (b.data(), a.data()), 25.0f);
    EXPECT_GT (AudioAnalyser::version(), 0);
    // The size may change within these bounds without breaking the test; the other tests ask
    // featureSize for the actual value.
    EXPECT_GE (AudioAnalyser::featureSize(), 32);
    EXPECT_LE (AudioAnalyser::featureSize(), 96);
}

struct Labelled
{
    std::string label;
    // Kept only to name the recordings in a failure message.
    juce::File file;
    std::vector<float> features;
};

// Leave-one-out search: each of the 18 clips in turn is the query, and the nearest of the other 17
// must carry its label. All features are gathered first, because a query has to be compared with
// clips that come later in the list too.
TEST (AudioAnalyser, NearestToEachRealRecordingIsOfItsOwnClass)
{
    // The first three of each kind in lmms-common's folders, by name.
    const std::vector<std::pair<std::string, std::vector<const char*>>> fixture {
        { "kick", { "drums/kick01.ogg", "drums/kick02.ogg", "drums/kick03.ogg" } },
        { "snare", { "drums/snare01.ogg", "drums/snare02.ogg", "drums/snare03.ogg" } },
        { "hat", { "drums/hihat_closed01.ogg", "drums/hihat_closed02.ogg", "drums/hihat_closed03.ogg" } },
        { "drum loop", { "beats/break01.ogg", "beats/break02.ogg", "beats/break03.ogg" } },
        { "bass loop", { "bassloops/briff01.ogg", "bassloops/rave_bass01.ogg", "bassloops/rave_bass02.ogg" } },
        { "pad", { "stringsnpads/bell_choir01.ogg", "stringsnpads/bell_choir02.ogg", "stringsnpads/chorus01.ogg" } },
    };
    AudioAnalyser analyser;
    std::vector<Labelled> clips;
    for (const auto& [label, files] : fixture)
        for (const auto* name : files)
        {
            const auto file = kLmmsSamples.getChildFile (name);
            // Stops with a hint about the missing package, which would otherwise look like a
            // failed analysis.
            ASSERT_TRUE (file.existsAsFile())
                << file.getFullPathName() << ": scripts/install-deps.sh installs lmms-common";
            const auto result = analyser.analyse (file);
            ASSERT_TRUE (result.has_value()) << name;
            expectWellFormed (*result);
            clips.push_back ({ label, file, result->features });
        }

    for (const auto& query : clips)
    {
        // Points into clips, which no longer grows at this stage, so the address stays valid.
        const Labelled* nearest = nullptr;
        float best = std::numeric_limits<float>::max();
        for (const auto& other : clips)
        {
            // Compares addresses, not labels: a clip's distance to itself is 0 and would win each
            // time, while others of its class must stay in the search.
            if (&other == &query)
                continue;
            const auto d = AudioAnalyser::distance (query.features.data(), other.features.data());
            // Strictly less, so the earlier clip is kept on a tie. A NaN distance never passes,
            // and if none passed the pointer would stay null, which the assertion after the loop
            // catches before it is used.
            if (d < best)
                best = d, nearest = &other;
        }
        ASSERT_NE (nearest, nullptr);
        EXPECT_EQ (nearest->label, query.label)
            << query.file.getFileName() << " is nearest to " << nearest->file.getFileName();
    }
}

// One analyser per thread: two at once give what one gives alone (run under ThreadSanitizer
// by scripts/sanitize.sh thread).
TEST (AudioAnalyser, AnalysersOnTwoThreadsAtOnceAgreeWithOneAlone)
{
    const auto file = kLmmsSamples.getChildFile ("beats/break01.ogg");
    ASSERT_TRUE (file.existsAsFile());
    // The reference result is made before the threads start, by an analyser of its own.
    const auto alone = AudioAnalyser().analyse (file);
    ASSERT_TRUE (alone.has_value());

    // One slot per thread: each writes only its own element, so no lock is needed. The file object
    // is shared but only read.
    std::optional<ClipAnalysis> results[2];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t)
        threads[t] = std::thread (
            [&results, &file, t]
            {
                // Made inside the thread, so the two share no analyser. Reusing it for three runs
                // also shows whether state left by one run changes the next, as the last result is
                // the one kept.
                AudioAnalyser analyser;
                for (int i = 0; i < 3; ++i)
                    results[t] = analyser.analyse (file);
            });
    // Both must be joined before the results are read, and before the thread objects are
    // destroyed, since destroying a joinable std::thread ends the program.
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
    {
        ASSERT_TRUE (r.has_value());
        // Exact equality on purpose: the same input has to give the same features, not merely
        // close ones.
        EXPECT_EQ (r->features, alone->features);
        EXPECT_EQ (r->waveform, alone->waveform);
        EXPECT_FLOAT_EQ (r->loudnessLufs, alone->loudnessLufs);
    }
}
} // namespace
