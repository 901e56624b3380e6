/*
 * Checks the JSON that the similar, analysis and waveforms routes answer, with a small library of
 * real audio files behind them. The fixture writes three clips, starts loading the content and
 * acquires an analysis of the library, then hands out providers whose callbacks reach back into
 * it. Each test asks a provider directly, without a web page, and compares the parsed answer and,
 * for refused input, the log line. The analysis runs in the background, so tests wait for all
 * three clips before they rely on counts or neighbours.
 */
#include "analysis/LibraryAnalysis.h"
#include "core/WorkerThread.h"
#include "library/LibraryFixture.h"
#include "library/LocalContentProvider.h"
#include "preview/PreviewTestSupport.h"
#include "support/TestSupport.h"
#include "web/ResourceProvider.h"

#include <gtest/gtest.h>

#include <random>

using namespace tarvelo;
using tarvelo::test::LibraryFixture;
using tarvelo::test::TempFolder;

namespace
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// Stretches the waiting times in sanitizer builds, where the code runs much slower: 30 seconds
// become 300.
constexpr int kSlower = 10;
#else
constexpr int kSlower = 1;
#endif

constexpr const char* kPack = "Dust_95_2_0";

/** A library of three clips with real OGG renders, its analysis and a provider over both. */
struct AnalysedRoutes
{
    AnalysedRoutes()
    {
        // The fixed seed gives the same noise on every run. Two sines close in pitch and one noise
        // make the expected neighbour clear: each sine should be nearest to the other.
        std::mt19937 random (3);
        std::uniform_real_distribution<float> hiss (-0.3f, 0.3f);
        const juce::AudioBuffer<float> audio[] = { test::makeSine (2, 22050, 44100.0, 110.0, 0.5f),
                                                   test::makeSine (2, 22050, 44100.0, 117.0, 0.4f),
                                                   test::makeAudio (
                                                       2, 22050, [&] (int, int) { return hiss (random); }) };
        const char* names[] = { "Sine_Low_95", "Sine_Low_Too_95", "Hiss_95" };
        for (int i = 0; i < 3; ++i)
        {
            library.pack (kPack).looseClip (names[i]);
            test::writeOgg (
                library.root().getChildFile (juce::String (kPack) + "/" + kPack + "_Render/" + names[i] + "_120.ogg"),
                audio[i],
                44100.0,
                4);
            // Kept in the order of names, which the tests rely on: 0 and 1 are the sines, 2 is the
            // noise.
            clips.add (library.root()
                           .getChildFile (juce::String (kPack) + "/" + kPack + "_alc/" + names[i] + ".alc")
                           .getFullPathName());
        }
        // The clips and renders are all on disk by now, so both the content and the analysis find
        // the finished library.
        content.startLoading();
        // A cache folder of its own keeps results of other runs out, so the clips really are
        // analysed here.
        analysis = LibraryAnalysis::acquire (library.rootPath(), cache.get().getFullPathName().toStdString());
    }

    ~AnalysedRoutes()
    {
        // Gives up the analysis, then waits for a marker job on the disposal worker. This has to
        // happen in the destructor's body, because the temporary folders are deleted with the
        // members afterwards.
        analysis.reset();
        std::atomic<bool> disposed { false };
        WorkerThread::disposal().post ([&disposed] { disposed = true; });
        EXPECT_TRUE (test::pumpMessagesUntil ([&] { return disposed.load(); }, 30000 * kSlower));
    }

    bool analysedAll() const
    {
        // Pumps messages while waiting and returns false when the time runs out. The total is
        // checked too, as the analysed count alone would not show that the whole library is known.
        return test::pumpMessagesUntil (
            [this]
            {
                const auto p = analysis->getProgress();
                return p.total == 3 && p.analysed == 3;
            },
            30000 * kSlower);
    }

    // The callbacks hold this fixture's address, so the fixture must outlive the provider; the
    // tests declare it first for that reason. Without the analysis, getAnalysis is not set here,
    // which lets a test ask the routes with none behind them.
    ResourceProvider provider (bool withAnalysis = true)
    {
        ResourceProvider::Callbacks callbacks { [] { return std::vector<float>(); },
                                                [] { return juce::var(); },
                                                [] { return 120; },
                                                [] { return juce::var(); },
                                                [this]() -> ContentProvider& { return content; },
                                                {} };
        if (withAnalysis)
            callbacks.getAnalysis = [this] { return analysis.get(); };
        return ResourceProvider (std::move (callbacks), ui.get());
    }

    /** The JSON a route answers (void when there is no answer or it is not JSON). */
    static juce::var ask (ResourceProvider& provider, const juce::String& path)
    {
        const auto answer = provider.getResource (path);
        if (! answer)
            return {};
        EXPECT_EQ (answer->mimeType, "application/json") << path;
        // The answer is a plain run of bytes, so its length is passed along rather than relying on
        // a terminating zero.
        return juce::JSON::parse (
            juce::String::fromUTF8 (reinterpret_cast<const char*> (answer->data.data()), (int) answer->data.size()));
    }

    LibraryFixture library;
    TempFolder cache, ui;
    // Must stay below library, since members are built in order of declaration and this one needs
    // the library's path.
    LocalContentProvider content { library.rootPath() };
    std::shared_ptr<LibraryAnalysis> analysis;
    juce::StringArray clips;
};

// Escapes for use as a parameter value: a slash becomes %2F, and an ampersand in a path cannot
// start a new parameter.
juce::String escaped (const juce::String& path) { return juce::URL::addEscapeChars (path, true); }

juce::String logSince (juce::int64 offset) { return test::logMessagesSince (offset).joinIntoString ("\n"); }
} // namespace

TEST (AnalysisRoutes, SimilarSoundsAnswerTheNearestClipsAndBadInputTheEmptyAnswer)
{
    AnalysedRoutes f;
    auto provider = f.provider();

    // Asked before the analysis is done: the answer waits for the clip (here, where it
    // cannot be answered later), then comes.
    const auto early = AnalysedRoutes::ask (provider, "/api/similar.json?alcPath=" + escaped (f.clips[2]) + "&limit=5");
    ASSERT_TRUE (early["elements"].isArray()) << juce::JSON::toString (early);
    // From here on the counts are fixed at 3, which the exact texts below depend on.
    ASSERT_TRUE (f.analysedAll());

    const auto answer = AnalysedRoutes::ask (provider, "/api/similar.json?alcPath=" + escaped (f.clips[0]));
    // Three clips less the one asked about leave two, with the other sine expected first and
    // distances that do not fall.
    ASSERT_EQ (answer["elements"].size(), 2) << juce::JSON::toString (answer);
    EXPECT_EQ (answer["elements"][0]["alcPath"].toString(), f.clips[1]);
    EXPECT_GE ((double) answer["elements"][1]["distance"], (double) answer["elements"][0]["distance"]);
    EXPECT_EQ ((int) answer["analysed"], 3);
    EXPECT_EQ ((int) answer["total"], 3);
    // Here limit comes before alcPath, so the order of the parameters must not matter.
    EXPECT_EQ (
        AnalysedRoutes::ask (provider, "/api/similar.json?limit=1&alcPath=" + escaped (f.clips[0]))["elements"].size(),
        1);

    // One refused request: what describes it in a failure message, and logged is a piece of text
    // that the log must gain.
    struct Case
    {
        const char* what;
        juce::String query;
        const char* logged;
    };
    const auto inside = escaped (f.clips[0]);
    // Two pairs are easy to mix up. A missing alcPath is logged as no clip named, but an empty one
    // as an unknown clip. The limit 1001 is just past the largest allowed, while the twenty nines
    // do not even fit in 64 bits. The NUL follows a valid path, so cutting the text there would
    // wrongly find the clip.
    const Case cases[] = {
        { "an unknown clip", "alcPath=" + escaped ("/nowhere/clip.alc"), "[SIMILAR] unknown clip: /nowhere/clip.alc" },
        { "a path out of the library",
          "alcPath=" + escaped (f.library.root().getFullPathName() + "/../../etc/passwd"),
          "[SIMILAR] unknown clip" },
        { "a clip's path with a NUL", "alcPath=" + inside + "%00", "[SIMILAR] no clip named" },
        { "bytes that are not UTF-8", "alcPath=%FF%FE%2Fetc", "[SIMILAR] no clip named" },
        { "no path", "limit=5", "[SIMILAR] no clip named" },
        { "an empty path", "alcPath=", "[SIMILAR] unknown clip" },
        { "a huge limit", "alcPath=" + inside + "&limit=99999999999999999999", "[SIMILAR] limit out of range" },
        { "a limit above 1000", "alcPath=" + inside + "&limit=1001", "[SIMILAR] limit out of range" },
        { "a limit of 0", "alcPath=" + inside + "&limit=0", "[SIMILAR] limit out of range" },
        { "a negative limit", "alcPath=" + inside + "&limit=-3", "[SIMILAR] limit out of range" },
        { "a limit that is no number", "alcPath=" + inside + "&limit=ten", "[SIMILAR] limit out of range" },
        { "a fractional limit", "alcPath=" + inside + "&limit=2.5", "[SIMILAR] limit out of range" },
    };
    for (const auto& c : cases)
    {
        // Taken anew for each case, so that a line logged by an earlier one cannot satisfy this
        // check.
        const auto offset = test::logFileSize();
        const auto empty = AnalysedRoutes::ask (provider, "/api/similar.json?" + c.query);
        // Compares the whole text on one line, so the order of the keys counts as well. A refused
        // request still reports the real progress, 3 of 3.
        EXPECT_EQ (juce::JSON::toString (empty, true), R"({"elements": [], "analysed": 3, "total": 3})") << c.what;
        EXPECT_TRUE (logSince (offset).contains (c.logged)) << c.what << "\n" << logSince (offset);
    }

    // Without an analysis every route answers empty.
    auto bare = f.provider (false);
    // The clip's path is a valid one, so the empty answer can only come from the missing analysis.
    EXPECT_EQ (juce::JSON::toString (AnalysedRoutes::ask (bare, "/api/similar.json?alcPath=" + inside), true),
               R"({"elements": [], "analysed": 0, "total": 0})");
    EXPECT_EQ (juce::JSON::toString (AnalysedRoutes::ask (bare, "/api/analysis.json"), true),
               R"({"analysed": 0, "total": 0})");
}

TEST (AnalysisRoutes, TheProgressAndTheWaveformsOfAnalysedClips)
{
    AnalysedRoutes f;
    auto provider = f.provider();
    ASSERT_TRUE (f.analysedAll());
    EXPECT_EQ (juce::JSON::toString (AnalysedRoutes::ask (provider, "/api/analysis.json"), true),
               R"({"analysed": 3, "total": 3})");

    // Names three clips by repeating alcPath. The unknown one in the middle is left out without a
    // gap, and the other two keep the order asked for.
    const auto waveforms =
        AnalysedRoutes::ask (provider,
                             "/api/waveforms.json?alcPath=" + escaped (f.clips[0])
                                 + "&alcPath=" + escaped ("/nowhere/clip.alc") + "&alcPath=" + escaped (f.clips[2]));
    ASSERT_EQ (waveforms["waveforms"].size(), 2) << juce::JSON::toString (waveforms);
    EXPECT_EQ (waveforms["waveforms"][0]["alcPath"].toString(), f.clips[0]);
    EXPECT_EQ (waveforms["waveforms"][1]["alcPath"].toString(), f.clips[2]);
    const auto& peaks = waveforms["waveforms"][0]["peaks"];
    ASSERT_EQ (peaks.size(), 64);
    for (int i = 0; i < peaks.size(); ++i)
        EXPECT_TRUE (peaks[i].isInt() && (int) peaks[i] >= 0 && (int) peaks[i] <= 255) << i;
    // The sine's amplitude of 0.5 on a scale up to 255 is 127.5, so about 128; the margin of 4
    // allows for the change made by lossy encoding.
    EXPECT_NEAR ((int) peaks[32], 128, 4);

    // More than 200 at once: the first 200, and a line.
    juce::String many;
    // Goes round the three clips to reach 250 names, so most are repeats. The check below is
    // therefore only an upper bound, and the log line shows that the cut was made.
    for (int i = 0; i < 250; ++i)
        many << "&alcPath=" << escaped (f.clips[i % 3]);
    const auto offset = test::logFileSize();
    // Drops the leading ampersand that the loop puts before the first parameter.
    EXPECT_LE (AnalysedRoutes::ask (provider, "/api/waveforms.json?" + many.substring (1))["waveforms"].size(), 200);
    EXPECT_TRUE (logSince (offset).contains ("[SIMILAR] waveforms asked for 250 clips, answering the first 200"));
    EXPECT_EQ (AnalysedRoutes::ask (provider, "/api/waveforms.json")["waveforms"].size(), 0);
}
