// Previews in key at any host tempo, through the real processor with a play head:
// the loop is made anew at the host's tempo (and a project key) off the audio thread
// and handed to the player at the same place of the bar.
#include "plugin/PluginProcessor.h"
#include "preview/LoopStretcher.h"
#include "preview/PreviewTestSupport.h"
#include "support/ScriptedPlayHead.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>

using namespace tarvelo;
using namespace tarvelo::test;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kFundamental = 110.0;

// A harmonic tone: the fundamental and four partials, as a bass or a pad has.
juce::AudioBuffer<float> harmonicTone (int frames)
{
    return makeAudio (2,
                      frames,
                      [] (int, int n)
                      {
                          const double t = n / kRate;
                          float x = 0.0f;
                          for (int k = 1; k <= 5; ++k)
                              x += (float) (0.3 / k
                                            * std::sin (2.0 * juce::MathConstants<double>::pi * kFundamental * k * t));
                          return x;
                      });
}

double cents (double f, double reference) { return 1200.0 * std::log2 (f / reference); }

struct KeepKeyProcessor : ::testing::Test
{
    TempFolder dir;
    TarveloProcessor processor;
    ScriptedPlayHead playHead;
    juce::AudioBuffer<float> buffer { 2, kBlock };
    juce::MidiBuffer midi;
    std::vector<float> recorded;

    KeepKeyProcessor()
    {
        processor.setPlayHead (&playHead);
        processor.prepareToPlay (kRate, kBlock);
        playHead.playing = true;
        playHead.ppq = 0.0;
        playHead.timeInSamples = 0;
    }

    std::map<int, std::string> toneRenders()
    {
        if (toneFiles.empty())
            toneFiles = rendersOf (120, writeOgg (dir / "tone_120.ogg", harmonicTone ((int) (16 * kRate)), kRate));
        return toneFiles;
    }

    std::map<int, std::string> toneFiles;

    void runBlock()
    {
        processor.processBlock (buffer, midi);
        playHead.advance (kBlock, kRate);
        const auto* x = buffer.getReadPointer (0);
        recorded.insert (recorded.end(), x, x + kBlock);
    }

    // Renders blocks (as a host does, in real time's order, though faster) until the log
    // says, since offset, that the whole loop was made anew for the tempo and shift, or a
    // minute passed.
    bool playUntilStretchedFor (double bpm, int semitones, juce::int64 offset)
    {
        int blocks = 0;
        return pumpMessagesUntil (
            [&]
            {
                runBlock();
                return ++blocks % 32 == 0 && madeWholeSince (offset, bpm, semitones);
            },
            60000);
    }

    void play (const std::map<int, std::string>& renders)
    {
        ASSERT_TRUE (requestPlayAndWait (processor.previewController, renders));
    }

    // The host at bpm for a block, then the tone asked for as the page asks; gives the log's
    // size before the request.
    juce::int64 requestToneAt (double bpm)
    {
        playHead.bpm = bpm;
        runBlock();
        const auto offset = logFileSize();
        processor.previewController.requestPlay (toneRenders());
        return offset;
    }

    // Renders blocks in real time, as a host plays, until done() or the time is up.
    bool playInRealTimeUntil (const std::function<bool()>& done, double seconds)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        for (int blocks = 0;;)
        {
            const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
            if (done())
                return true;
            if (elapsed > seconds)
                return false;
            if (elapsed >= blocks * kBlock / kRate)
            {
                runBlock();
                ++blocks;
            }
            else
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }
    }

    // The pitch heard over the next seconds: the median of its seconds, so that the one place
    // of the cycle where the stretch's run joins itself (its phases need not meet there) is not
    // taken for a pitch; the recording is kept whole.
    double pitchOfTheNextSeconds (double seconds, double lo = 80.0, double hi = 160.0)
    {
        recorded.clear();
        while (recorded.size() < (size_t) (seconds * kRate))
            runBlock();
        std::vector<double> pitches;
        const auto second = (size_t) kRate;
        for (size_t from = 0; from + second <= recorded.size(); from += second)
            pitches.push_back (strongestFrequency (
                { recorded.begin() + (std::ptrdiff_t) from, recorded.begin() + (std::ptrdiff_t) (from + second) },
                kRate,
                lo,
                hi));
        std::sort (pitches.begin(), pitches.end());
        return pitches[pitches.size() / 2];
    }
};

struct PitchAtTempo : KeepKeyProcessor, ::testing::WithParamInterface<double>
{
};
} // namespace

// The fundamental stays the render's at every host tempo with the key kept, and moves by
// the speed ratio (as the player always did) with it off.
TEST_P (PitchAtTempo, KeepsTheRendersPitchOrMovesItWithTheSpeed)
{
    const auto bpm = GetParam();
    const auto renders = toneRenders();
    playHead.bpm = bpm;

    for (const bool keep : { true, false })
    {
        SCOPED_TRACE (keep ? "keep key" : "speed changes pitch");
        processor.previewController.setKeepKey (keep);
        runBlock();
        const auto offset = logFileSize();
        play (renders);
        if (keep && std::abs (bpm - 120.0) > 0.01)
        {
            ASSERT_TRUE (playUntilStretchedFor (bpm, 0, offset));
        }
        for (int i = 0; i < 20; ++i) // past the cross-fade from what played before
            runBlock();
        ASSERT_TRUE (processor.previewController.isPlaying());

        const auto expected = keep ? kFundamental : kFundamental * bpm / 120.0;
        // Five seconds: the median stands even when the join falls across two of them.
        const auto heard = pitchOfTheNextSeconds (5.0, expected * 0.8, expected * 1.25);
        EXPECT_LT (std::abs (cents (heard, expected)), keep ? 5.0 : 1.0) << bpm << " BPM: heard " << heard << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P (HostTempos,
                          PitchAtTempo,
                          ::testing::Values (70.0, 90.0, 100.0, 110.0, 128.0, 140.0, 160.0, 174.0, 180.0));

// Played in real time, a preview at another tempo comes into key within a fraction of a
// second, long before its whole loop is made anew: the stretch starts where the play head
// will be and hands over what it has made, and stays ahead of the play head from then on.
TEST_F (KeepKeyProcessor, ComesIntoKeyAtOnceAndStaysInKeyWhileTheRestIsMade)
{
    toneRenders(); // written before the clock starts
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto offset = requestToneAt (90.0);
    ASSERT_TRUE (playInRealTimeUntil ([&] { return processor.audioPlayer.getPlayingTempo() > 0.0; }, 60.0));
    const auto inKeyAfter = juce::Time::getMillisecondCounterHiRes() - start;
    const bool wholeYet = madeWholeSince (offset, 90.0, 0);
    std::cout << "in key " << inKeyAfter << " ms after the play request" << std::endl;
    EXPECT_FALSE (wholeYet) << "the first part came only with the whole loop";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Instrumented, the parts are put together many times slower than the player plays
    // them: the hand-over runs here, its timing is measured in the plain build.
    return;
#endif
    // Past the swap's cross-fade, then every half second of the next three.
    recorded.clear();
    playInRealTimeUntil ([&] { return recorded.size() >= (size_t) (0.1 * kRate); }, 1.0);
    for (int window = 0; window < 6; ++window)
    {
        recorded.clear();
        playInRealTimeUntil ([&] { return recorded.size() >= (size_t) (0.5 * kRate); }, 2.0);
        const auto heard = strongestFrequency (recorded, kRate, kFundamental * 0.8, kFundamental * 1.25);
        EXPECT_LT (std::abs (cents (heard, kFundamental)), 5.0)
            << "half second " << window << " after the first part: " << heard << " Hz";
    }
}

// A project key moves a clip by the interval the page asks for, at the render's own tempo too;
// a clip without a key (no shift asked) plays as rendered.
TEST_F (KeepKeyProcessor, MovesAPreviewByTheShiftAskedForIt)
{
    const auto renders = toneRenders();
    playHead.bpm = 120.0;
    runBlock();

    const auto offset = logFileSize();
    ASSERT_TRUE (requestPlayAndWait (processor.previewController, renders, {}, 3)); // Am to Cm
    ASSERT_TRUE (playUntilStretchedFor (120.0, 3, offset));
    const auto shifted = pitchOfTheNextSeconds (3.0);
    EXPECT_LT (std::abs (cents (shifted, kFundamental * std::pow (2.0, 3.0 / 12.0))), 5.0) << shifted;

    play (renders);
    runBlock();
    EXPECT_EQ (processor.audioPlayer.getPlayingTempo(), 0.0) << "played as rendered";
    const auto plain = pitchOfTheNextSeconds (3.0);
    EXPECT_LT (std::abs (cents (plain, kFundamental)), 1.0) << plain;
}

// The host changes tempo while the preview plays: it goes on (no stop), locked to the bars
// at once, and in key once the new loop is ready; neither the change nor the hand-overs make
// a click: no step twice the tone's own. (The hand-overs cross-fade the tone played slower
// into the tone in key, and parts into parts: 1.1 to 1.5 times its own step, by when they come.)
TEST_F (KeepKeyProcessor, ATempoChangeWhilePlayingKeepsTimeAndThenKey)
{
    const auto renders = toneRenders();
    playHead.bpm = 120.0;
    runBlock();
    play (renders);
    for (int i = 0; i < 40; ++i)
        runBlock();

    recorded.clear();
    const auto offset = logFileSize();
    playHead.bpm = 96.0;
    ASSERT_TRUE (playUntilStretchedFor (96.0, 0, offset));
    for (int i = 0; i < 200; ++i)
        runBlock();
    EXPECT_TRUE (processor.previewController.isPlaying()) << "a tempo change stopped the preview";

    // The tone's own largest step between frames, at its pitch, is the bound.
    const auto tone = harmonicTone (48000);
    std::vector<float> reference (tone.getReadPointer (0), tone.getReadPointer (0) + tone.getNumSamples());
    const auto ownStep = largestStep (reference);
    size_t at = 1;
    for (size_t n = 1; n < recorded.size(); ++n)
        if (std::abs (recorded[n] - recorded[n - 1]) > std::abs (recorded[at] - recorded[at - 1]))
            at = n;
    std::cout << "largest step " << largestStep (recorded) << " at frame " << at << " of " << recorded.size()
              << ", the tone's own " << ownStep << std::endl;
    EXPECT_LT (largestStep (recorded), ownStep * 2.0f) << "a click at the change or the hand-over";

    const auto heard = pitchOfTheNextSeconds (3.0);
    EXPECT_LT (std::abs (cents (heard, kFundamental)), 5.0) << heard;
}

namespace
{
struct StaleCase
{
    const char* name;
    std::function<void (KeepKeyProcessor&)> makeStale;
};

void PrintTo (const StaleCase& c, std::ostream* os) { *os << c.name; }

struct AStaleStretch : KeepKeyProcessor, ::testing::WithParamInterface<StaleCase>
{
};

// Played in real time until the log holds a line that starts with prefix (since offset), or
// the time is up; gives the milliseconds it took, or a negative number.
double millisecondsUntilLogged (KeepKeyProcessor& rig, juce::int64 offset, const juce::String& prefix, double seconds)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    int looks = 0;
    const auto logged = rig.playInRealTimeUntil (
        [&]
        {
            if (++looks % 4 != 0)
                return false;
            for (const auto& message : logMessagesSince (offset))
                if (message.startsWith (prefix))
                    return true;
            return false;
        },
        seconds);
    return logged ? juce::Time::getMillisecondCounterHiRes() - start : -1.0;
}
} // namespace

// A stretch made stale while it runs (its first parts play, the whole loop is still being
// made) stops within a few of its pieces, instead of running to its end for nothing.
TEST_P (AStaleStretch, IsAbandonedAtOnce)
{
    const auto offset = requestToneAt (90.0);
    ASSERT_TRUE (playInRealTimeUntil ([&] { return processor.audioPlayer.getPlayingTempo() > 0.0; }, 60.0));
    ASSERT_FALSE (madeWholeSince (offset, 90.0, 0)) << "the stretch ended before it could be made stale";

    GetParam().makeStale (*this);
    const auto ms = millisecondsUntilLogged (*this, offset, "[STRETCH] stretch for 90.00 BPM abandoned", 10.0);
    std::cout << GetParam().name << ": abandoned " << ms << " ms after" << std::endl;
    EXPECT_GE (ms, 0.0) << "the stale stretch ran on";
    // Instrumented builds run the stretcher's pieces many times slower.
#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
    EXPECT_LT (ms, 250.0);
#endif
}

INSTANTIATE_TEST_SUITE_P (
    Causes,
    AStaleStretch,
    ::testing::Values (StaleCase { "newer tempo", [] (KeepKeyProcessor& k) { k.playHead.bpm = 100.0; } },
                       StaleCase { "stop", [] (KeepKeyProcessor& k) { k.processor.previewController.stop(); } },
                       StaleCase { "newer request",
                                   [] (KeepKeyProcessor& k)
                                   { k.processor.previewController.requestPlay (k.toneRenders()); } },
                       StaleCase { "newer request with a shift",
                                   [] (KeepKeyProcessor& k)
                                   { k.processor.previewController.requestPlay (k.toneRenders(), {}, 2); } },
                       StaleCase { "key switched off",
                                   [] (KeepKeyProcessor& k) { k.processor.previewController.setKeepKey (false); } }),
    [] (const auto& param) { return juce::String (param.param.name).replaceCharacter (' ', '_').toStdString(); });

// The host's tempo steps while the preview plays, faster than a loop can be made anew, then
// stays: every loop the player takes in was made for the tempo of the block it comes in,
// the stretches of the steps are abandoned, and the last tempo's loop is made whole.
TEST_F (KeepKeyProcessor, NoLoopMadeForAnotherTempoIsTakenIn)
{
    const auto offset = requestToneAt (90.0);

    int takenIn = 0;
    double playingTempo = 0.0;
    const auto checkBlock = [&]
    {
        const auto now = processor.audioPlayer.getPlayingTempo();
        if (! juce::exactlyEqual (now, playingTempo) && now > 0.0)
        {
            ++takenIn;
            EXPECT_NEAR (now, *playHead.bpm, AudioPlayer::kSameTempo) << "a loop made for another tempo came in";
        }
        playingTempo = now;
        return false;
    };
    for (const auto bpm : { 90.0, 95.0, 100.0, 105.0, 110.0, 115.0 })
    {
        playHead.bpm = bpm;
        playInRealTimeUntil ([&] { return checkBlock(); }, 0.3);
    }
    playHead.bpm = 100.0;
    int looks = 0;
    const auto settled = playInRealTimeUntil (
        [&] { return checkBlock() || (++looks % 8 == 0 && madeWholeSince (offset, 100.0, 0)); }, 60.0);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Instrumented, a whole stretch can take longer than the minute, and how many start within
    // the steps depends on the machine: what is checked is that no block took in a loop made
    // for another tempo (above), with the threads' accesses watched.
    juce::ignoreUnused (settled);
    return;
#endif
    EXPECT_TRUE (settled);

    int abandoned = 0;
    for (const auto& message : logMessagesSince (offset))
        abandoned += message.startsWith ("[STRETCH] stretch for ") && message.contains (" abandoned") ? 1 : 0;
    std::cout << takenIn << " loops taken in, " << abandoned << " stretches abandoned" << std::endl;
    // How many steps a stretch starts in depends on the machine's speed (fewer under
    // ThreadSanitizer); before stale stretches were abandoned, none ever was.
    EXPECT_GE (abandoned, 1);
    EXPECT_GT (takenIn, 0);
}

// The switch acts on what plays: switched on, the preview comes into key within one
// stretch's time; switched off, it goes back to its render as loaded at once, its pitch
// moving with the speed again.
TEST_F (KeepKeyProcessor, TheKeySwitchActsOnWhatPlays)
{
    const auto renders = toneRenders();
    const auto sped = kFundamental * 90.0 / 120.0;
    processor.previewController.setKeepKey (false);
    playHead.bpm = 90.0;
    runBlock();
    play (renders);
    const auto offPitch = pitchOfTheNextSeconds (3.0, sped * 0.8, sped * 1.25);
    EXPECT_LT (std::abs (cents (offPitch, sped)), 1.0) << offPitch;

    const auto offset = logFileSize();
    processor.previewController.setKeepKey (true);
    ASSERT_TRUE (playUntilStretchedFor (90.0, 0, offset)) << "switched on, nothing was made anew";
    for (int i = 0; i < 20; ++i) // past the swap's cross-fade
        runBlock();
    const auto onPitch = pitchOfTheNextSeconds (3.0);
    EXPECT_LT (std::abs (cents (onPitch, kFundamental)), 5.0) << onPitch;
    ASSERT_NEAR (processor.audioPlayer.getPlayingTempo(), 90.0, AudioPlayer::kSameTempo);

    processor.previewController.setKeepKey (false);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (
        playInRealTimeUntil ([&] { return juce::exactlyEqual (processor.audioPlayer.getPlayingTempo(), 0.0); }, 10.0))
        << "switched off, the loop made anew plays on";
    const auto ms = juce::Time::getMillisecondCounterHiRes() - start;
    std::cout << "as loaded " << ms << " ms after the switch" << std::endl;
#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
    EXPECT_LT (ms, 250.0);
#endif
    for (int i = 0; i < 20; ++i)
        runBlock();
    const auto backPitch = pitchOfTheNextSeconds (3.0, sped * 0.8, sped * 1.25);
    EXPECT_LT (std::abs (cents (backPitch, sped)), 1.0) << backPitch;
}

// Outside the musical range of a stretch the preview plays as with the key off: nothing is
// made anew (no stretch is tried, let alone tried again), the loaded render plays at the
// host's tempo, and a tempo change out of the range stops it.
TEST_F (KeepKeyProcessor, OutsideTheMusicalRangeItPlaysAsWithTheKeyOff)
{
    const auto renders = toneRenders();
    for (const auto bpm : { 30.0, 250.0 })
    {
        SCOPED_TRACE (bpm);
        playHead.bpm = bpm;
        runBlock();
        const auto offset = logFileSize();
        play (renders);
        playInRealTimeUntil ([] { return false; }, 0.5);
        EXPECT_TRUE (processor.previewController.isPlaying());
        EXPECT_EQ (processor.audioPlayer.getPlayingTempo(), 0.0);
        for (const auto& message : logMessagesSince (offset))
            EXPECT_FALSE (message.startsWith ("[STRETCH]")) << message.toStdString();
        processor.previewController.stop();
        for (int i = 0; i < 20; ++i)
            runBlock();
    }

    playHead.bpm = 100.0;
    runBlock();
    const auto offset = logFileSize();
    play (renders);
    ASSERT_TRUE (playUntilStretchedFor (100.0, 0, offset));
    playHead.bpm = 250.0;
    for (int i = 0; i < 20; ++i)
        runBlock();
    EXPECT_FALSE (processor.previewController.isPlaying()) << "went on out of the range";
}

// A stretch that fails (here a render cut short of its 32 beats, whose cycle would be slowed
// far beyond the tempos' ratio) is logged once and not tried again: the loaded render plays on.
TEST_F (KeepKeyProcessor, AFailedStretchIsLoggedOnceAndNotTriedAgain)
{
    const auto shortRender = rendersOf (120, writeOgg (dir / "short_120.ogg", harmonicTone ((int) (4 * kRate)), kRate));
    playHead.bpm = 100.0;
    runBlock();
    const auto offset = logFileSize();
    play (shortRender);
    playInRealTimeUntil ([] { return false; }, 1.0); // 25 looks of the stretch thread
    EXPECT_TRUE (processor.previewController.isPlaying());
    EXPECT_EQ (processor.audioPlayer.getPlayingTempo(), 0.0);

    juce::StringArray stretchLines;
    for (const auto& message : logMessagesSince (offset))
        if (message.startsWith ("[STRETCH]"))
            stretchLines.add (message);
    ASSERT_EQ (stretchLines.size(), 1) << stretchLines.joinIntoString ("\n");
    EXPECT_TRUE (stretchLines[0].contains ("failed: it plays on as loaded")) << stretchLines[0];
}

namespace
{
struct ClicksAtTempo : KeepKeyProcessor, ::testing::WithParamInterface<double>
{
};
} // namespace

// A drum loop keeps its punch: a 120 BPM render with a click on every beat, made anew for host
// tempos from 70 to 180 with the key kept, puts every click's loudest frame within a millisecond
// (44 frames at 44.1 kHz; 48 here) of the host's beat, across the loop and its wrap.
TEST_P (ClicksAtTempo, LandOnTheHostsBeats)
{
    const auto bpm = GetParam();
    const auto clicks =
        rendersOf (120, writeOgg (dir / "clicks_120.ogg", makeClickTrack ((int) (16 * kRate), kRate, 24000), kRate));
    playHead.bpm = bpm;
    runBlock();
    const auto offset = logFileSize();
    play (clicks);
    ASSERT_TRUE (playUntilStretchedFor (bpm, 0, offset));

    // Two loops on, every beat against its host frame (ppq 0 was frame 0).
    const double framesPerBeat = kRate * 60.0 / bpm;
    const auto from = (std::int64_t) *playHead.timeInSamples;
    recorded.clear();
    while (recorded.size() < (size_t) (64 * framesPerBeat) + 2000)
        runBlock();
    double worst = 0.0;
    for (auto beat = (std::int64_t) std::ceil ((double) from / framesPerBeat) + 1;; ++beat)
    {
        const auto at = (std::int64_t) std::llround ((double) beat * framesPerBeat) - from;
        if (at + 200 >= (std::int64_t) recorded.size())
            break;
        auto loudest = at - 200;
        for (auto n = at - 200; n <= at + 200; ++n)
            if (std::abs (recorded[(size_t) n]) > std::abs (recorded[(size_t) loudest]))
                loudest = n;
        worst = std::max (worst, (double) std::abs (loudest - at));
    }
    std::cout << bpm << " BPM: the worst click lands " << worst << " frames from its beat" << std::endl;
    EXPECT_LE (worst, 48.0) << bpm << " BPM";
}

INSTANTIATE_TEST_SUITE_P (HostTempos, ClicksAtTempo, ::testing::Values (70.0, 90.0, 128.0, 160.0, 180.0));

// Where the stretched cycle comes round to its start, a tone keeps its pitch: no one-second
// window around the whole loop (the join included) reads more than 2 cents from the others'
// median, at a tempo that slows the render and one that speeds it up.
TEST_F (KeepKeyProcessor, TheLoopsJoinKeepsThePitch)
{
    for (const double bpm : { 90.0, 140.0 })
    {
        SCOPED_TRACE (bpm);
        const auto offset = requestToneAt (bpm);
        ASSERT_TRUE (playUntilStretchedFor (bpm, 0, offset));
        for (int i = 0; i < 20; ++i) // past the cross-fade from what played before
            runBlock();
        recorded.clear();
        const auto cycle = (size_t) LoopStretcher::cycleLength (kRate, bpm);
        while (recorded.size() < cycle + (size_t) kRate)
            runBlock();

        std::vector<double> pitches;
        const auto second = (size_t) kRate, step = second / 4;
        for (size_t from = 0; from + second <= recorded.size(); from += step)
            pitches.push_back (strongestFrequency (
                { recorded.begin() + (std::ptrdiff_t) from, recorded.begin() + (std::ptrdiff_t) (from + second) },
                kRate,
                kFundamental * 0.9,
                kFundamental * 1.1));
        auto sorted = pitches;
        std::sort (sorted.begin(), sorted.end());
        const auto median = sorted[sorted.size() / 2];
        double worst = 0.0;
        for (const auto p : pitches)
            worst = std::max (worst, std::abs (cents (p, median)));
        std::cout << bpm << " BPM: the farthest second reads " << worst << " cents from the median" << std::endl;
        EXPECT_LE (worst, 2.0);
    }
}
