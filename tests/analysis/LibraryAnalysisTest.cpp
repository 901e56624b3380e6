/*
 * Runs the background analysis over small libraries of generated audio written to disk, and checks
 * what it finds, what it stores and how it stops. A test fills an AnalysedLibrary, acquires an
 * analysis on its root and cache folder, polls progress while pumping messages, then asks for
 * results by clip path. The store file carries results from one session to the next and is written
 * on the disposal thread, so release() has to finish before a test reads or damages the store.
 * Thread and render counts come from static functions, so tests compare them with values taken
 * beforehand.
 */
#include "analysis/LibraryAnalysis.h"

#include "analysis/AnalysisStore.h"
#include "core/WorkerThread.h"
#include "library/LibraryFixture.h"
#include "preview/PreviewTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <random>
#include <thread>

using namespace tarvelo;
using tarvelo::test::LibraryFixture;
using tarvelo::test::TempFolder;

namespace
{
constexpr double kRate = 44100.0;
constexpr const char* kPack = "Dust_95_2_0";

// Sanitizer builds run many times slower: the ceilings of the waits grow with them.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kSlower = 10;
#else
// A 30000 ms wait stays 30 s here and becomes 300 s in a sanitizer build; the 50 ms stop limit
// becomes 500 ms.
constexpr int kSlower = 1;
#endif

juce::AudioBuffer<float> noise (int frames, float amplitude, unsigned seed)
{
    // The generator is seeded anew on each call, so the same seed repeats the same audio;
    // different seeds keep two noise clips from being equal.
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> value (-amplitude, amplitude);
    return test::makeAudio (2, frames, [&] (int, int) { return value (random); });
}

/** A library of real OGG renders, one per clip, and a cache folder of its own. */
struct AnalysedLibrary
{
    LibraryFixture library;
    TempFolder cacheFolder;
    // Built from cacheFolder, so it must stay declared after it: members are initialised in the
    // order of their declaration.
    std::string cache = cacheFolder.get().getFullPathName().toStdString();

    // A clip "<name>_95" with its render "<name>_95_120.ogg" holding audio.
    std::string addClip (const juce::String& name, const juce::AudioBuffer<float>& audio)
    {
        library.pack (kPack).looseClip (name + "_95");
        test::writeOgg (renderOf (name), audio, kRate, 4);
        // The returned path is the key the tests query the analysis with, so it must match the
        // clip's place on disk: "Hiss" gives <root>/Dust_95_2_0/Dust_95_2_0_alc/Hiss_95.alc.
        return library.root()
            .getChildFile (juce::String (kPack) + "/" + kPack + "_alc/" + name + "_95.alc")
            .getFullPathName()
            .toStdString();
    }

    juce::File renderOf (const juce::String& name) const
    {
        return library.root().getChildFile (juce::String (kPack) + "/" + kPack + "_Render/" + name + "_95_120.ogg");
    }

    std::string storePath() const { return AnalysisStore::pathFor (cache, library.rootPath()); }
};

/** Polls until the analysis has gone through its library: every clip analysed. */
bool analysedAll (LibraryAnalysis& analysis, std::int64_t clips, int timeoutMs = 30000)
{
    return test::pumpMessagesUntil (
        [&]
        {
            // One snapshot serves both comparisons. Checking the total too keeps a library with a
            // missing or surplus clip from passing.
            const auto p = analysis.getProgress();
            return p.total == clips && p.analysed == clips;
        },
        timeoutMs * kSlower);
}

/** Lets go of an analysis and polls until its thread has ended and the store is written. */
void release (std::shared_ptr<LibraryAnalysis>& analysis)
{
    // Read before the reset, since the thread may end at once afterwards. The caller must hold the
    // last reference, or the count will not drop by one.
    const auto threadsBefore = LibraryAnalysis::getRunningThreads();
    analysis.reset();
    // The disposal thread joins it and writes the store: a job posted after it runs after it.
    std::atomic<bool> disposed { false };
    WorkerThread::disposal().post ([&disposed] { disposed = true; });
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return disposed.load(); }, 30000 * kSlower));
    EXPECT_EQ (LibraryAnalysis::getRunningThreads(), threadsBefore - 1);
}

// Takes an offset from logFileSize(), so that lines logged earlier cannot satisfy or confuse a
// check.
juce::String logSince (juce::int64 offset) { return test::logMessagesSince (offset).joinIntoString ("\n"); }
} // namespace

// Four sessions share one fixture and one starting count, so the expected numbers of decoded
// renders are running totals: 3 after the first, still 3 after the restart, 4 after the rewrite
// and still 4 after the removal.
TEST (LibraryAnalysis, AnalysesRealRendersKeepsThemAcrossARestartAndRedoesAChangedOne)
{
    AnalysedLibrary fixture;
    const auto low = fixture.addClip ("Sine_Low", test::makeSine (2, 88200, kRate, 110.0, 0.5f));
    const auto quiet = fixture.addClip ("Sine_Quiet", test::makeSine (2, 88200, kRate, 110.0, 0.05f));
    const auto hiss = fixture.addClip ("Hiss", noise (88200, 0.3f, 1));

    const auto before = LibraryAnalysis::getRendersAnalysed();
    auto analysis = LibraryAnalysis::acquire (fixture.library.rootPath(), fixture.cache);
    ASSERT_TRUE (analysedAll (*analysis, 3)) << analysis->getProgress().analysed;
    EXPECT_EQ (LibraryAnalysis::getRendersAnalysed() - before, 3);

    // What was found: a quiet sine 20 dB below the loud one, and a waveform of its level.
    const auto loud = analysis->getLoudness (low), soft = analysis->getLoudness (quiet);
    ASSERT_TRUE (loud && soft);
    // The amplitudes 0.5 and 0.05 differ by a factor of 10, and 20 * log10(10) is 20 dB. The half
    // decibel leaves room for the lossy OGG encoding.
    EXPECT_NEAR (*loud - *soft, 20.0f, 0.5f);
    const auto waveform = analysis->getWaveform (low);
    ASSERT_TRUE (waveform.has_value());
    EXPECT_NEAR ((int) (*waveform)[32], 128, 4); // peaks of 0.5
    EXPECT_FALSE (analysis->getWaveform ("/not/in/the/library.alc").has_value());
    release (analysis);
    ASSERT_TRUE (juce::File (fixture.storePath()).existsAsFile());

    // A new session reads the store and decodes nothing.
    const auto offset = test::logFileSize();
    analysis = LibraryAnalysis::acquire (fixture.library.rootPath(), fixture.cache);
    ASSERT_TRUE (analysedAll (*analysis, 3));
    EXPECT_EQ (LibraryAnalysis::getRendersAnalysed() - before, 3) << logSince (offset);
    // Compares with the first session's value exactly, so the store must give the loudness back
    // without rounding it.
    EXPECT_EQ (analysis->getLoudness (low), loud);
    release (analysis);

    // A render rewritten (its size and time change) is analysed again, alone.
    test::writeOgg (fixture.renderOf ("Hiss"), noise (44100, 0.1f, 2), kRate, 4);
    // Moved ten seconds ahead so that the time differs from the stored one even where the file
    // system keeps coarse times and the test runs fast.
    ASSERT_TRUE (fixture.renderOf ("Hiss").setLastModificationTime (juce::Time::getCurrentTime()
                                                                    + juce::RelativeTime::seconds (10)));
    analysis = LibraryAnalysis::acquire (fixture.library.rootPath(), fixture.cache);
    ASSERT_TRUE (analysedAll (*analysis, 3));
    EXPECT_EQ (LibraryAnalysis::getRendersAnalysed() - before, 4);
    release (analysis);

    // A removed clip is dropped from the table and from the store.
    ASSERT_TRUE (fixture.renderOf ("Hiss").deleteFile());
    // Both the render and the .alc file go, which brings the expected total down from 3 to 2.
    ASSERT_TRUE (juce::File (juce::String::fromUTF8 (hiss.c_str())).deleteFile());
    analysis = LibraryAnalysis::acquire (fixture.library.rootPath(), fixture.cache);
    ASSERT_TRUE (analysedAll (*analysis, 2));
    EXPECT_EQ (LibraryAnalysis::getRendersAnalysed() - before, 4);
    release (analysis);
    const auto stored = AnalysisStore::read (fixture.storePath());
    ASSERT_TRUE (stored.has_value());
    EXPECT_EQ (stored->size(), 2u);
}

TEST (LibraryAnalysis, ADamagedStoreIsAnalysedAgainAndReplaced)
{
    AnalysedLibrary fixture;
    fixture.addClip ("Sine_Low", test::makeSine (2, 44100, kRate, 110.0, 0.5f));
    fixture.addClip ("Hiss", noise (44100, 0.3f, 1));
    auto analysis = LibraryAnalysis::acquire (fixture.library.rootPath(), fixture.cache);
    ASSERT_TRUE (analysedAll (*analysis, 2));
    release (analysis);

    {
        // Opening for reading and writing keeps the content, where writing alone would empty the
        // file. One byte is overwritten ten from the end, so the size stays the same, and the
        // block closes the file before the next session reads it.
        std::fstream file (fixture.storePath(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp (-10, std::ios::end);
        file.put ('\x5a');
    }
    // Taken after the first session, so the 2 expected below are renders decoded again because the
    // store was refused.
    const auto before = LibraryAnalysis::getRendersAnalysed();
    const auto offset = test::logFileSize();
    analysis = LibraryAnalysis::acquire (fixture.library.rootPath(), fixture.cache);
    ASSERT_TRUE (analysedAll (*analysis, 2));
    EXPECT_EQ (LibraryAnalysis::getRendersAnalysed() - before, 2);
    EXPECT_TRUE (logSince (offset).contains ("[ANALYSIS] store not used: " + juce::String (fixture.storePath())
                                             + " (its records are damaged)"))
        << logSince (offset);
    release (analysis);
    const auto stored = AnalysisStore::read (fixture.storePath());
    ASSERT_TRUE (stored.has_value());
    EXPECT_EQ (stored->size(), 2u);
}

TEST (LibraryAnalysis, SimilarSoundsComeNearestFirstAndAnUnanalysedClipIsAnalysedFirst)
{
    AnalysedLibrary fixture;
    const auto low = fixture.addClip ("A_Sine_Low", test::makeSine (2, 44100, kRate, 110.0, 0.5f));
    // 116 Hz at 0.45 is close to 110 Hz at 0.5 in both pitch and level, while the noise and the
    // clicks are different kinds of sound: this clip has to come first.
    const auto lowToo = fixture.addClip ("B_Sine_Low_Too", test::makeSine (2, 44100, kRate, 116.0, 0.45f));
    const auto hiss = fixture.addClip ("C_Hiss", noise (44100, 0.3f, 1));
    const auto clicks = fixture.addClip ("D_Clicks", test::makeClickTrack (44100, kRate, 11025));

    auto analysis = LibraryAnalysis::acquire (fixture.library.rootPath(), fixture.cache);
    // Waits for the clips to be counted, not analysed, so that the query below can still meet a
    // clip without a result.
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return analysis->getProgress().total == 4; }, 30000 * kSlower));

    // Asked before the thread got to it, the last clip is analysed next, and then answered.
    auto answer = analysis->findSimilar (clicks, 50);
    // Whether the clip is still pending depends on timing, so both courses are accepted; they must
    // end in the same answered status.
    if (answer.status == LibraryAnalysis::Status::pending)
    {
        EXPECT_TRUE (analysis->waitUntilAnalysed (clicks, 30000 * kSlower));
        answer = analysis->findSimilar (clicks, 50);
    }
    EXPECT_EQ (answer.status, LibraryAnalysis::Status::answered);

    // The ranking needs the whole library analysed: a clip still waiting could be absent from the
    // three neighbours expected.
    ASSERT_TRUE (analysedAll (*analysis, 4));
    answer = analysis->findSimilar (low, 50);
    ASSERT_EQ (answer.status, LibraryAnalysis::Status::answered);
    ASSERT_EQ (answer.elements.size(), 3u); // the others, itself left out
    EXPECT_EQ (answer.elements[0].first, lowToo);
    for (size_t i = 1; i < answer.elements.size(); ++i)
        EXPECT_LE (answer.elements[i - 1].second, answer.elements[i].second);
    // The limit cuts the three neighbours to one. A path outside the library is reported as
    // unknown rather than pending, since waiting would never answer it.
    EXPECT_EQ (analysis->findSimilar (low, 1).elements.size(), 1u);
    EXPECT_EQ (analysis->findSimilar ("/elsewhere/x.alc", 50).status, LibraryAnalysis::Status::unknown);
    juce::ignoreUnused (hiss);
    release (analysis);
}

TEST (LibraryAnalysis, LettingGoEndsItsThreadWithin50MillisecondsWhileItAnalyses)
{
    // Renders long enough that the thread is inside one when it is told to stop.
    AnalysedLibrary fixture;
    // Each render is 30 s long, 1,323,000 frames per channel, and has its own seed.
    for (int i = 0; i < 4; ++i)
        fixture.addClip ("Long_" + juce::String (i), noise ((int) kRate * 30, 0.3f, (unsigned) i));

    const auto threadsBefore = LibraryAnalysis::getRunningThreads();
    const auto before = LibraryAnalysis::getRendersAnalysed();
    auto analysis = LibraryAnalysis::acquire (fixture.library.rootPath(), fixture.cache);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return analysis->getProgress().total == 4; }, 30000 * kSlower));
    // One render finished proves that the thread is decoding, with up to three left to interrupt.
    ASSERT_TRUE (
        test::pumpMessagesUntil ([&] { return LibraryAnalysis::getRendersAnalysed() > before; }, 30000 * kSlower));

    const auto stopAsked = std::chrono::steady_clock::now();
    // Not release(), which would also wait for the disposal job: the time measured here runs until
    // the thread count falls.
    analysis.reset();
    // Short sleeps keep the measurement fine against a 50 ms limit, and the ten seconds turn a
    // thread that never ends into a failure instead of a hang.
    while (LibraryAnalysis::getRunningThreads() > threadsBefore
           && std::chrono::steady_clock::now() - stopAsked < std::chrono::seconds (10))
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - stopAsked).count();
    std::cout << "[ INFO     ] the analysis thread ended " << ms << " ms after its last user let go, "
              << LibraryAnalysis::getRendersAnalysed() - before << " of 4 renders analysed" << std::endl;
    EXPECT_EQ (LibraryAnalysis::getRunningThreads(), threadsBefore);
    EXPECT_LT (ms, 50.0 * kSlower);
    // Fewer than 4 shows that the thread was stopped midway and had not simply run out of work.
    EXPECT_LT (LibraryAnalysis::getRendersAnalysed() - before, 4);
}
