// Playback: free-running and synced rendering, the fades and cross-fades, the
// transport's modes, the audio thread's diagnostic lines and its real-time
// safety, with real Ogg Vorbis renders and a scripted host play head.
#include "PreviewTestSupport.h"
#include "core/DiagnosticLog.h"
#include "support/AllocationTrap.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace tarvelo;
using namespace tarvelo::test;

namespace
{
// Several expected values below are worked out by hand from these constants, 44,100 Hz and 120
// BPM. Changing one also means recalculating the literal figures in the expected log lines and the
// frame counts of the fades. One block of 512 frames lasts 512 / 44.1 = 11.61 ms.
constexpr double kRate = 44100.0;
constexpr int kBlock = 512;
constexpr int kLoopFrames = 705600; // 32 beats at 120 BPM and 44.1 kHz
// The playing cycle is one frame shorter than the render, 705,599 frames instead of 705,600,
// because the seam folds the render's last frame onto its first. Positions wrap at this length,
// not at kLoopFrames.
constexpr int kELoop = kLoopFrames - 1;
// Quarter notes that pass in one frame at 120 BPM: 120 / (60 x 44,100) = 1/22,050, so a block of
// 512 frames moves the host by about 0.0232 ppq. It holds only while the scripted host runs at 120
// BPM.
constexpr double kPpqPerSample = 120.0 / (60.0 * kRate);
constexpr float kVolume = 0.8f; // the volume after prepare

/** Renders shared by the tests of one process: encoding takes a moment. */
struct Materials
{
    // Must stay the first member: members are initialised in the order of declaration and the two
    // renders are written into this folder. Destruction runs the other way, so the folder goes
    // last.
    TempFolder dir;
    // 110 Hz and 165 Hz sines, whole numbers of cycles in the loop, so that each is seamless.
    juce::File sineA = writeOgg (dir / "a.ogg", makeSine (1, kLoopFrames, kRate, 110.0), kRate, 4);
    juce::File sineB = writeOgg (dir / "b.ogg", makeSine (1, kLoopFrames, kRate, 165.0), kRate, 4);

    static Materials& get()
    {
        // A function-local static is built on the first call and lives until the process ends, so
        // a run that selects no test using it encodes nothing, and the folder outlives the tests
        // that read from it.
        static Materials materials;
        return materials;
    }
};

std::map<int, std::string> renderA() { return rendersOf (120, Materials::get().sineA); }
std::map<int, std::string> renderB() { return rendersOf (120, Materials::get().sineB); }

/** The synced model of one frame: the cycle read between frames at phase x eLoop. */
float syncedSample (const LoopBuffer& loop, int channel, double ppq)
{
    // The phase is scaled by the effective loop, not by the render's length: ppq 8 is a quarter of
    // the cycle, 0.25 x 705,599 = 176,399.75, which falls between two frames and therefore needs
    // interpolation.
    return loop.syncedSample (channel, AudioPlayer::ppqToLoopFraction (ppq) * (double) loop.effectiveLoop);
}

/** The free-running model of one frame: the cycle's frame at pos mod eLoop. */
float freeSample (const LoopBuffer& loop, int channel, std::int64_t pos)
{
    // pos must not be negative, since % keeps the sign in C++. Position 705,599 wraps to 0 and
    // 705,600 to 1.
    return loop.seamSample (channel, pos % loop.effectiveLoop);
}

/** The host's ppq at a recorded frame, as the player saw it. */
double ppqAt (const PlayerRig& rig, std::int64_t frame)
{
    // Finds the first block that starts after the frame; the step back then gives the block that
    // contains it. With blocks starting at 0, 512 and 1024, frame 600 finds 1024, steps back to
    // 512 and adds 88 frames' worth of ppq. The entries must be in rising frame order, and the
    // frame must not lie before the first of them, or the step back would leave the container.
    auto block = std::upper_bound (
        rig.blockPpq.begin(), rig.blockPpq.end(), frame, [] (std::int64_t f, const auto& b) { return f < b.first; });
    --block;
    return block->second + (double) (frame - block->first) * kPpqPerSample;
}

/** A linear ramp as the player's SmoothedValue makes it. */
struct Ramp
{
    // The order matters: reset sets the number of steps, the second call puts the value at its
    // start without a ramp, and only then does the new target start one. The first next() already
    // returns one step: with 44 steps from 0 to 1 it gives 1/44, and the 44th call returns exactly
    // 1.
    Ramp (int steps, double from, double to)
    {
        value.reset (steps);
        value.setCurrentAndTargetValue (from);
        value.setTargetValue (to);
    }
    // The ramp runs in double and is rounded to float only here, so rounding doesn't build up over
    // a few thousand steps.
    float next() { return (float) value.getNextValue(); }
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> value;
};

juce::String modeSwitchName (const juce::String& message)
{
    // Takes the words between the tag and the first " |", so "[MODE_SWITCH] DIRECT_SYNC |
    // ppq=8.0000" gives "DIRECT_SYNC". Without a " |" the whole rest of the message is returned.
    return message.fromFirstOccurrenceOf ("[MODE_SWITCH] ", false, false).upToFirstOccurrenceOf (" |", false, false);
}

juce::StringArray modeSwitchesIn (const juce::StringArray& messages)
{
    // Names keep the order in which the lines were logged; the transport table compares the
    // sequence, not just the set.
    juce::StringArray names;
    for (auto& m : messages)
        if (m.startsWith ("[MODE_SWITCH] "))
            names.add (modeSwitchName (m));
    return names;
}

bool isAudioThreadLine (const juce::String& m)
{
    // The closing bracket is part of each tag, so "[MODE]" doesn't also match "[MODE_SWITCH]".
    // Lines with other tags, such as "[CROSSFADE]" from a load, are left out of the ordered
    // comparison.
    for (auto* tag : { "[AUDIO_GAP]",
                       "[SPINLOCK_FAIL]",
                       "[MODE_SWITCH]",
                       "[TRANSPORT]",
                       "[MODE]",
                       "[WARNING]",
                       "[BUFFER_SPLIT]",
                       "[BPM]",
                       "[SYNC_DIAG]",
                       "[LOOP_WRAP]",
                       "[OUTPUT_PEAK]" })
        if (m.startsWith (tag))
            return true;
    return false;
}

/** The log's messages since offset, without "[AUDIO_GAP]" lines: a busy
    machine may pause between two blocks of a test. */
juce::StringArray messagesSince (juce::int64 offset)
{
    juce::StringArray messages;
    for (auto& m : logMessagesSince (offset))
        if (! m.startsWith ("[AUDIO_GAP]"))
            messages.add (m);
    return messages;
}

template <typename... Args>
juce::String format (const char* pattern, Args... args)
{
    // snprintf cuts longer text off at 639 characters, so an expected line beyond that would no
    // longer match. Because the pattern is passed as a variable, arguments must be given in the
    // type their conversion asks for, hence the casts to long long for %lld at the calls.
    char text[640];
    std::snprintf (text, sizeof (text), pattern, args...);
    return text;
}

/** Makes the host play and lets the player see it, without recording. */
void hostPlaysBeforeTheLoad (PlayerRig& rig, double ppq)
{
    rig.head.playing = true;
    // This block runs with nothing loaded, and its purpose is that the player has already seen the
    // host playing when the load comes. Without it the load would start free-running and go
    // through a hand-over.
    rig.renderBlock();
    rig.clearRecording();
    // Set after the block, because rendering moves the play head on. The first recorded frame is
    // then at exactly this ppq, and the cleared recording starts at frame 0.
    rig.head.ppq = ppq;
}
} // namespace

//==============================================================================
TEST (AudioPlayer, LoopFractionWrapsQuarterNotesInto32Beats)
{
    struct Case
    {
        double ppq, fraction;
    };
    // Worked values: -1 wraps to 31, and 31/32 = 0.96875; 33 wraps to 1, and 1/32 = 0.03125; -33
    // leaves -1 after the modulo and ends at 31 as well. 1.0e16 is a multiple of 32, and NaN is
    // mapped to the loop's start instead of being passed on into a frame index.
    for (const auto& c : { Case { -1.0, 0.96875 },
                           Case { 32.0, 0.0 },
                           Case { 33.0, 0.03125 },
                           Case { 8.0, 0.25 },
                           Case { 0.0, 0.0 },
                           Case { 1.0e16, 0.0 },
                           Case { -33.0, 0.96875 },
                           // a tiny negative position would round up to 1; it is the loop's start
                           Case { -1.0e-20, 0.0 },
                           Case { std::nan (""), 0.0 } })
        EXPECT_EQ (AudioPlayer::ppqToLoopFraction (c.ppq), c.fraction) << c.ppq;

    // The step of 0.37 reaches positions off the beat on both sides of zero. For -100, fmod gives
    // -4, adding 32 gives 28, and the fraction is 0.875. Exact comparison is possible because 1/32
    // is a power of two, so the multiplication adds no rounding.
    for (double q = -100.0; q < 100.0; q += 0.37)
    {
        double r = std::fmod (q, 32.0);
        if (r < 0.0)
            r += 32.0;
        EXPECT_EQ (AudioPlayer::ppqToLoopFraction (q), r * 0.03125) << q;
    }
}

TEST (AudioPlayer, FreeRunningPlaysTheCycleAndWrapsAfterItsLastFrame)
{
    const auto loop = referenceLoop (Materials::get().sineA, 120, kRate);
    // The rest of the test counts on the wrap being at this exact frame, so it stops here if the
    // reference loop has another length.
    ASSERT_EQ (loop->effectiveLoop, kELoop);

    PlayerRig rig;
    rig.player.loadAndPlay (renderA(), 120.0);
    const auto offset = logFileSize();

    // Blocks up to the cycle's end: progress follows the frame counter and is 0 at the wrap.
    while (rig.framesRendered() < kELoop)
    {
        // The last block is cut short so that it ends exactly on the wrap: 1,378 blocks of 512
        // make 705,536 frames, and the final one has 63. That lets the test see progress return to
        // 0 rather than jump past it.
        rig.renderBlock ((int) std::min<std::int64_t> (kBlock, kELoop - rig.framesRendered()));
        EXPECT_EQ (rig.player.getProgress(), (double) (rig.framesRendered() % kELoop) / kELoop);
    }
    EXPECT_EQ (rig.player.getProgress(), 0.0);
    rig.renderFrames (2 * kBlock);

    // After the 1 ms fade-in every frame is the cycle's frame times the volume;
    // after frame eLoop - 1 (x[loopLen - 2]) comes frame 0 (x[loopLen - 1]), then x[1].
    for (std::int64_t n = 44; n < rig.framesRendered(); ++n)
    {
        const float expected = freeSample (*loop, 0, n) * kVolume;
        ASSERT_EQ (rig.recorded[0][(size_t) n], expected) << "frame " << n;
        ASSERT_EQ (rig.recorded[1][(size_t) n], expected) << "frame " << n;
    }
    EXPECT_EQ (rig.recorded[0][kELoop - 1], loop->buffer.getSample (0, kLoopFrames - 2) * kVolume);
    EXPECT_EQ (rig.recorded[0][kELoop], loop->buffer.getSample (0, kLoopFrames - 1) * kVolume);
    EXPECT_EQ (rig.recorded[0][kELoop + 1], loop->buffer.getSample (0, 1) * kVolume);

    // The step heard at the wrap, from the cycle's last frame to its first, which is the delta the
    // log line reports.
    const auto delta = std::abs (loop->seamSample (0, 0) - loop->seamSample (0, kELoop - 1));
    juce::StringArray wraps;
    for (auto& m : messagesSince (offset))
        if (m.startsWith ("[LOOP_WRAP]"))
            wraps.add (m);
    // Comparing the whole list also proves that the wrap is reported once: the run is 1,024 frames
    // longer than one cycle, so it passes a single seam.
    EXPECT_EQ (wraps,
               juce::StringArray (format ("[LOOP_WRAP] preIdx=%d postIdx=%d | delta=%.6f | effectiveLoop=%d",
                                          kELoop - 1,
                                          0,
                                          (double) delta,
                                          kELoop)));
}

TEST (AudioPlayer, SyncedClicksLandOnTheHostsBeatsWithinOneFrame)
{
    // A click on every beat of a 120 BPM render; the host plays at 120 BPM from
    // ppq 0 for two loops (64 beats).
    TempFolder dir;
    constexpr int framesPerBeat = 22050;
    const auto clicks = writeOgg (dir / "clicks.ogg", makeClickTrack (kLoopFrames, kRate, framesPerBeat), kRate);

    PlayerRig rig;
    hostPlaysBeforeTheLoad (rig, 0.0);
    // Sets the sample clock to match ppq 0, so both host positions describe the same place on the
    // timeline.
    rig.head.timeInSamples = 0;
    rig.player.loadAndPlay (rendersOf (120, clicks), 120.0);
    // Half a beat more than two loops, so the search window after the last tested beat, number 63,
    // lies well inside the recording.
    rig.renderFrames (2 * kLoopFrames + framesPerBeat / 2);

    const auto& out = rig.recorded[0];
    // Beat 0 is left out: its window would begin 200 frames before the recording, and the fade-in
    // of a fresh start lowers its level.
    for (int beat = 1; beat < 64; ++beat)
    {
        const auto hostBeat = (std::int64_t) beat * framesPerBeat;
        auto loudest = hostBeat - 200;
        for (auto n = hostBeat - 200; n <= hostBeat + 200; ++n)
            if (std::abs (out[(size_t) n]) > std::abs (out[(size_t) loudest]))
                loudest = n;
        // One frame of tolerance covers the mapping: the host's 705,600-frame cycle is read over
        // 705,599 frames, so the reading position falls behind by up to one frame towards the
        // loop's end.
        EXPECT_LE (std::abs (loudest - hostBeat), 1) << "beat " << beat;
        // The level check keeps the test from passing on silence, where the loudest frame would be
        // an arbitrary one.
        EXPECT_GT (std::abs (out[(size_t) loudest]), 0.5f) << "beat " << beat;
    }
}

TEST (AudioPlayer, SyncedFramesInterpolateAtTheHostsPosition)
{
    const auto loop = referenceLoop (Materials::get().sineA, 120, kRate);
    PlayerRig rig;
    hostPlaysBeforeTheLoad (rig, 8.0);
    rig.player.loadAndPlay (renderA(), 120.0);
    rig.renderFrames (4 * kBlock);

    // ppqPerSample is 1/22,050; ppq 8.0 is framePos 176,399.75.
    const float first = loop->syncedSample (0, 176399.75);
    // The fade-in's first step is 1/44, not 0, so the first frame is already faintly audible and
    // shows which position the reading began at.
    EXPECT_NEAR (rig.recorded[0][0], first * kVolume / 44.0f, 1.0e-6f);

    for (std::int64_t n = 44; n < rig.framesRendered(); ++n)
        ASSERT_NEAR (rig.recorded[0][(size_t) n], syncedSample (*loop, 0, ppqAt (rig, n)) * kVolume, 1.0e-7f) << n;

    // Progress describes the end of the last block, so one block's worth of ppq is added to the
    // position at which that block began.
    EXPECT_DOUBLE_EQ (rig.player.getProgress(),
                      AudioPlayer::ppqToLoopFraction (rig.blockPpq.back().second + kBlock * kPpqPerSample));
}

TEST (AudioPlayer, HandOverFadesTheFreeSignalOutOver3528Frames)
{
    const auto loop = referenceLoop (Materials::get().sineA, 120, kRate);
    PlayerRig rig;
    rig.player.loadAndPlay (renderA(), 120.0);
    rig.renderFrames (10 * kBlock);

    // The host starts at ppq 8: the hand-over block is still free-running...
    rig.head.playing = true;
    // ppq 8 is about frame 176,400 while the free-running counter stands at 5,120, so a jump
    // instead of a fade would show clearly.
    rig.head.ppq = 8.0;
    rig.renderBlock();
    // The host is already playing in this block, yet the output must still be the plain
    // free-running signal. Synced reading starts one block later.
    for (std::int64_t n = 10 * kBlock; n < 11 * kBlock; ++n)
        ASSERT_EQ (rig.recorded[0][(size_t) n], freeSample (*loop, 0, n) * kVolume);

    // ... then synced, with the free signal continuing from there under cos and
    // the synced one coming in under sin, over trunc(0.08 x 44,100) = 3,528 frames.
    const std::int64_t start = 11 * kBlock;
    rig.renderFrames (10 * kBlock);
    // Guards the fade's length from below: without it, a fade that ended early could be mistaken
    // for a correct one if the tolerance were ever widened.
    bool freeSignalHeardLate = false;
    for (std::int64_t n = start; n < rig.framesRendered(); ++n)
    {
        const auto k = (int) (n - start);
        const float s = syncedSample (*loop, 0, ppqAt (rig, n)) * kVolume;
        // The recording began with the load, so the recorded frame number n is also the
        // free-running position, and the old signal simply goes on counting through the fade.
        const float f = kVolume * freeSample (*loop, 0, n);
        // This fade starts at 0, unlike the stepped ramps, whose first value is one step in. At k
        // = 0 the free signal is heard alone; at k = 1,764 both gains are 0.707, which keeps the
        // summed power constant.
        const float p = (float) k / 3528.0f;
        // Limited to a quarter turn, where the sine is 1 and the cosine practically 0. An angle
        // beyond it would bring the free signal back with a negative sign.
        const float theta = p > 1.0f ? 1.5707964f : p * 1.5707964f;
        ASSERT_NEAR (rig.recorded[0][(size_t) n], s * std::sin (theta) + f * std::cos (theta), 1.0e-6f) << k;

        if (k >= 3528)

        {
            // From frame 3,528 on the free signal must be gone altogether, so the synced model
            // alone has to match.
            ASSERT_NEAR (rig.recorded[0][(size_t) n], s, 1.0e-6f) << k;
        }
        else if (k > 3400 && std::abs (rig.recorded[0][(size_t) n] - s) > 1.0e-5f)
            freeSignalHeardLate = true;
    }
    EXPECT_TRUE (freeSignalHeardLate);
}

namespace
{
struct StopCase
{
    const char* name;
    bool synced;
};

// GoogleTest finds this overload by its argument's type and prints the case's name in place of the
// struct's raw bytes.
void PrintTo (const StopCase& c, std::ostream* os) { *os << c.name; }

class StopFade : public testing::TestWithParam<StopCase>
{
};
} // namespace

// The stop fade lasts 2,205 frames, 50 ms at 44.1 kHz. Four blocks make 2,048 frames and five make
// 2,560, so the preview must still count as playing before the fifth block and have ended after
// it.
TEST_P (StopFade, FadesOutOver2205FramesThenEndsPlaybackOnce)
{
    const auto& c = GetParam();
    const auto loop = referenceLoop (Materials::get().sineA, 120, kRate);
    PlayerRig rig;
    if (c.synced)
        hostPlaysBeforeTheLoad (rig, 4.0);
    rig.player.loadAndPlay (renderA(), 120.0);
    rig.renderFrames (6 * kBlock);

    // The stop: a request while free-running, or the host stopping under a synced preview.
    std::int64_t from = 6 * kBlock;
    if (c.synced)
    {
        rig.head.playing = false;
        // When the host stops, the fade is read free-running from the host's position, cut to a
        // whole frame. After six blocks from ppq 4 that is 4 x 22,050 + 3,072 = 91,272 on the
        // host's scale, 91,271.87 in the shorter cycle, thus frame 91,271. It has to be read
        // before the next block moves the head.
        from = (std::int64_t) (AudioPlayer::ppqToLoopFraction (*rig.head.ppq) * kELoop);
    }
    else
    {
        rig.player.stop();
    }
    // The gain after k + 1 steps is 1 - (k + 1) / 2,205, so it reaches exactly 0 at k = 2,204. The
    // exact comparison with zero below relies on that.
    Ramp gain (2205, 1.0, 0.0);
    for (int b = 0; b < 5; ++b)
    {
        EXPECT_TRUE (rig.player.isPlaying()) << "block " << b;
        rig.renderBlock();
    }
    EXPECT_FALSE (rig.player.isPlaying());
    // The first call reports the end and clears it, so the second must return false. Something
    // polling this flag therefore sees each end once.
    EXPECT_TRUE (rig.player.consumeStopNotification());
    EXPECT_FALSE (rig.player.consumeStopNotification());

    for (int k = 0; k < 5 * kBlock; ++k)
    {
        const float expected = gain.next() * (freeSample (*loop, 0, from + k) * kVolume) * 1.0f;
        ASSERT_NEAR (rig.recorded[0][(size_t) (6 * kBlock + k)], expected, 1.0e-7f) << k;
        if (k >= 2204)
        {
            ASSERT_EQ (rig.recorded[0][(size_t) (6 * kBlock + k)], 0.0f) << k;
        }
    }

    // Silence afterwards, progress kept, and a stop while idle raises nothing.
    const double lastProgress = rig.player.getProgress();
    rig.player.stop();
    rig.renderFrames (4 * kBlock);
    // Six blocks before the stop and five of fade, so this is the first frame rendered after
    // playback had ended.
    for (size_t n = 11 * kBlock; n < rig.recorded[0].size(); ++n)
        ASSERT_EQ (rig.recorded[0][n], 0.0f);
    EXPECT_EQ (rig.player.getProgress(), lastProgress);
    EXPECT_FALSE (rig.player.consumeStopNotification());
    EXPECT_FALSE (rig.player.isPlaying());
}

INSTANTIATE_TEST_SUITE_P (Cases,
                          StopFade,
                          testing::Values (StopCase { "a stop request while free-running", false },
                                           StopCase { "the host stopping under a synced preview", true }));

TEST (AudioPlayer, FreshStartFadesInOver44Frames)
{
    const auto loop = referenceLoop (Materials::get().sineA, 120, kRate);
    // The same fade has to apply whether the loop is read by the frame counter or by the host's
    // position.
    for (const bool hostPlaying : { false, true })
    {
        PlayerRig rig;
        if (hostPlaying)
            hostPlaysBeforeTheLoad (rig, 12.0);
        rig.player.loadAndPlay (renderA(), 120.0);
        rig.renderFrames (kBlock);

        Ramp fade (44, 0.0, 1.0);
        for (int n = 0; n < 100; ++n)
        {
            const float s =
                (hostPlaying ? syncedSample (*loop, 0, ppqAt (rig, n)) : freeSample (*loop, 0, n)) * kVolume;
            const float x = fade.next();
            EXPECT_NEAR (rig.recorded[0][(size_t) n], s * x, 1.0e-7f)
                << "host playing " << hostPlaying << ", frame " << n;
            // Checks the model itself: the ramp gives (n + 1) / 44, so frame 42 still has a gain
            // of 43/44 and frame 43 is the first at full level.
            if (n < 43)
            {
                EXPECT_LT (x, 1.0f);
            }
        }
    }
}

TEST (AudioPlayer, SwapCrossFadesFor80msAndNeverHoldsMoreThanTwoLoops)
{
    const auto a = referenceLoop (Materials::get().sineA, 120, kRate);
    const auto b = referenceLoop (Materials::get().sineB, 120, kRate);
    // Counted after the two reference loops are made, as they are alive too. The later counts are
    // relative to this and show only what the player holds.
    const auto base = LoopBuffer::getNumAlive();

    PlayerRig rig;
    rig.player.loadAndPlay (renderA(), 120.0);
    EXPECT_EQ (LoopBuffer::getNumAlive(), base + 1);
    rig.renderFrames (4 * kBlock);

    const auto offset = logFileSize();
    rig.player.loadAndPlay (renderB(), 120.0);
    EXPECT_EQ (LoopBuffer::getNumAlive(), base + 2);
    // The old loop has played 4 x 512 = 2,048 frames, and it must go on fading from that position
    // rather than restart.
    EXPECT_TRUE (messagesSince (offset).contains ("[CROSSFADE] swap while playing, fadeOutPos=2048"));

    rig.renderFrames (8 * kBlock);
    // 3,528 steps are 80 ms at 44.1 kHz. Eight blocks, 4,096 frames, cover the whole fade and some
    // of the new loop alone.
    Ramp x (3528, 0.0, 1.0);
    for (int k = 0; k < 8 * kBlock; ++k)
    {
        // The new loop starts at its own frame 0 while the old one carries on from frame 2,048;
        // the two positions are independent.
        const float s = freeSample (*b, 0, k) * kVolume;
        const float o = freeSample (*a, 0, 2048 + k) * kVolume;
        const float gain = x.next();
        // Once the ramp reaches 1, at k = 3,527, the model uses the new loop alone. The cosine of
        // a rounded quarter turn is not exactly 0 and would leave a trace of the old loop.
        const float expected = gain < 1.0f ? s * std::sin (gain * 1.5707964f) + o * std::cos (gain * 1.5707964f) : s;
        ASSERT_NEAR (rig.recorded[0][(size_t) (4 * kBlock + k)], expected, 1.0e-7f) << k;
        if (k < 3527)
        {
            ASSERT_LT (gain, 1.0f) << k;
        }
    }

    // The faded-out loop is parked by the audio thread and freed elsewhere.
    EXPECT_EQ (LoopBuffer::getNumAlive(), base + 2);
    rig.player.freeRetiredLoop();
    EXPECT_EQ (LoopBuffer::getNumAlive(), base + 1);

    // A load during a swap releases the oldest loop at once.
    rig.player.loadAndPlay (renderA(), 120.0);
    // Two blocks are 1,024 of the 3,528 frames, so the next load arrives in mid-fade with two
    // loops already held. The count must stay at two instead of rising to three.
    rig.renderFrames (2 * kBlock);
    EXPECT_EQ (LoopBuffer::getNumAlive(), base + 2);
    rig.player.loadAndPlay (renderB(), 120.0);
    EXPECT_EQ (LoopBuffer::getNumAlive(), base + 2);
    // Ten blocks finish the fade and leave the old loop parked. The load that follows must free it
    // first, or three loops would be alive.
    rig.renderFrames (10 * kBlock);
    rig.player.loadAndPlay (renderA(), 120.0); // frees the parked one
    EXPECT_EQ (LoopBuffer::getNumAlive(), base + 2);
}

TEST (AudioPlayer, NoDiscontinuityAtTheSeamSwapsHandOverAndStop)
{
    const auto a = referenceLoop (Materials::get().sineA, 120, kRate);
    const auto b = referenceLoop (Materials::get().sineB, 120, kRate);

    // The material's own largest step from one frame to the next; the seam
    // skips one frame (x[loopLen - 1] is followed by x[1]), so twice that.
    const float allowed = 2.0f * kVolume * std::max (largestStep (*a), largestStep (*b));
    // If the largest step were 0, the limit would be 0 too and the comparison at the end would say
    // nothing about real material.
    ASSERT_GT (allowed, 0.0f);

    PlayerRig rig;
    rig.player.loadAndPlay (renderA(), 120.0);
    // The recording is not cleared from here to the end, so the final check also covers the joints
    // between the phases. Each phase of 20 blocks, 10,240 frames, is longer than the cross-fades
    // of 3,528 and the stop fade of 2,205 frames, so one transition is over before the next
    // begins.
    rig.renderFrames (kELoop + 2000); // free-running across the seam
    rig.player.loadAndPlay (renderB(), 120.0); // a free-running swap
    rig.renderFrames (20 * kBlock);
    rig.head.playing = true; // the host starts far from the free position: hand-over
    rig.head.ppq = 21.3;
    rig.renderFrames (20 * kBlock);
    rig.player.loadAndPlay (renderA(), 120.0); // a synced swap
    rig.renderFrames (20 * kBlock);
    rig.head.playing = false; // the host stops: synced to free, stop fade
    rig.renderFrames (20 * kBlock);
    EXPECT_FALSE (rig.player.isPlaying());

    rig.head.playing = true; // a direct start
    // A block with the host playing and no preview active, so the next load starts synced.
    rig.renderBlock();
    rig.player.loadAndPlay (renderB(), 120.0);
    rig.renderFrames (20 * kBlock);
    // No block lies between the load and the host's stop, so the player meets both at once and has
    // to let the new loop go on instead of ending it.
    rig.player.loadAndPlay (renderA(), 120.0); // a swap, and the host stops before the next block
    rig.head.playing = false;
    rig.renderFrames (20 * kBlock); // the new loop plays on free-running
    rig.head.playing = true;
    rig.head.ppq = 17.9;
    rig.renderFrames (20 * kBlock); // the host starts again: a hand-over, not a jump
    EXPECT_TRUE (rig.player.isPlaying());
    rig.player.stop(); // a stop request
    rig.renderFrames (20 * kBlock);
    EXPECT_FALSE (rig.player.isPlaying());

    // One limit for the whole recording: a missing or restarted fade at any transition shows up as
    // a step larger than the material can produce itself.
    for (auto& channel : rig.recorded)
        EXPECT_LE (largestStep (channel), allowed);
}

//==============================================================================
namespace
{
// load calls the player without rendering; the other three each render one block with the host in
// that state.
enum class Op
{
    load,
    hostStopped,
    hostPlaying,
    noPosition,
};

struct Step
{
    Op op;
    int repeat = 1;
};

// switches is the complete, ordered list of expected "[MODE_SWITCH]" names, so an extra line fails
// a case just as a missing one does. lastBlockSynced says whether progress must come from the
// host's position or from the frame counter.
struct TransportCase
{
    const char* name;
    std::vector<Step> steps;
    std::vector<const char*> switches;
    bool playingAfter;
    bool lastBlockSynced;
};

void PrintTo (const TransportCase& c, std::ostream* os) { *os << c.name; }

class Transport : public testing::TestWithParam<TransportCase>
{
};

// A start after which the player is synced: the host plays before the load.
const std::vector<Step> kDirectStart { { Op::hostPlaying }, { Op::load }, { Op::hostPlaying } };

// Lets a table row append its own steps to the common synced start. The first argument is a copy,
// so kDirectStart itself stays unchanged.
std::vector<Step> operator+ (std::vector<Step> a, const std::vector<Step>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}
} // namespace

TEST_P (Transport, FollowsTheTransportTable)
{
    const auto& c = GetParam();
    PlayerRig rig;
    rig.head.ppq = 8.5; // far from the free-running frame counter's position
    const auto offset = logFileSize();
    bool lastBlockRendered = false;

    for (const auto& step : c.steps)
    {
        for (int r = 0; r < step.repeat; ++r)
        {
            if (step.op == Op::load)
            {
                rig.player.loadAndPlay (renderA(), 120.0);
                continue;
            }
            // The head is set before each block, so a change of the host's state takes effect in
            // that same block. Without position info the playing flag is false as well.
            rig.head.hasPosition = step.op != Op::noPosition;
            rig.head.playing = step.op == Op::hostPlaying;
            rig.renderBlock();
            lastBlockRendered = true;
        }
    }
    // The progress check reads the last recorded block, which must exist.
    ASSERT_TRUE (lastBlockRendered);

    juce::StringArray expected;
    for (auto* s : c.switches)
        expected.add (s);
    EXPECT_EQ (modeSwitchesIn (messagesSince (offset)), expected);
    EXPECT_EQ (rig.player.isPlaying(), c.playingAfter);

    if (c.playingAfter)
    {
        // The host's position at the end of the last block, which is what a synced player reports.
        // A free-running player derives progress from its frame counter, which the starting ppq of
        // 8.5 keeps far away, so exact equality tells the two apart.
        const double syncedProgress =
            AudioPlayer::ppqToLoopFraction (rig.blockPpq.back().second + kBlock * kPpqPerSample);
        EXPECT_EQ (juce::exactlyEqual (rig.player.getProgress(), syncedProgress), c.lastBlockSynced);
    }
}

// Repeats are chosen by fade length. Six stopped blocks are 3,072 frames, past the 2,205 of a stop
// fade, so playingAfter shows whether the host's stop ended the preview. After a start from
// free-running, the first playing block is still free and logs "free->synced" and
// "FADEOUT_BUFFER"; the second logs the first synced lines, hence two blocks. In the restart row
// the mode goes back to synced, yet the fade begun by the stop runs out and ends the preview.
INSTANTIATE_TEST_SUITE_P (
    Table,
    Transport,
    testing::Values (
        TransportCase { "free stays free while the host is stopped",
                        { { Op::load }, { Op::hostStopped, 3 } },
                        {},
                        true,
                        false },
        TransportCase { "free without position info", { { Op::load }, { Op::noPosition, 3 } }, {}, true, false },
        TransportCase { "free, the host starts: hand-over, then synced",
                        { { Op::load }, { Op::hostStopped }, { Op::hostPlaying, 2 } },
                        { "free->synced", "FADEOUT_BUFFER", "FIRST_SYNCED_BUFFER", "FIRST_SYNCED_OUTPUT" },
                        true,
                        true },
        TransportCase { "loaded while the host plays: direct sync", kDirectStart, { "DIRECT_SYNC" }, true, true },
        TransportCase { "handing over, the host stops: the preview stops",
                        { { Op::load }, { Op::hostStopped }, { Op::hostPlaying }, { Op::hostStopped, 6 } },
                        { "free->synced", "FADEOUT_BUFFER", "synced->free", "FIRST_FREE_AFTER_SYNC" },
                        false,
                        false },
        TransportCase { "synced, the host stops: the preview stops",
                        kDirectStart + std::vector<Step> { { Op::hostStopped, 6 } },
                        { "DIRECT_SYNC", "synced->free", "FIRST_FREE_AFTER_SYNC" },
                        false,
                        false },
        TransportCase { "synced, a new loop, the host plays on: synced at once",
                        kDirectStart + std::vector<Step> { { Op::load }, { Op::hostPlaying, 2 } },
                        { "DIRECT_SYNC" },
                        true,
                        true },
        TransportCase { "synced, a new loop, the host stops: the new loop plays on free",
                        kDirectStart + std::vector<Step> { { Op::load }, { Op::hostStopped, 6 } },
                        { "DIRECT_SYNC" },
                        true,
                        false },
        TransportCase {
            "that loop, the host starts again: hand-over, as it plays free-running",
            kDirectStart + std::vector<Step> { { Op::load }, { Op::hostStopped, 2 }, { Op::hostPlaying, 2 } },
            { "DIRECT_SYNC", "free->synced", "FADEOUT_BUFFER", "FIRST_SYNCED_BUFFER", "FIRST_SYNCED_OUTPUT" },
            true,
            true },
        TransportCase { "synced, a block without position info keeps the synced state",
                        kDirectStart + std::vector<Step> { { Op::noPosition }, { Op::hostPlaying } },
                        { "DIRECT_SYNC" },
                        true,
                        true },
        TransportCase { "synced, the host stops and restarts at once: the stop goes on",
                        kDirectStart + std::vector<Step> { { Op::hostStopped }, { Op::hostPlaying, 6 } },
                        { "DIRECT_SYNC",
                          "synced->free",
                          "FIRST_FREE_AFTER_SYNC",
                          "RAPID_RESTART",
                          "free->synced",
                          "FADEOUT_BUFFER",
                          "FIRST_SYNCED_BUFFER",
                          "FIRST_SYNCED_OUTPUT" },
                        false,
                        false }));

namespace
{
struct LengthCase
{
    const char* name;
    int firstFrames, secondFrames; // render lengths; each render is shorter than 32 beats, so it is the loop
    bool hostPlaysAcrossTheLoad;
};

void PrintTo (const LengthCase& c, std::ostream* os) { *os << c.name; }

class LoopLengths : public testing::TestWithParam<LengthCase>
{
};
} // namespace

// A new loop of another length must not inherit positions of the old one: the
// free-running wrap check once read the new loop at the old loop's last index.
TEST_P (LoopLengths, ANewLoopOfAnotherLengthIsReadOnlyInsideItself)
{
    const auto& c = GetParam();
    TempFolder dir;
    // 441 Hz has a period of 100 frames and 882 Hz one of 50, so renders of 30,000 and 12,000
    // frames hold whole numbers of cycles of either tone and don't click at their ends.
    const auto first = writeOgg (dir / "first.ogg", makeSine (1, c.firstFrames, kRate, 441.0), kRate, 4);
    const auto second = writeOgg (dir / "second.ogg", makeSine (1, c.secondFrames, kRate, 882.0), kRate, 4);
    // The loop lengths are taken from reference loops, not assumed, so the checks on the log lines
    // follow whatever the seam removes.
    const auto firstLoop = (int) referenceLoop (first, 120, kRate)->effectiveLoop;
    const auto secondLoop = (int) referenceLoop (second, 120, kRate)->effectiveLoop;

    PlayerRig rig;
    const auto offset = logFileSize();
    rig.player.loadAndPlay (rendersOf (120, first), 120.0);

    // Across the first loop's wrap, then to a few frames before its end again.
    rig.renderFrames (firstLoop + firstLoop - 3 * kBlock);
    if (c.hostPlaysAcrossTheLoad)
    {
        // Puts the player through the hand-over and into synced playback before the load, so the
        // old position comes from the host rather than from the counter.
        rig.head.ppq = 3.0;
        rig.head.playing = true;
        rig.renderFrames (4 * kBlock);
    }

    rig.player.loadAndPlay (rendersOf (120, second), 120.0);
    // Two blocks are 1,024 frames, so the cross-fade from the first loop is still running when the
    // host is stopped, and both lengths are in use at once.
    rig.renderFrames (2 * kBlock);
    rig.head.playing = false;

    // Free-running through the second loop's wrap, twice; after synced playback
    // the host's stop ends the preview, whose fade-out is free-running too.
    rig.clearRecording();
    // The counter of the new loop is already at 1,024, so two more lengths and 2,048 frames carry
    // it past its end twice. After synced playback the same stretch outlasts the 2,205-frame fade,
    // so the preview has ended.
    rig.renderFrames (2 * secondLoop + 4 * kBlock);
    EXPECT_EQ (rig.player.isPlaying(), ! c.hostPlaysAcrossTheLoad);

    int wrapsInTheSecondLoop = 0;
    for (auto& m : messagesSince (offset))
    {
        if (! m.startsWith ("[LOOP_WRAP]"))
            continue;
        int pre = -1, post = -1, eLoop = -1;
        double delta = 0.0;
        // sscanf returns the number of values read. Anything but four means the line's format
        // changed, and the checks below would look at the -1 defaults.
        ASSERT_EQ (std::sscanf (m.toRawUTF8(),
                                "[LOOP_WRAP] preIdx=%d postIdx=%d | delta=%lf | effectiveLoop=%d",
                                &pre,
                                &post,
                                &delta,
                                &eLoop),
                   4)
            << m;
        EXPECT_TRUE (eLoop == firstLoop || eLoop == secondLoop) << m;
        EXPECT_GE (pre, 0) << m;
        EXPECT_LT (pre, eLoop) << m;
        EXPECT_LT (post, pre) << m;
        // A wrap is the end of the cycle: from its last frame to its first.
        EXPECT_EQ (pre, eLoop - 1) << m;
        EXPECT_EQ (post, 0) << m;
        wrapsInTheSecondLoop += eLoop == secondLoop ? 1 : 0;
    }
    // After synced playback the preview may fade out before it reaches an end, so no wrap is
    // required there. Free-running, both passes must be reported.
    EXPECT_GE (wrapsInTheSecondLoop, c.hostPlaysAcrossTheLoad ? 0 : 2);

    for (const auto& channel : rig.recorded)
        for (const auto sample : channel)
            ASSERT_LE (std::abs (sample), 1.0f);
}

INSTANTIATE_TEST_SUITE_P (Table,
                          LoopLengths,
                          testing::Values (LengthCase { "long to short, free-running", 30000, 12000, false },
                                           LengthCase { "short to long, free-running", 12000, 30000, false },
                                           LengthCase { "long to short, loaded while synced", 30000, 12000, true },
                                           LengthCase { "short to long, loaded while synced", 12000, 30000, true },
                                           LengthCase { "same length near the end", 30000, 30000, false }));

TEST (AudioPlayer, ALoadAfterAStopWhileTheHostKeptPlayingStartsSyncedAndFadesIn)
{
    const auto loop = referenceLoop (Materials::get().sineA, 120, kRate);
    PlayerRig rig;
    hostPlaysBeforeTheLoad (rig, 2.0);
    rig.player.loadAndPlay (renderA(), 120.0);
    rig.renderFrames (4 * kBlock);
    rig.player.stop();
    // Six blocks, 3,072 frames, take the stop fade to its end while the host goes on playing, so
    // the player is idle but still follows the host.
    rig.renderFrames (6 * kBlock);
    ASSERT_FALSE (rig.player.isPlaying());

    rig.clearRecording();
    const auto offset = logFileSize();
    rig.player.loadAndPlay (renderA(), 120.0);
    rig.renderFrames (kBlock);
    EXPECT_TRUE (modeSwitchesIn (messagesSince (offset)).isEmpty()); // the Synced case, no direct sync

    Ramp fade (44, 0.0, 1.0);
    // The preview had ended, so this load is a fresh start with the 44-frame fade-in and not a
    // cross-fade, although its first frame is already at the host's position.
    for (int n = 0; n < kBlock; ++n)
        ASSERT_NEAR (
            rig.recorded[0][(size_t) n], syncedSample (*loop, 0, ppqAt (rig, n)) * kVolume * fade.next(), 1.0e-7f)
            << n;
}

//==============================================================================
TEST (AudioPlayer, AHostStartWritesTheDiagnosticLinesInOrder)
{
    const auto loop = referenceLoop (Materials::get().sineA, 120, kRate);
    PlayerRig rig;
    rig.player.loadAndPlay (renderA(), 120.0);
    // Taken after the load, so that lines written by the load itself don't mix with those of the
    // blocks.
    const auto offset = logFileSize();
    rig.renderFrames (3 * kBlock); // free-running

    rig.head.playing = true;
    rig.head.ppq = 8.0;
    rig.head.timeInSamples = 176400;
    rig.renderBlock(); // hand-over
    // Read after the hand-over block, when the head has moved to the start of the first synced
    // block: ppq 8 + 512 / 22,050 = 8.0232 and sample 176,912.
    const double syncedPpq = *rig.head.ppq;
    const auto syncedTis = *rig.head.timeInSamples;
    rig.renderBlock(); // first synced block

    juce::StringArray lines;
    for (auto& m : messagesSince (offset))
        if (isAudioThreadLine (m))
            lines.add (m);

    const auto& out = rig.recorded[0];
    // The position is cut to a whole frame for the "syncedPos" figure, while the diagnostic line
    // prints the fractional value kept in frame0.
    const auto syncedPos = (long long) (kELoop * AudioPlayer::ppqToLoopFraction (syncedPpq));
    const double frame0 = kELoop * AudioPlayer::ppqToLoopFraction (syncedPpq);
    // The same phase on the full render. The difference is the phase times the one frame between
    // the two lengths, here about 0.25 frames.
    const double frame0Full = kLoopFrames * AudioPlayer::ppqToLoopFraction (syncedPpq);
    // The sample time that this ppq would have at a constant 120 BPM from the start of the
    // timeline. The scripted head advances both together, so the reported compensation is close to
    // zero.
    const double expectedTis = syncedPpq / 120.0 * 60.0 * kRate;

    // The free-running blocks report a transport of their own at ppq 0, which must stop before the
    // synced one starts. The literal figures follow from three free blocks and ppq 8: freePos is 3
    // x 512 = 1,536, syncTarget is 176,399.75 cut to 176,399, and the delta of 174,863 frames
    // divided by 44.1 is 3,965.15 ms. The fourth block occupies frames 1536 to 2047 of the
    // recording and the fifth 2048 to 2559.
    const juce::StringArray expected {
        "[TRANSPORT] START, ppq=0.0000, bpm=120.00, bufferSR=44100, hostSR=44100, numSamples=512, timeInSamples=0",
        "[BPM] 0.0 -> 120.0",
        "[MODE_SWITCH] free->synced | freePos=1536 (inLoop=1536) | syncTarget=176399 (ppq=8.0000) | delta=174863 samples "
        "(3965.15ms) | numSamples=512 (fadeOut=11.61ms) | stopping=0 | stopFadeGain=1.0000",
        "[TRANSPORT] STOP, ppq=0.0000, bpm=120.00",
        "[MODE] free -> synced",
        format (
            "[MODE_SWITCH] FADEOUT_BUFFER | first=%.6f | last=%.6f | numSamples=512 | stopGain=1.0000 | xfade=1.0000",
            (double) out[1536],
            (double) out[2047]),
        format ("[MODE_SWITCH] FIRST_SYNCED_BUFFER | syncedPos=%lld (ppq=%.4f) | lastFreePos=1536 (inLoop=1536) | "
                "PHASE_JUMP=%lld samples (%.2fms) | numSamples=512",
                syncedPos,
                syncedPpq,
                syncedPos - 1536,
                (double) (syncedPos - 1536) * 1000.0 / kRate),
        format (
            "[TRANSPORT] START, ppq=%.4f, bpm=120.00, bufferSR=44100, hostSR=44100, numSamples=512, timeInSamples=%lld",
            syncedPpq,
            (long long) syncedTis),
        format ("[SYNC_DIAG] FIRST | ppq=%.6f | frame0=%.2f | frame0_fullLoop=%.2f | mappingOffset=%.2f (%.3fms) | "
                "bufSize=512 | bpm=120.00 | eLoop=705599 | fadeLen=1 | loopLen=705600 | sampleRate=44100 | "
                "timeInSamples=%lld | expectedTIS=%.0f | compensation=%.1f samples (%.3fms)",
                syncedPpq,
                frame0,
                frame0Full,
                frame0Full - frame0,
                (frame0Full - frame0) / kRate * 1000.0,
                (long long) syncedTis,
                expectedTis,
                (double) syncedTis - expectedTis,
                ((double) syncedTis - expectedTis) / kRate * 1000.0),
        format ("[MODE_SWITCH] FIRST_SYNCED_OUTPUT | first=%.6f | last=%.6f | numSamples=512",
                (double) out[2048],
                (double) out[2559]),
    };
    EXPECT_EQ (lines, expected);
}

TEST (AudioPlayer, SyncedToFreeAndRapidRestartLinesCarryTheirFigures)
{
    PlayerRig rig;
    hostPlaysBeforeTheLoad (rig, 8.0);
    rig.player.loadAndPlay (renderA(), 120.0);
    auto offset = logFileSize();
    rig.renderBlock();
    EXPECT_TRUE (messagesSince (offset).contains (
        "[MODE_SWITCH] DIRECT_SYNC | ppq=8.0000 | skipped first-buffer quirk (loaded while host playing)"));
    rig.renderFrames (3 * kBlock);

    // The last synced progress, kept because the next line to check reports how far the host's
    // stop moved the position.
    const double progress = rig.player.getProgress();
    rig.head.playing = false;
    // ppq 16 is half the cycle. 705,599 / 2 is 352,799.5, and both the player's cut and the
    // integer division here give 352,799.
    rig.head.ppq = 16.0;
    offset = logFileSize();
    rig.renderBlock();
    const auto prevPos = (long long) (kELoop * progress);
    const long long syncedPos = kELoop / 2;
    auto messages = messagesSince (offset);
    EXPECT_TRUE (
        messages.contains (format ("[MODE_SWITCH] synced->free | syncedPos=%lld (ppq=16.0000, frac=0.500000) | "
                                   "prevProgress=%.6f (pos=%lld) | delta=%lld samples (%.2fms) | numSamples=512 | "
                                   "stopFadeGain=1.0000",
                                   syncedPos,
                                   progress,
                                   prevPos,
                                   std::llabs (syncedPos - prevPos),
                                   (double) std::llabs (syncedPos - prevPos) * 1000.0 / kRate)))
        << messages.joinIntoString ("\n");
    const auto& out = rig.recorded[0];
    // One block into the stop fade the gain is 1 - 512 / 2,205 = 0.7678, and the free-running
    // position has moved on by 512 frames from the host's stopping place.
    const float stopGain = (float) (1.0 - 512.0 / 2205.0);
    EXPECT_TRUE (
        messages.contains (format ("[MODE_SWITCH] FIRST_FREE_AFTER_SYNC | first=%.6f | last=%.6f | numSamples=512 | "
                                   "stopGain=%.4f | freePos=%lld",
                                   (double) out[2048],
                                   (double) out[2559],
                                   (double) stopGain,
                                   syncedPos + 512)))
        << messages.joinIntoString ("\n");

    rig.head.playing = true;
    offset = logFileSize();
    rig.renderBlock();
    messages = messagesSince (offset);
    // It has to be the first message of the block, ahead of the mode change. Gain and position are
    // the same as at the end of the previous block, as nothing has been rendered in between.
    EXPECT_TRUE (messages[0].startsWith (
        format ("[MODE_SWITCH] RAPID_RESTART | stopping=true, stopFadeGain=%.4f, freeRunning=1, playPos=%lld",
                (double) stopGain,
                syncedPos + 512)))
        << messages.joinIntoString ("\n");
}

TEST (AudioPlayer, BlockSizeTempoRateAndClippingLines)
{
    PlayerRig rig;
    rig.player.loadAndPlay (renderA(), 120.0);
    rig.renderBlock();

    // Blocks alternating with 480 frames: every 480 after a 512 is reported.
    auto offset = logFileSize();
    // The rig is prepared for 512 frames. In each round the first 480 follows a 512 and is
    // reported, while the second follows another 480 and is not, which makes three lines from six
    // short blocks.
    for (int i = 0; i < 3; ++i)
    {
        rig.renderBlock (480);
        rig.renderBlock (480);
        rig.renderBlock (512);
    }
    juce::StringArray splits;
    for (auto& m : messagesSince (offset))
        if (m.startsWith ("[BUFFER_SPLIT]"))
            splits.add (m);
    EXPECT_EQ (splits,
               juce::StringArray ({ "[BUFFER_SPLIT] numSamples=480, expected=512",
                                    "[BUFFER_SPLIT] numSamples=480, expected=512",
                                    "[BUFFER_SPLIT] numSamples=480, expected=512" }));

    // A tempo change by more than half a beat per minute.
    offset = logFileSize();
    // 0.4 BPM is below the threshold and must write nothing. The next line still says "120.0 ->
    // 128.0", so small changes don't replace the tempo that later ones are compared with.
    rig.head.bpm = 120.4;
    rig.renderBlock();
    rig.head.bpm = 128.0;
    rig.renderBlock();
    EXPECT_EQ (messagesSince (offset), juce::StringArray ("[BPM] 120.0 -> 128.0"));

    // Output above full scale (the player adds to what the buffer holds).
    offset = logFileSize();
    // The spike is put into the buffer before the call, so processBlock is called directly here.
    // The expected peak is read back afterwards, since the preview's own sample has been added to
    // the 1.2.
    rig.block.setSize (2, kBlock, false, false, true);
    rig.block.clear();
    rig.block.setSample (0, 100, 1.2f);
    rig.player.processBlock (rig.block, &rig.head, 120.0);
    EXPECT_EQ (messagesSince (offset),
               juce::StringArray (
                   format ("[OUTPUT_PEAK] CLIPPING peak=%.4f, numSamples=512", (double) rig.block.getSample (0, 100))));

    // The host changes its rate under a loaded loop: warned once per transport start.
    rig.player.prepare (48000.0, kBlock);
    offset = logFileSize();
    rig.renderFrames (3 * kBlock);
    EXPECT_EQ (messagesSince (offset), juce::StringArray ("[WARNING] SR mismatch! buffer=44100, host=48000"));
}

TEST (AudioPlayer, PeriodicSyncLinesComeEvery100SyncedBlocks)
{
    PlayerRig rig;
    hostPlaysBeforeTheLoad (rig, 0.0);
    rig.player.loadAndPlay (renderA(), 120.0);
    const auto offset = logFileSize();

    std::vector<int> periodicBlocks;
    for (int block = 1; block <= 250; ++block)
    {
        // A fresh offset before each block ties a line to the block that wrote it.
        const auto before = logFileSize();
        rig.renderBlock();
        for (auto& m : messagesSince (before))
            if (m.startsWith ("[SYNC_DIAG] ppq="))
                periodicBlocks.push_back (block);
    }
    // Block 1 writes the "FIRST" line instead, and the periodic ones follow at intervals of 100
    // from there. The next would be block 301, beyond the 250 rendered.
    EXPECT_EQ (periodicBlocks, (std::vector<int> { 101, 201 }));

    int first = 0;
    for (auto& m : messagesSince (offset))
        first += m.startsWith ("[SYNC_DIAG] FIRST") ? 1 : 0;
    EXPECT_EQ (first, 1);
}

TEST (AudioPlayer, AGapBetweenActiveBlocksIsReported)
{
    PlayerRig rig;
    rig.player.loadAndPlay (renderA(), 120.0);
    rig.renderFrames (2 * kBlock);
    // 60 ms is about five times the 11.6 ms a block of 512 frames lasts.
    std::this_thread::sleep_for (std::chrono::milliseconds (60));
    const auto offset = logFileSize();
    rig.renderBlock();

    juce::StringArray messages;
    // Uses the unfiltered log, because messagesSince drops exactly the lines looked for here.
    for (auto& m : logMessagesSince (offset))
        if (m.startsWith ("[AUDIO_GAP]"))
            messages.add (m);
    ASSERT_GE (messages.size(), 1);
    const auto elapsed = messages[0].fromFirstOccurrenceOf ("elapsed=", false, false).getDoubleValue();
    EXPECT_TRUE (messages[0].startsWith ("[AUDIO_GAP] elapsed="));
    EXPECT_TRUE (messages[0].contains ("ms expected=11.6ms ("));
    EXPECT_TRUE (messages[0].endsWith ("x) | numSamples=512"));
    // Slightly under the 60 ms slept, to leave room for the rounding of the printed figure. There
    // is no upper limit, as a busy machine may sleep longer.
    EXPECT_GE (elapsed, 59.9);
}

//==============================================================================
TEST (AudioPlayer, VolumeIsLimitedToZeroToOneAndRampsOver441Frames)
{
    const auto loop = referenceLoop (Materials::get().sineA, 120, kRate);
    struct Case
    {
        float asked;
        double target;
    };
    for (const auto& c : { Case { 1.5f, 1.0 }, Case { -0.2f, 0.0 }, Case { 0.5f, 0.5 } })
    {
        PlayerRig rig;
        rig.player.loadAndPlay (renderA(), 120.0);
        // One block lets the 44-frame fade-in finish, so the volume ramp is the only gain still
        // moving afterwards.
        rig.renderFrames (kBlock);
        rig.player.setVolume (c.asked);
        rig.renderFrames (2 * kBlock);

        // 441 frames are 10 ms at 44.1 kHz. A request of 1.5 ramps to 1 and one of -0.2 to 0,
        // always from the 0.8 set by prepare.
        Ramp volume (441, (double) kVolume, c.target);
        for (int k = 0; k < 2 * kBlock; ++k)
        {
            const auto v = volume.next();
            ASSERT_NEAR (rig.recorded[0][(size_t) (kBlock + k)], freeSample (*loop, 0, kBlock + k) * v, 1.0e-7f)
                << c.asked << " " << k;
            // The target is reached on the 441st step, k = 440, and not before. This check keeps
            // the model from being a jump.
            if (k < 440)
            {
                ASSERT_NE (v, (float) c.target);
            }
        }
    }
}

TEST (AudioPlayer, TheLoudnessGainScalesTheVolumeWithItsRamp)
{
    const auto loop = referenceLoop (Materials::get().sineA, 120, kRate);
    struct Case
    {
        float asked;
        double gain;
    };
    // The gain is limited to 0 to 4, so 16 becomes 4 and -1 becomes 0. NaN also becomes 0, since
    // it would otherwise spread into each frame it is multiplied with.
    for (const auto& c : { Case { 0.5f, 0.5 },
                           Case { 4.0f, 4.0 },
                           Case { 16.0f, 4.0 },
                           Case { -1.0f, 0.0 },
                           Case { std::nanf (""), 0.0 } })
    {
        PlayerRig rig;
        rig.player.loadAndPlay (renderA(), 120.0);
        rig.renderFrames (kBlock);
        rig.player.setLoudnessGain (c.asked);
        // The getter returns the limited target at once, before a block has been rendered, and not
        // the ramped value.
        EXPECT_EQ (rig.player.getLoudnessGain(), (float) c.gain) << c.asked;
        rig.renderFrames (2 * kBlock);

        // Volume and loudness gain share one ramp towards their product: for a gain of 4 it goes
        // from 0.8 to 3.2 in 441 steps. Two separate ramps multiplied together would give a curve
        // and fail the comparison.
        Ramp gain (441, (double) kVolume, (double) kVolume * c.gain);
        for (int k = 0; k < 2 * kBlock; ++k)
            ASSERT_NEAR (
                rig.recorded[0][(size_t) (kBlock + k)], freeSample (*loop, 0, kBlock + k) * gain.next(), 1.0e-6f)
                << c.asked << " " << k;
    }
}

TEST (AudioPlayer, ChannelsMapOntoTheOutputs)
{
    TempFolder dir;
    const auto stereo = writeOgg (dir / "stereo.ogg", makeSine (2, 44100, kRate, 441.0), kRate, 3);
    const auto loop = referenceLoop (stereo, 120, kRate);

    // One output gets the left channel alone, with no mix-down. With three outputs, the third
    // repeats the right channel.
    for (const int outputs : { 1, 3 })
    {
        PlayerRig rig (kRate, kBlock, outputs);
        rig.player.loadAndPlay (rendersOf (120, stereo), 120.0);
        rig.renderFrames (kBlock);
        for (int k = 0; k < outputs; ++k)
            for (int n = 44; n < kBlock; ++n)
                ASSERT_EQ (rig.recorded[(size_t) k][(size_t) n], freeSample (*loop, std::min (k, 1), n) * kVolume) << k;
    }
}

TEST (AudioPlayer, ABlockWithoutFramesRendersNothingAndSetsProgress)
{
    PlayerRig rig;
    rig.player.loadAndPlay (renderA(), 120.0);
    rig.renderFrames (3 * kBlock);
    rig.renderBlock (0);
    // Three blocks of 512 frames have played; the empty block neither moves the counter nor clears
    // the progress.
    EXPECT_EQ (rig.player.getProgress(), 3.0 * kBlock / kELoop);

    rig.head.playing = true;
    rig.head.ppq = 9.0;
    rig.renderBlock(); // hand-over
    rig.head.ppq = 12.0;
    // The empty block comes right after the hand-over block, so the player is already synced and
    // takes its progress straight from the host: 12 / 32 = 0.375.
    rig.renderBlock (0); // synced
    EXPECT_EQ (rig.player.getProgress(), AudioPlayer::ppqToLoopFraction (12.0));
    EXPECT_TRUE (rig.player.isPlaying());
}

TEST (AudioPlayer, NothingIsRenderedBeforeALoadOrAfterTheEnd)
{
    PlayerRig rig;
    // A stop without a loaded loop must not be remembered as an ended playback, or the
    // notification would appear although nothing had played.
    rig.player.stop();
    rig.renderFrames (4 * kBlock);
    for (auto& channel : rig.recorded)
        for (auto v : channel)
            ASSERT_EQ (v, 0.0f);
    EXPECT_FALSE (rig.player.consumeStopNotification());
    EXPECT_EQ (rig.player.getProgress(), 0.0);
}

//==============================================================================
namespace
{
// Offers loop from a thread of its own, as the stretch thread does, while blocks are rendered
// here (one a millisecond, about ten times real time) until the offer is answered.
bool offerWhileRendering (PlayerRig& rig, std::unique_ptr<LoopBuffer>& loop)
{
    std::atomic<bool> answered { false };
    // A plain bool is enough: the offering thread writes it, and this one reads it only after the
    // join. The loop pointer follows the same rule.
    bool taken = false;
    std::thread offering (
        [&]
        {
            taken = rig.player.swapInRemade (loop, 10000);
            answered = true;
        });
    while (! answered.load())
    {
        // The offer is answered by a block, so rendering has to continue until the flag is set.
        // Joining first would leave the offer waiting for a block that doesn't come.
        rig.renderBlock();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    offering.join();
    return taken;
}
} // namespace

// A loop made anew is taken in by the audio thread itself, at the start of a block, and only
// while it fits what plays: the thread that offers it holds nothing the audio thread needs.
TEST (AudioPlayer, TakesInAnOfferedLoopAtABlocksStartOnlyWhenItFits)
{
    // madeFor is the tempo the copy is marked with, where 0 fits any tempo. loadsAgo counts back
    // from the current load, so 1 marks a copy that belongs to a loop already replaced.
    struct Case
    {
        const char* name;
        double madeFor;
        int loadsAgo;
        bool stopped;
        bool taken;
    };
    const auto sineB = referenceLoop (Materials::get().sineB, 120, kRate);
    for (const auto& c : { Case { "as loaded, for any tempo", 0.0, 0, false, true },
                           Case { "made for the block's tempo", 97.0, 0, false, true },
                           Case { "made for another tempo", 95.0, 0, false, false },
                           Case { "made for an earlier load", 97.0, 1, false, false },
                           Case { "during a stop", 97.0, 0, true, false } })
    {
        SCOPED_TRACE (c.name);
        PlayerRig rig;
        // The tempo handed to each block. Copies made for 97 therefore fit, and one made for 95
        // does not.
        rig.hostBpmArgument = 97.0;
        rig.player.loadAndPlay (renderA(), 120.0);
        rig.renderFrames (4 * kBlock);
        // The request is made just before the offer, with no block in between, so the blocks that
        // answer find a stop under way.
        if (c.stopped)
            rig.player.stop();
        auto loop = remadeCopy (*sineB, rig.player.getLoadCount() - (std::uint64_t) c.loadsAgo, c.madeFor);
        // Kept as a bare address, to check that a refused offer returns the same object and not a
        // copy.
        const auto* offered = loop.get();

        // Without a block nothing answers: the offer is taken back and what plays goes on.
        EXPECT_FALSE (rig.player.swapInRemade (loop, 50));
        EXPECT_EQ (loop.get(), offered);

        EXPECT_EQ (offerWhileRendering (rig, loop), c.taken);
        EXPECT_EQ (loop == nullptr, c.taken) << "a refused loop goes back to the one who offered it";
        // The tempo changes only when the copy was really taken in; after a refusal it stays at 0,
        // the value of a loop as loaded.
        EXPECT_EQ (rig.player.getPlayingTempo(), c.taken ? c.madeFor : 0.0);
    }
}

// Loops offered back to back from another thread while the audio thread renders (at about
// ten times real time): each offer waits for a block with the player's state untouched (a
// thread preempted there holds nothing the audio thread needs), none costs a block (no
// "[SPINLOCK_FAIL]"), and every block is heard.
TEST (AudioPlayer, NeverLosesABlockToASwap)
{
    PlayerRig rig;
    rig.player.loadAndPlay (renderA(), 120.0);
    rig.renderFrames (16 * kBlock);
    const auto sineB = referenceLoop (Materials::get().sineB, 120, kRate);
    // Read once, as no further load follows: each copy offered below is marked with the load that
    // is playing and is not refused as outdated.
    const auto load = rig.player.getLoadCount();
    const auto offset = logFileSize();

    std::atomic<bool> done { false };
    std::atomic<int> taken { 0 };
    std::thread offering (
        [&]
        {
            while (! done.load())
            {
                // A new copy for each offer, since an accepted one is handed over to the player.
                auto loop = remadeCopy (*sineB, load, 0.0);
                taken += rig.player.swapInRemade (loop) ? 1 : 0;
            }
        });
    int silent = 0;
    for (int block = 0; block < 2000; ++block)
    {
        // A block of 512 frames holds more than one full cycle of either tone, whose periods are
        // about 401 and 267 frames, so a peak falls into each block. A level below 0.05 therefore
        // means a lost block and not a zero crossing.
        silent += rig.renderBlock().getMagnitude (0, kBlock) < 0.05f ? 1 : 0;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    done = true;
    offering.join();

    std::cout << taken.load() << " swaps in 2000 blocks" << std::endl;
    // Without a minimum number of swaps the silence check could pass although hardly anything had
    // been swapped.
    EXPECT_GT (taken.load(), 20);
    EXPECT_EQ (silent, 0);
    for (const auto& message : logMessagesSince (offset))
        EXPECT_FALSE (message.startsWith ("[SPINLOCK_FAIL]")) << message.toStdString();
}

//==============================================================================
namespace
{
struct JumpCase
{
    const char* name;
    bool handOverUnderWay; // the host started under a free-running preview just before
    double from, to; // host positions (ppq) just before and just after the jump
    double secondTo = -1.0; // a second jump, 300 frames after the first, when >= 0
};

void PrintTo (const JumpCase& c, std::ostream* os) { *os << c.name; }

class HostJump : public testing::TestWithParam<JumpCase>
{
};
} // namespace

// The host's position jumps while a synced preview of a steady tone plays: the preview
// follows it with a short cross-fade from the old place, so that no step within 0.1 s of
// the jump is more than twice the tone's own largest step, and from the end of the fade
// it plays exactly what a preview synced at the new position from the start plays.
TEST_P (HostJump, CrossFadesToTheNewPositionAndStaysLockedThere)
{
    const auto& c = GetParam();
    constexpr int tenthOfASecond = 4410;

    PlayerRig rig;
    if (c.handOverUnderWay)
    {
        rig.player.loadAndPlay (renderA(), 120.0);
        rig.renderFrames (20 * kBlock);
        rig.head.playing = true;
        // Starts six blocks early, so that after them the host stands exactly at the position from
        // which it jumps: 6.3 - 3,072 / 22,050 = 6.1607.
        rig.head.ppq = c.from - 6.0 * kBlock * kPpqPerSample;
        rig.renderFrames (6 * kBlock); // one free-running block, then 5 of the 7 of the hand-over
    }
    else
    {
        hostPlaysBeforeTheLoad (rig, c.from - 40.0 * kBlock * kPpqPerSample);
        rig.player.loadAndPlay (renderA(), 120.0);
        rig.renderFrames (40 * kBlock);
    }
    // The tone's own largest step, measured after the first two blocks so that the fade-in doesn't
    // take part.
    const auto steady = largestStep (rig.recorded[0], (size_t) 2 * kBlock);

    const auto jumpFrame = (size_t) rig.framesRendered();
    rig.head.ppq = c.to;
    double lockedTo = c.to;
    if (c.secondTo >= 0.0)
    {
        rig.renderFrames (300);
        rig.head.ppq = c.secondTo;
        // The second jump comes 300 frames later, so its position is traced back to the first
        // jump's frame: 13.1 - 300 / 22,050 = 13.0864. Recording and reference can then be
        // compared with the same offset.
        lockedTo = c.secondTo - 300 * kPpqPerSample;
    }
    rig.renderFrames (8 * tenthOfASecond);

    // Begins one frame before the jump, so the step from the last old frame to the first new one
    // is included.
    const auto atJump = largestStep (rig.recorded[0], jumpFrame - 1, jumpFrame + tenthOfASecond);
    EXPECT_LE (atJump, 2.0f * steady) << "steady " << steady;

    // The preview synced at the new position from the start, in the same blocks.
    PlayerRig reference;
    // The reference starts 16 blocks before the aligned position, which puts its own fade-in well
    // before the frames compared.
    hostPlaysBeforeTheLoad (reference, lockedTo - 16.0 * kBlock * kPpqPerSample);
    reference.player.loadAndPlay (renderA(), 120.0);
    reference.renderFrames (16 * kBlock + 8 * tenthOfASecond);
    float worst = 0.0f;
    // The comparison starts 0.1 s after the jump, when the cross-fade is over; from there the two
    // must agree almost exactly, so a lasting offset of the position would show.
    for (size_t n = tenthOfASecond; n < 8 * tenthOfASecond - 300; ++n)
        worst = std::max (worst, std::abs (rig.recorded[0][jumpFrame + n] - reference.recorded[0][16 * kBlock + n]));
    EXPECT_LT (worst, 1.0e-6f);
    std::printf ("%-58s steady step %.4f, largest within 0.1 s %.4f, off the reference afterwards %.2g\n",
                 c.name,
                 (double) steady,
                 (double) atJump,
                 (double) worst);
}

// The distances avoid whole cycles of the 110 Hz tone, which has 55 cycles per beat. From 16.0 to
// exactly 4.0 would be 660 whole cycles, and even a hard cut would be inaudible; to 4.0045 it is
// 659.75, a quarter cycle off, so a cut makes a clear step.
INSTANTIATE_TEST_SUITE_P (
    Table,
    HostJump,
    testing::Values (JumpCase { "the host's loop range comes back to its start", false, 16.0, 4.0045 },
                     JumpCase { "a click further on the timeline", false, 6.3, 21.77 },
                     JumpCase { "a jump during the hand-over from free-running", true, 6.3, 1.4045 },
                     JumpCase { "a second jump during the first one's fade", false, 6.3, 21.77, 13.1 }));

TEST (AudioPlayer, ProcessBlockAllocatesNothingInAnyMode)
{
    if (! ScopedAllocationTrap::isAvailable())
        GTEST_SKIP() << "the allocation trap is not available under a sanitizer";

    // Makes the log open beforehand, so that the cost of creating it isn't counted against the
    // first block that writes a line.
    diagLog ("[TEST] the log exists before the trap is armed");
    PlayerRig rig;
    // Allocated once, outside the trap. The blocks go straight to processBlock, because the rig's
    // own rendering also records, and growing the recording allocates memory.
    juce::AudioBuffer<float> buffer (2, kBlock);
    std::size_t allocations = 0;
    const auto blocks = [&] (int count, const char* mode)
    {
        for (int i = 0; i < count; ++i)
        {
            buffer.clear();
            {
                // The trap covers the call alone, and its count is read before the scope ends.
                // Clearing, moving the head and the assertion, which may allocate, stay outside.
                ScopedAllocationTrap trap;
                rig.player.processBlock (buffer, &rig.head, 120.0);
                allocations = trap.count();
            }
            rig.head.advance (kBlock, kRate);
            // A failed ASSERT leaves this lambda only, so the later modes are still exercised and
            // reported.
            ASSERT_EQ (allocations, 0u) << mode << ", block " << i;
        }
    };

    blocks (2, "idle");
    rig.player.loadAndPlay (renderA(), 120.0);
    blocks (10, "free-running with fade-in");
    rig.player.setLoudnessGain (2.5f);
    blocks (4, "the even-loudness gain changed");
    rig.player.loadAndPlay (renderB(), 120.0);
    blocks (10, "free-running swap");
    rig.head.playing = true;
    // One free-running block and seven that hold the 3,528-frame fade, then a few of plain synced
    // playback.
    blocks (12, "hand-over");
    rig.player.loadAndPlay (renderA(), 120.0);
    blocks (10, "synced swap");
    // More than 100 synced blocks, so that at least one periodic "[SYNC_DIAG]" line is written
    // under the trap too.
    blocks (110, "synced");
    rig.head.ppq = *rig.head.ppq - 3.7;
    blocks (4, "a jump of the host's position");
    rig.head.ppq = *rig.head.ppq + 11.3;
    blocks (8, "a jump during the jump's fade");
    rig.head.hasPosition = false;
    blocks (2, "no position info");
    rig.head.hasPosition = true;
    rig.head.playing = false;
    // Eight blocks, 4,096 frames, take the stop fade past its end, so the step into silence is
    // covered as well.
    blocks (8, "host stop: synced to free with stop fade");
    rig.player.loadAndPlay (renderB(), 120.0);
    blocks (2, "free-running");
    {
        // A loop made anew, taken in by a block, and one refused (made for another tempo).
        const auto sineA = referenceLoop (Materials::get().sineA, 120, kRate);
        // The blocks pass a tempo of 120, so the first copy is taken in and the second refused.
        // Both ways of answering must do without allocating.
        for (const double tempo : { 120.0, 97.0 })
        {
            auto loop = remadeCopy (*sineA, rig.player.getLoadCount(), tempo);
            std::atomic<bool> answered { false };
            std::thread offering (
                [&]
                {
                    (void) rig.player.swapInRemade (loop, 10000);
                    answered = true;
                });
            // Blocks are rendered until the offer is answered, so the one that answers it runs
            // under the trap.
            while (! answered.load())
                blocks (1, tempo > 100.0 ? "a swap taken in" : "a swap refused");
            offering.join();
            blocks (4, "after a swap");
        }
    }
    rig.player.stop();
    blocks (8, "stop fade");
    rig.player.setVolume (0.3f);
    blocks (2, "idle after the end");
}
