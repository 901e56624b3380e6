// Getting a drag's files ready: the clips' own files or their loops as WAV
// files, percent-encoded file URIs, and only files of the library.
#include "plugin/DragPreparer.h"
#include "preview/PreviewTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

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
struct DragPreparerInLibrary : ::testing::Test
{
    TempFolder library, music;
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
                            music / "Drag Audio" };

    juce::var prepare (const juce::String& requestJson, const LoopExporter::Fit& fit = {})
    {
        juce::var answer;
        bool done = false;
        preparer.prepare (juce::JSON::parse (requestJson),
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

    // A clip without renders drags its clip file; the WAV goes into a folder named after the pack.
    const auto audio =
        prepare ("{ \"as\": \"audio\", \"elements\": [" + element (clip) + ", " + element (bare, false) + "] }");
    const auto wav = music / "Drag Audio/Pack One/Pad Wide 120 BPM.wav";
    ASSERT_EQ (audio["files"].size(), 2);
    EXPECT_EQ (audio["files"][0].toString(), wav.getFullPathName());
    EXPECT_EQ (audio["files"][1].toString(), bare.getFullPathName());
    EXPECT_EQ (audio["uris"][0].toString(), DragPreparer::fileUri (wav.getFullPathName()));
    EXPECT_TRUE (wav.existsAsFile());

    // Answered files may be dragged, and so may library files; nothing else.
    EXPECT_EQ (preparer.draggableFile (wav.getFullPathName()), std::optional (wav));
    EXPECT_EQ (preparer.draggableFile (clip.getFullPathName()), std::optional (clip));
    EXPECT_FALSE (preparer.draggableFile (outside.getFullPathName()).has_value());
    EXPECT_FALSE (
        preparer.draggableFile ((music / "Drag Audio/Pack One/Other 120 BPM.wav").getFullPathName()).has_value());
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
    const auto keysRender = writeOgg (library / "Pack One/Pack One_Render/Keys Loop_120.ogg",
                                      makeSine (1, 48000 * 17, 48000.0, 440.0),
                                      48000.0);
    const auto elementWith = [] (const juce::File& alc, const juce::File& r)
    {
        return "{ \"alcPath\": " + juce::JSON::toString (alc.getFullPathName()) + ", \"renders\": { \"120\": "
               + juce::JSON::toString (r.getFullPathName()) + " } }";
    };
    const auto answer = prepare ("{ \"as\": \"audio\", \"elements\": [" + elementWith (first, render) + ", "
                                 + elementWith (second, keysRender) + "] }");
    ASSERT_EQ (answer["files"].size(), 2);
    EXPECT_EQ (answer["files"][0].toString(), (music / "Drag Audio/Pack One/Drums/Loop 120 BPM.wav").getFullPathName());
    EXPECT_EQ (answer["files"][1].toString(), (music / "Drag Audio/Pack One/Keys/Loop 120 BPM.wav").getFullPathName());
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

// An export that ends after its window closed posts nothing: its answer is dropped on the
// export thread, so nothing of it waits in the message queue to run after the last instance
// of the plug-in is gone. No message is pumped while this waits.
TEST_F (DragPreparerInLibrary, AnExportEndingAfterTheWindowClosedPostsNothing)
{
    const auto done = std::make_shared<int> (0);
    {
        DragPreparer closing ([this] (const juce::String& path) { return std::optional (juce::File (path)); },
                              music / "Drag Audio");
        closing.prepare (juce::JSON::parse ("{ \"as\": \"audio\", \"elements\": [" + element (clip) + "] }"),
                         LoopExporter::Fit {},
                         [done] (juce::var) { ++*done; });
    }

    const auto end = juce::Time::getMillisecondCounter() + 30000;
    while (done.use_count() > 1 && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (5);
    EXPECT_EQ (done.use_count(), 1) << "the answer waits in the message queue";
    EXPECT_EQ (*done, 0);
}
