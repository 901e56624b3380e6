// The controller: one-shot notices, the selected tempo, background jobs, and
// the loading, audio and message threads working on one player at once.
#include "preview/PreviewController.h"
#include "PreviewTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace tarvelo;
using namespace tarvelo::test;

namespace
{
std::map<int, std::string> standardRenders (const TempFolder& dir, int frames = 4410)
{
    std::map<int, std::string> renders;
    for (int bpm : { 120, 133, 145 })
        renders[bpm] =
            writeOgg (dir / (juce::String (bpm) + ".ogg"), makeSine (2, frames, 44100.0, bpm * 2.0), 44100.0, 0)
                .getFullPathName()
                .toStdString();
    return renders;
}

juce::StringArray loadLines (juce::int64 offset)
{
    juce::StringArray lines;
    for (auto& m : logMessagesSince (offset))
        if (m.startsWith ("[LOAD] ") || m.startsWith ("[CROSSFADE] "))
            lines.add (m);
    return lines;
}

struct Notice
{
    enum Kind
    {
        changed,
        mismatch
    } kind;
    int bpm = 0;
};

struct NoticeCase
{
    const char* name;
    std::vector<Notice> raised;
    bool changedPending;
    int changedBpm;
    bool mismatchPending;
    int selectedBpm;
};

void PrintTo (const NoticeCase& c, std::ostream* os) { *os << c.name; }

class Notices : public testing::TestWithParam<NoticeCase>
{
};
} // namespace

TEST_P (Notices, AreConsumedOnceCarryingTheLastValue)
{
    const auto& c = GetParam();
    AudioPlayer player;
    PreviewController controller (player);

    for (const auto& n : c.raised)
    {
        if (n.kind == Notice::changed)
            controller.notifyBpmChanged (n.bpm);
        else
            controller.notifyBpmMismatch();
    }

    int bpm = -1;
    EXPECT_EQ (controller.consumeBpmChanged (bpm), c.changedPending);
    EXPECT_EQ (bpm, c.changedPending ? c.changedBpm : -1);
    EXPECT_EQ (controller.consumeBpmMismatch(), c.mismatchPending);
    EXPECT_EQ (controller.getSelectedBpm(), c.selectedBpm);

    // Each notice is consumed once; nothing is left.
    bpm = -1;
    EXPECT_FALSE (controller.consumeBpmChanged (bpm));
    EXPECT_EQ (bpm, -1);
    EXPECT_FALSE (controller.consumeBpmMismatch());
    EXPECT_FALSE (controller.consumeStopNotification());
}

INSTANTIATE_TEST_SUITE_P (
    Table,
    Notices,
    testing::Values (
        NoticeCase { "nothing raised", {}, false, 0, false, 120 },
        NoticeCase { "two changes merge into the last",
                     { { Notice::changed, 133 }, { Notice::changed, 145 } },
                     true,
                     145,
                     false,
                     145 },
        NoticeCase { "a change and a mismatch are both pending",
                     { { Notice::mismatch }, { Notice::changed, 133 } },
                     true,
                     133,
                     true,
                     133 },
        NoticeCase { "a mismatch leaves the selected tempo",
                     { { Notice::changed, 133 }, { Notice::mismatch } },
                     true,
                     133,
                     true,
                     133 },
        NoticeCase { "mismatches merge", { { Notice::mismatch }, { Notice::mismatch } }, false, 0, true, 120 }));

TEST (PreviewController, PlaysTheRenderForTheSelectedTempo)
{
    TempFolder dir;
    const auto renders = standardRenders (dir);
    AudioPlayer player;
    player.prepare (44100.0, 512);
    PreviewController controller (player);

    // With the host at 128 and no tempo notice, the selected tempo is still 120.
    controller.notifyBpmMismatch();
    auto offset = logFileSize();
    ASSERT_TRUE (requestPlayAndWait (controller, renders));
    EXPECT_TRUE (controller.isPlaying());
    auto lines = loadLines (offset);
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].endsWith (", BPM: 120"));

    controller.notifyBpmChanged (145);
    offset = logFileSize();
    ASSERT_TRUE (requestPlayAndWait (controller, renders));
    lines = loadLines (offset);
    ASSERT_EQ (lines.size(), 2);
    EXPECT_TRUE (lines[0].endsWith (", BPM: 145"));
    EXPECT_TRUE (lines[1].startsWith ("[CROSSFADE] swap while playing"));

    EXPECT_EQ (controller.getWaveformPeaks().size(), 128u);
    EXPECT_EQ (controller.getWaveformPeaks(), player.extractPeaks());
    EXPECT_EQ (controller.getProgress(), 0.0);
}

TEST (PreviewController, JobsRunOneAtATimeInOrderAndSwap)
{
    TempFolder dir;
    const auto renders = standardRenders (dir, 44100);
    AudioPlayer player;
    player.prepare (44100.0, 512);
    PreviewController controller (player);

    const auto offset = logFileSize();
    std::atomic<int> running { 0 }, overlapped { 0 };
    std::vector<int> order;
    std::mutex orderLock;
    for (int i = 0; i < 3; ++i)
        controller.addBackgroundJob (
            [&, i, renders]
            {
                if (running.fetch_add (1) != 0)
                    overlapped.fetch_add (1);
                player.loadAndPlay (renders, 120.0);
                {
                    const std::lock_guard<std::mutex> lock (orderLock);
                    order.push_back (i);
                }
                running.fetch_sub (1);
            });

    ASSERT_TRUE (pumpMessagesUntil (
        [&]
        {
            const std::lock_guard<std::mutex> lock (orderLock);
            return order.size() == 3;
        },
        30000));
    EXPECT_EQ (overlapped.load(), 0);
    EXPECT_EQ (order, (std::vector<int> { 0, 1, 2 }));

    // The second and third loads each swap with the loop that plays.
    const auto lines = loadLines (offset);
    ASSERT_EQ (lines.size(), 5);
    EXPECT_TRUE (lines[0].startsWith ("[LOAD] "));
    EXPECT_TRUE (lines[1].startsWith ("[LOAD] "));
    EXPECT_EQ (lines[2], "[CROSSFADE] swap while playing, fadeOutPos=0");
    EXPECT_TRUE (lines[3].startsWith ("[LOAD] "));
    EXPECT_EQ (lines[4], "[CROSSFADE] swap while playing, fadeOutPos=0");
    EXPECT_TRUE (controller.drainBackgroundJobs (2000));
}

// A held arrow key sends a play request per step: only the last is loaded, not
// every one in turn behind the load that runs.
TEST (PreviewController, TheNewestPlayRequestSupersedesEveryQueuedOne)
{
    TempFolder dir;
    std::vector<std::map<int, std::string>> requests;
    for (int i = 0; i < 30; ++i)
        requests.push_back (rendersOf (
            120, writeOgg (dir / ("clip" + juce::String (i) + "_120.ogg"), makeSine (1, 4410, 44100.0, 220.0 + i), 44100.0, 0)));

    AudioPlayer player;
    player.prepare (44100.0, 512);
    PreviewController controller (player);

    // The loader is busy while the requests arrive, as with a long decode.
    std::atomic<bool> release { false };
    controller.addBackgroundJob (
        [&]
        {
            while (! release.load())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        });

    const auto offset = logFileSize();
    for (const auto& renders : requests)
        controller.requestPlay (renders);
    release = true;
    ASSERT_TRUE (pumpMessagesUntil ([&] { return player.isPlaying(); }, 60000));
    EXPECT_TRUE (controller.drainBackgroundJobs (60000));

    juce::StringArray loaded;
    int superseded = 0;
    for (auto& m : logMessagesSince (offset))
    {
        if (m.startsWith ("[LOAD] file: "))
            loaded.add (m.fromFirstOccurrenceOf ("[LOAD] file: ", false, false).upToFirstOccurrenceOf (",", false, false));
        superseded += m == "[PREVIEW] play request superseded by a newer one, not loaded" ? 1 : 0;
    }
    EXPECT_EQ (loaded, juce::StringArray (juce::String (requests.back().at (120))));
    EXPECT_EQ (superseded, 29);
}

TEST (PreviewController, DrainDiscardsQueuedJobsAndWaitsForTheRunningOne)
{
    AudioPlayer player;
    PreviewController controller (player);

    std::atomic<bool> started { false }, release { false }, finished { false };
    std::atomic<int> laterJobsRun { 0 };
    controller.addBackgroundJob (
        [&]
        {
            started = true;
            while (! release.load())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            finished = true;
        });
    for (int i = 0; i < 3; ++i)
        controller.addBackgroundJob ([&] { laterJobsRun.fetch_add (1); });

    ASSERT_TRUE (pumpMessagesUntil ([&] { return started.load(); }, 10000));

    // A job that does not end in time: false after the time-out.
    EXPECT_FALSE (controller.drainBackgroundJobs (50));
    release = true;
    EXPECT_TRUE (controller.drainBackgroundJobs (10000));
    EXPECT_TRUE (finished.load());
    EXPECT_EQ (laterJobsRun.load(), 0);
}

TEST (PreviewController, AJobThatRunsOutOfMemoryEndsAloneAndTheNextRuns)
{
    AudioPlayer player;
    PreviewController controller (player);
    std::atomic<bool> nextRan { false };
    controller.addBackgroundJob ([] { throw std::bad_alloc(); });
    controller.addBackgroundJob ([&] { nextRan = true; });
    EXPECT_TRUE (pumpMessagesUntil ([&] { return nextRan.load(); }, 10000));
}

TEST (PreviewController, StopEndsPlaybackAndIsNotifiedOnce)
{
    TempFolder dir;
    PlayerRig rig;
    PreviewController controller (rig.player);
    ASSERT_TRUE (requestPlayAndWait (controller, standardRenders (dir)));
    rig.renderFrames (2048);
    EXPECT_TRUE (controller.isPlaying());
    EXPECT_GT (controller.getProgress(), 0.0);

    controller.stop();
    controller.stop();
    rig.renderFrames (5 * 512);
    EXPECT_FALSE (controller.isPlaying());
    EXPECT_TRUE (controller.consumeStopNotification());
    EXPECT_FALSE (controller.consumeStopNotification());

    // A stop while nothing plays is not heard as a second end of playback.
    controller.stop();
    rig.renderFrames (5 * 512);
    EXPECT_FALSE (controller.consumeStopNotification());
}

// A stop supersedes every play request made before it: one still queued behind
// other work, and one whose file is being decoded when the stop comes.
TEST (PreviewController, AStopCancelsRequestsQueuedOrLoading)
{
    TempFolder dir;
    // Long enough (60 s) that its decode is still running when the stop comes.
    const auto renders = rendersOf (120, writeOgg (dir / "long_120.ogg", makeSine (2, 60 * 44100, 44100.0, 110.0), 44100.0, 0));

    for (const bool whileLoading : { false, true })
    {
        SCOPED_TRACE (whileLoading ? "stop while the file is decoded" : "stop while the request is queued");
        PlayerRig rig;
        PreviewController controller (rig.player);
        // Queued: the loader is busy with other work until after the stop.
        std::atomic<bool> release { whileLoading };
        controller.addBackgroundJob (
            [&]
            {
                while (! release.load())
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
            });

        const auto offset = logFileSize();
        controller.requestPlay (renders, { "/lib/long.alc", "long" });
        if (whileLoading)
        {
            ASSERT_TRUE (pumpMessagesUntil ([] { return LoopBuffer::getNumAlive() > 0; }, 10000));
        }
        controller.stop();
        release = true;
        EXPECT_TRUE (pumpMessagesUntil ([&] { return logMessagesSince (offset).joinIntoString ("\n").contains ("cancelled by a stop"); },
                                        60000));
        ASSERT_TRUE (controller.drainBackgroundJobs (60000));

        rig.renderFrames (10 * 512);
        EXPECT_FALSE (controller.isPlaying());
        EXPECT_EQ (controller.getPlayingElement().alcPath, "");
        EXPECT_EQ (LoopBuffer::getNumAlive(), 0) << "the decoded loop is freed";
    }
}

//==============================================================================
// The three threads of a session at once, for a bounded time: the message
// thread (this one) posts play requests, stops, reads progress and peaks and
// consumes notices; the pool thread loads; an audio thread renders blocks with
// a host that starts, stops and changes tempo, reacting to tempo changes as the
// processor does. Run under ThreadSanitizer to find races.
TEST (PreviewController, ThreadsStress)
{
    TempFolder dir;
    const auto renders = standardRenders (dir, 22050);
    AudioPlayer player;
    player.prepare (44100.0, 256);
    player.setVolume (0.7f);
    auto controller = std::make_unique<PreviewController> (player);

    std::atomic<bool> audioRunning { true }, calm { false };
    std::atomic<int> blocks { 0 };

    std::thread audio (
        [&]
        {
            ScriptedPlayHead head;
            head.bpm = 120.0;
            head.ppq = 0.0;
            head.timeInSamples = 0;
            juce::AudioBuffer<float> buffer (2, 256);
            int roundedBpm = 120;
            const double tempos[] = { 120.0, 128.0, 133.0, 145.0, 120.0 };

            for (int n = 0; audioRunning.load(); ++n)
            {
                if (calm.load())
                {
                    head.playing = false;
                    head.hasPosition = true;
                }
                else
                {
                    if (n % 60 == 0)
                        head.playing = ! head.playing;
                    if (n % 300 == 0)
                        head.bpm = tempos[(n / 300) % 5];
                    head.hasPosition = n % 53 != 0;
                }

                buffer.clear();
                player.processBlock (buffer, &head, *head.bpm);
                head.advance (256, 44100.0);

                // What the processor does after each block.
                const auto r = (int) std::round (*head.bpm);
                if (r != roundedBpm)
                {
                    roundedBpm = r;
                    if (player.isPlaying())
                        player.stop();
                    if (r == 120 || r == 133 || r == 145)
                        controller->notifyBpmChanged (r);
                    else
                        controller->notifyBpmMismatch();
                }
                blocks.fetch_add (1);
                // Blocks at about four times real time, so that previews play
                // long enough to be swapped, handed over and stopped.
                std::this_thread::sleep_for (std::chrono::microseconds (1500));
            }
        });

    int stopsSeen = 0, tempoNotices = 0;
    const auto logOffset = logFileSize();
    const auto end = juce::Time::getMillisecondCounter() + 2500;
    for (int tick = 0; juce::Time::getMillisecondCounter() < end; ++tick)
    {
        if (tick % 3 == 0)
            controller->requestPlay (renders);
        if (tick % 17 == 2)
            controller->stop();
        if (tick % 7 == 3)
            player.setVolume ((float) (tick % 10) / 9.0f);

        if (controller->isPlaying())
        {
            const auto p = controller->getProgress();
            EXPECT_TRUE (p >= 0.0 && p < 1.0) << p;
        }
        stopsSeen += controller->consumeStopNotification() ? 1 : 0;
        int bpm = 0;
        if (controller->consumeBpmChanged (bpm))
        {
            ++tempoNotices;
            EXPECT_TRUE (bpm == 120 || bpm == 133 || bpm == 145) << bpm;
        }
        tempoNotices += controller->consumeBpmMismatch() ? 1 : 0;
        const auto peaks = controller->getWaveformPeaks();
        EXPECT_TRUE (peaks.empty() || peaks.size() == 128u);
        (void) logFileSize(); // the editor's timer flushes the log on this thread too
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    // Quiet down: the host stops and keeps its tempo, the last requests finish
    // and whatever plays is stopped.
    calm = true;
    const auto waitForBlocks = [&] (int count)
    {
        const auto target = blocks.load() + count;
        return pumpMessagesUntil ([&] { return blocks.load() > target; }, 30000);
    };
    EXPECT_TRUE (waitForBlocks (20));
    EXPECT_TRUE (controller->drainBackgroundJobs (30000));
    controller->stop();
    EXPECT_TRUE (waitForBlocks (20));
    EXPECT_FALSE (controller->isPlaying());
    stopsSeen += controller->consumeStopNotification() ? 1 : 0;
    EXPECT_GT (player.getLoadCount(), 0u);
    EXPECT_LE ((std::uint64_t) stopsSeen, player.getLoadCount()); // a playback ends at most once

    // One more preview, then a stop: its end is notified exactly once.
    ASSERT_TRUE (requestPlayAndWait (*controller, renders));
    EXPECT_TRUE (controller->isPlaying());
    EXPECT_TRUE (waitForBlocks (5));
    controller->stop();
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! controller->isPlaying(); }, 30000));
    EXPECT_TRUE (controller->consumeStopNotification());
    EXPECT_FALSE (controller->consumeStopNotification());

    // A stop while nothing plays is not a second end.
    controller->stop();
    EXPECT_TRUE (waitForBlocks (20));
    EXPECT_FALSE (controller->consumeStopNotification());

    audioRunning = false;
    audio.join();

    // The run went through swaps, hand-overs and host stops, not only starts.
    int swaps = 0, handOvers = 0, hostStops = 0;
    for (auto& m : logMessagesSince (logOffset))
    {
        swaps += m.startsWith ("[CROSSFADE]") ? 1 : 0;
        handOvers += m.startsWith ("[MODE_SWITCH] free->synced") ? 1 : 0;
        hostStops += m.startsWith ("[MODE_SWITCH] synced->free") ? 1 : 0;
    }
    EXPECT_GT (swaps, 0);
    EXPECT_GT (handOvers, 0);
    EXPECT_GT (hostStops, 0);
    RecordProperty ("swaps", swaps);
    RecordProperty ("handOvers", handOvers);
    RecordProperty ("hostStops", hostStops);
    RecordProperty ("loads", (int) player.getLoadCount());
    RecordProperty ("blocks", blocks.load());
    controller.reset(); // the controller and its thread go before the player, as in the processor
    EXPECT_GT (blocks.load(), 100);
    EXPECT_GT (tempoNotices, 0);
}
