// Getting a drag's files ready: the clips' own files or their loops as WAV
// files, percent-encoded file URIs, and only files of the library. Loops wait
// in a bounded cache until a drag of them starts; one that cannot be made is
// answered with its reason, never with another file.
#include "plugin/DragPreparer.h"
#include "preview/LoopStretcher.h"
#include "preview/PreviewTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>

using namespace tarvelo;
using namespace tarvelo::test;

TEST (DragPreparer, EncodesFileUrisByteByByte)
{
    struct Case
    {
        const char* path;
        const char* uri;
    };
    for (const auto& c : { Case { "/a/b.alc", "file:///a/b.alc" },
                           Case { "/Night Drive/x_1-2.~", "file:///Night%20Drive/x_1-2.~" },
                           Case { "/100%/#?&+=;,'", "file:///100%25/%23%3F%26%2B%3D%3B%2C%27" },
                           Case { "/Ch\xc3\xb6re/\xe2\x99\xaf", "file:///Ch%C3%B6re/%E2%99%AF" } })
        EXPECT_EQ (DragPreparer::fileUri (juce::String::fromUTF8 (c.path)), c.uri) << c.path;
}

namespace
{
ino_t inodeOf (const juce::File& file)
{
    struct stat info
    {
    };
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
}

struct DragPreparerInLibrary : ::testing::Test
{
    TempFolder library, music, cacheHome;
    juce::File cache = cacheHome / "Prepared Loops";
    juce::File clip = library.makeFile ("Pack One/Pack One_alc/Pad Wide.alc", "clip");
    juce::File bare = library.makeFile ("Pack One/Pack One_alc/No Renders.alc", "clip");
    juce::File render = writeOgg (library / "Pack One/Pack One_Render/Pad Wide_120.ogg",
                                  makeSine (2, 48000 * 17, 48000.0, 220.0),
                                  48000.0);
    juce::File outside = music.makeFile ("elsewhere.alc", "x");
    DragPreparer preparer { [this] (const juce::String& path) -> std::optional<juce::File>
                            {
                                const juce::File file (path);
                                return juce::File::isAbsolutePath (path) && file.isAChildOf (library.get())
                                           ? std::optional (file)
                                           : std::nullopt;
                            },
                            music / "Drag Audio",
                            cache };

    juce::var prepare (const juce::String& requestJson, const LoopExporter::Fit& fit = {})
    {
        return prepareWith (preparer, requestJson, fit);
    }

    static juce::var
        prepareWith (DragPreparer& with, const juce::String& requestJson, const LoopExporter::Fit& fit = {})
    {
        juce::var answer;
        bool done = false;
        with.prepare (juce::JSON::parse (requestJson),
                      fit,
                      [&] (juce::var a)
                      {
                          answer = a;
                          done = true;
                      });
        EXPECT_TRUE (pumpMessagesUntil ([&] { return done; }, 30000));
        return answer;
    }

    juce::String element (const juce::File& alc, bool withRenders = true)
    {
        return "{ \"alcPath\": " + juce::JSON::toString (alc.getFullPathName()) + ", \"renders\": "
               + (withRenders ? "{ \"120\": " + juce::JSON::toString (render.getFullPathName()) + " }" : "{}") + " }";
    }
};
} // namespace

TEST_F (DragPreparerInLibrary, AnswersTheClipsOrTheirLoopsAsAudio)
{
    const auto clips = prepare ("{ \"as\": \"clip\", \"elements\": [" + element (clip) + ", " + element (bare) + "] }");
    EXPECT_EQ (juce::JSON::toString (clips["files"], true),
               juce::JSON::toString (juce::Array<juce::var> { clip.getFullPathName(), bare.getFullPathName() }, true));
    EXPECT_EQ (clips["uris"][0].toString(), DragPreparer::fileUri (clip.getFullPathName()));
    EXPECT_EQ ((bool) clips["pageDrag"], DragPreparer::pageDrags());

    // A clip without renders drags its clip file; the WAV is named for a folder named after
    // the pack, and waits in the cache until a drag of it starts.
    const auto audio =
        prepare ("{ \"as\": \"audio\", \"elements\": [" + element (clip) + ", " + element (bare, false) + "] }");
    const auto wav = music / "Drag Audio/Pack One/Pad Wide 120 BPM.wav";
    const auto cached = cache.getChildFile ("Pack One/Pad Wide 120 BPM.wav");
    ASSERT_EQ (audio["files"].size(), 2);
    EXPECT_EQ (audio["files"][0].toString(), wav.getFullPathName());
    EXPECT_EQ (audio["files"][1].toString(), bare.getFullPathName());
    EXPECT_EQ (audio["uris"][0].toString(), DragPreparer::fileUri (wav.getFullPathName()));
    EXPECT_FALSE (wav.exists());
    EXPECT_TRUE (cached.existsAsFile());

    // Answered files may be dragged, and so may library files; nothing else. A loop's drag
    // puts the cached file into the audio folder: the same file, not a copy.
    juce::String whyNot;
    EXPECT_EQ (preparer.fileForDrag (wav.getFullPathName(), whyNot), std::optional (wav)) << whyNot;
    EXPECT_TRUE (wav.existsAsFile());
    EXPECT_EQ (inodeOf (wav), inodeOf (cached));
    EXPECT_EQ (preparer.fileForDrag (clip.getFullPathName(), whyNot), std::optional (clip));
    EXPECT_FALSE (preparer.fileForDrag (outside.getFullPathName(), whyNot).has_value());
    EXPECT_FALSE (
        preparer.fileForDrag ((music / "Drag Audio/Pack One/Other 120 BPM.wav").getFullPathName(), whyNot).has_value());
}

// Browsing writes nothing the user sees: loops wait in the cache, which keeps within its
// limit by dropping the loops used longest ago. A loop that was dragged lasts in the audio
// folder after the cache dropped it.
TEST_F (DragPreparerInLibrary, BrowsingFillsOnlyABoundedCache)
{
    // 768,000 frames of 24-bit stereo: a loop takes 4.6 MB; the limit holds two.
    constexpr std::int64_t loopBytes = 768000 * 6 + 44;
    DragPreparer small { [this] (const juce::String& path) -> std::optional<juce::File>
                         {
                             const juce::File file (path);
                             return file.isAChildOf (library.get()) ? std::optional (file) : std::nullopt;
                         },
                         music / "Drag Audio",
                         cache,
                         loopBytes * 2 + loopBytes / 2 };
    juce::StringArray answered;
    for (const auto* name : { "A", "B", "C", "D" })
    {
        const auto alc = library.makeFile ("Pack One/Pack One_alc/" + juce::String (name) + ".alc", "clip");
        const auto answer = prepareWith (small, "{ \"as\": \"audio\", \"elements\": [" + element (alc) + "] }");
        ASSERT_EQ (answer["files"].size(), 1) << name;
        answered.add (answer["files"][0].toString());
        if (answered.size() == 1)
        {
            // The first is dragged: it reaches the audio folder, and outlives its eviction.
            juce::String whyNot;
            ASSERT_TRUE (small.fileForDrag (answered[0], whyNot).has_value()) << whyNot;
        }
    }

    juce::StringArray inCache;
    std::int64_t cacheBytes = 0;
    for (const auto& f : cache.findChildFiles (juce::File::findFiles, true, "*"))
    {
        inCache.add (f.getFileName());
        cacheBytes += f.getSize();
    }
    inCache.sort (false);
    EXPECT_EQ (inCache.joinIntoString (", "), "C 120 BPM.wav, D 120 BPM.wav");
    EXPECT_LE (cacheBytes, loopBytes * 2 + loopBytes / 2);

    const auto dragged = music / "Drag Audio";
    EXPECT_EQ (dragged.findChildFiles (juce::File::findFiles, true, "*").size(), 1);
    EXPECT_GT (juce::File (answered[0]).getSize(), loopBytes - 1000);

    // A loop evicted before its drag is not dragged: the page hears why and asks again.
    juce::String whyNot;
    EXPECT_FALSE (small.fileForDrag (answered[1], whyNot).has_value());
    EXPECT_TRUE (whyNot.contains ("gone")) << whyNot;
    EXPECT_FALSE (juce::File (answered[1]).exists());
}

// A loop that cannot be made is answered with the reason and no files: the drag never
// carries the clip file (which a DAW here cannot read) or anything else in its place.
TEST_F (DragPreparerInLibrary, ALoopThatCannotBeMadeIsAnsweredWithItsReason)
{
    const auto junk = library.makeFile ("Pack One/Pack One_Render/Pad Wide_133.ogg", "not audio");
    struct Case
    {
        const char* what;
        juce::String renders;
        std::function<void()> before;
        const char* reason; // a part of it
    };
    for (const auto& c : { Case { "an unreadable render",
                                  "{ \"133\": " + juce::JSON::toString (junk.getFullPathName()) + " }",
                                  [] {},
                                  "cannot read the render" },
                           Case { "a cache folder that cannot be made",
                                  "{ \"120\": " + juce::JSON::toString (render.getFullPathName()) + " }",
                                  [this] { cache.replaceWithText ("a file where the folder goes"); },
                                  "cannot make the folder" } })
    {
        SCOPED_TRACE (c.what);
        c.before();
        const auto answer =
            prepare ("{ \"as\": \"audio\", \"elements\": [{ \"alcPath\": "
                         + juce::JSON::toString (clip.getFullPathName()) + ", \"renders\": " + c.renders + " }] }",
                     { 133.0, 48000.0, false, 0, {} });
        EXPECT_EQ (answer["files"].size(), 0) << juce::JSON::toString (answer);
        EXPECT_EQ (answer["uris"].size(), 0);
        ASSERT_EQ (answer["errors"].size(), 1) << juce::JSON::toString (answer);
        EXPECT_EQ (answer["errors"][0]["alcPath"].toString(), clip.getFullPathName());
        EXPECT_TRUE (answer["errors"][0]["reason"].toString().contains (c.reason))
            << answer["errors"][0]["reason"].toString();
    }
}

// Preparing a loop for a drag that may never come gives way to a preview being made in
// key: its export does not write while a preview's stretch is under way.
TEST_F (DragPreparerInLibrary, AnExportWaitsWhileAPreviewIsMadeInKey)
{
    std::atomic<bool> inPreview { false }, release { false };
    std::thread preview (
        [&]
        {
            LoopBuffer source;
            source.sampleRate = 48000;
            source.bpm = 120;
            source.numChannels = 1;
            source.buffer = makeSine (1, 768001, 48000.0, 220.0);
            source.effectiveLoop = 768000;
            LoopStretcher::Progressive progressive;
            progressive.partial = [&] (std::unique_ptr<LoopBuffer>&)
            {
                inPreview = true;
                while (! release)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
            };
            (void) LoopStretcher::stretch (source, 100.0, 0.0, LoopStretcher::Engine::faster, {}, progressive);
            inPreview = false;
        });
    ASSERT_TRUE (pumpMessagesUntil ([&] { return inPreview.load(); }, 30000))
        << "the preview's stretch never handed out a part";
    ASSERT_TRUE (LoopStretcher::previewUnderWay());

    bool done = false;
    juce::var answer;
    preparer.prepare (juce::JSON::parse ("{ \"as\": \"audio\", \"elements\": [" + element (clip) + "] }"),
                      {},
                      [&] (juce::var a)
                      {
                          answer = a;
                          done = true;
                      });
    // The export starts its file, then waits at its first chunk for as long as the preview is made.
    ASSERT_TRUE (pumpMessagesUntil (
        [&] { return cache.findChildFiles (juce::File::findFiles, true, "*.partial").size() == 1; }, 30000));
    const auto partial = cache.findChildFiles (juce::File::findFiles, true, "*.partial")[0];
    const auto until = juce::Time::getMillisecondCounter() + 500;
    while (juce::Time::getMillisecondCounter() < until)
    {
        ASSERT_FALSE (done);
        ASSERT_LT (partial.getSize(), 65536 * 6) << "the export wrote audio while the preview was being made";
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    release = true;
    preview.join();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return done; }, 30000));
    EXPECT_EQ (answer["files"].size(), 1) << juce::JSON::toString (answer);
}

TEST_F (DragPreparerInLibrary, AnswersEmptyListsForOddRequests)
{
    const auto outsideRender = writeOgg (music / "Evil_120.ogg", makeSine (1, 48000, 48000.0, 100.0), 48000.0);
    for (const auto& request : juce::StringArray {
             "null",
             "{}",
             "{ \"as\": \"video\", \"elements\": [" + element (clip) + "] }",
             "{ \"as\": \"clip\", \"elements\": 5 }",
             "{ \"as\": \"clip\", \"elements\": [7, { \"alcPath\": 3 }, { \"alcPath\": \"../etc/passwd\" }] }",
             "{ \"as\": \"audio\", \"elements\": [{ \"alcPath\": " + juce::JSON::toString (outside.getFullPathName())
                 + " }] }" })
    {
        const auto answer = prepare (request);
        EXPECT_EQ (answer["files"].size(), 0) << request;
        EXPECT_EQ (answer["uris"].size(), 0) << request;
    }

    // A render outside the library is not read: the clip file is dragged instead.
    const auto answer =
        prepare ("{ \"as\": \"audio\", \"elements\": [{ \"alcPath\": " + juce::JSON::toString (clip.getFullPathName())
                 + ", \"renders\": { \"120\": " + juce::JSON::toString (outsideRender.getFullPathName()) + " } }] }");
    ASSERT_EQ (answer["files"].size(), 1);
    EXPECT_EQ (answer["files"][0].toString(), clip.getFullPathName());
}

// Clips of one name in two folders of a pack get a loop each.
TEST_F (DragPreparerInLibrary, ClipsOfOneNameInTwoFoldersGetLoopsOfTheirOwn)
{
    const auto first = library.makeFile ("Pack One/Pack One_alc/Drums/Loop.alc", "clip");
    const auto second = library.makeFile ("Pack One/Pack One_alc/Keys/Loop.alc", "clip");
    const auto keysRender = writeOgg (
        library / "Pack One/Pack One_Render/Keys Loop_120.ogg", makeSine (1, 48000 * 17, 48000.0, 440.0), 48000.0);
    const auto elementWith = [] (const juce::File& alc, const juce::File& r)
    {
        return "{ \"alcPath\": " + juce::JSON::toString (alc.getFullPathName())
               + ", \"renders\": { \"120\": " + juce::JSON::toString (r.getFullPathName()) + " } }";
    };
    const auto answer = prepare ("{ \"as\": \"audio\", \"elements\": [" + elementWith (first, render) + ", "
                                 + elementWith (second, keysRender) + "] }");
    ASSERT_EQ (answer["files"].size(), 2);
    EXPECT_EQ (answer["files"][0].toString(), (music / "Drag Audio/Pack One/Drums/Loop 120 BPM.wav").getFullPathName());
    EXPECT_EQ (answer["files"][1].toString(), (music / "Drag Audio/Pack One/Keys/Loop 120 BPM.wav").getFullPathName());
    for (int i = 0; i < 2; ++i)
    {
        juce::String whyNot;
        ASSERT_TRUE (preparer.fileForDrag (answer["files"][i].toString(), whyNot)) << whyNot;
    }
    EXPECT_NE (juce::File (answer["files"][0].toString()).getSize(), 0);
    EXPECT_NE (juce::File (answer["files"][0].toString()).loadFileAsString(),
               juce::File (answer["files"][1].toString()).loadFileAsString());
}

// A newer request makes an export still under way stale: it answers no files and
// leaves no file behind; the newer one is answered.
TEST_F (DragPreparerInLibrary, ANewerRequestCancelsTheExportUnderWay)
{
    juce::var firstAnswer, secondAnswer;
    int answers = 0;
    preparer.prepare (juce::JSON::parse ("{ \"as\": \"audio\", \"elements\": [" + element (clip) + "] }"),
                      LoopExporter::Fit {},
                      [&] (juce::var a)
                      {
                          firstAnswer = a;
                          ++answers;
                      });
    preparer.prepare (juce::JSON::parse ("{ \"as\": \"clip\", \"elements\": [" + element (bare) + "] }"),
                      LoopExporter::Fit {},
                      [&] (juce::var a)
                      {
                          secondAnswer = a;
                          ++answers;
                      });
    ASSERT_TRUE (pumpMessagesUntil ([&] { return answers == 2; }, 30000));
    EXPECT_EQ (firstAnswer["files"].size(), 0);
    EXPECT_EQ (secondAnswer["files"][0].toString(), bare.getFullPathName());
    EXPECT_FALSE ((music / "Drag Audio/Pack One/Pad Wide 120 BPM.wav").exists());
    EXPECT_EQ ((music / "Drag Audio").findChildFiles (juce::File::findFiles, true, "*.partial").size(), 0);
}
