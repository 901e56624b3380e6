// A percussive loop at another tempo by slices: which loops are sliced, where their hits are
// found, and that the sliced loop keeps every hit on its new time, with no gap and no click.
#include "preview/BeatSlicer.h"
#include "preview/LoopStretcher.h"
#include "preview/PreviewTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tarvelo;
using namespace tarvelo::test;

namespace
{
constexpr double kRate = 44100.0;
constexpr int kBeat = 22050; // 120 BPM
constexpr int kCycle = 32 * kBeat;
constexpr double kTwoPi = 2.0 * juce::MathConstants<double>::pi;

std::unique_ptr<LoopBuffer> loopOf (const juce::AudioBuffer<float>& audio)
{
    auto loop = std::make_unique<LoopBuffer>();
    loop->buffer.makeCopyOf (audio);
    loop->sampleRate = (int) kRate;
    loop->numChannels = audio.getNumChannels();
    loop->loopLen = audio.getNumSamples();
    loop->effectiveLoop = audio.getNumSamples();
    loop->bpm = 120;
    return loop;
}

// Where the hits of the drum fixtures start: every eighth note, every third one late by a
// 32nd and a bit (a swung, played part), so that slices are not a grid.
std::vector<int> hitStarts()
{
    std::vector<int> starts;
    for (int k = 0; k < 64; ++k)
        starts.push_back (k * kBeat / 2 + (k % 3 == 2 ? kBeat / 8 + 37 : 0));
    return starts;
}

// A tom: a 180 Hz tone that starts at full level and dies away over a tenth of a second,
// then rings on softly (a room) until the next hit.
juce::AudioBuffer<float> toms()
{
    const auto starts = hitStarts();
    return makeAudio (2,
                      kCycle,
                      [&] (int, int n)
                      {
                          auto k = (int) (std::upper_bound (starts.begin(), starts.end(), n) - starts.begin()) - 1;
                          const auto t = (k < 0 ? n + kCycle - starts.back() : n - starts[(size_t) k]) / kRate;
                          const auto level = 0.08 + 0.72 * std::exp (-t / 0.03);
                          return (float) (level * std::sin (kTwoPi * 180.0 * t));
                      });
}

juce::AudioBuffer<float> harmonicTone (double fundamental, const std::function<double (int)>& level)
{
    return makeAudio (2,
                      kCycle,
                      [=] (int, int n)
                      {
                          double x = 0.0;
                          for (int k = 1; k <= 5; ++k)
                              x += 0.3 / k * std::sin (kTwoPi * fundamental * k * n / kRate);
                          return (float) (x * level (n));
                      });
}

struct Kind
{
    const char* name;
    std::function<juce::AudioBuffer<float>()> make;
    bool sliced;
};

void PrintTo (const Kind& k, std::ostream* os) { *os << k.name; }

struct WhatIsSliced : ::testing::TestWithParam<Kind>
{
};
} // namespace

// Hits that die away are sliced; a sustained or slowly dying tone keeps the stretcher, whatever
// onsets it has.
TEST_P (WhatIsSliced, IsTheLoopsHitsThatDieAway)
{
    const auto loop = loopOf (GetParam().make());
    const auto onsets = BeatSlicer::onsets (*loop);
    EXPECT_EQ (BeatSlicer::suits (*loop, onsets), GetParam().sliced) << onsets.size() << " onsets";
}

INSTANTIATE_TEST_SUITE_P (
    Loops,
    WhatIsSliced,
    ::testing::Values (Kind { "clicks", [] { return makeClickTrack (kCycle, kRate, kBeat); }, true },
                       Kind { "toms", toms, true },
                       Kind { "sustained tone", [] { return harmonicTone (110.0, [] (int) { return 1.0; }); }, false },
                       Kind { "plucked bass, a note a beat",
                              [] {
                                  return harmonicTone (55.0,
                                                       [] (int n) { return std::exp (-(n % kBeat) / kRate / 0.8); });
                              },
                              false },
                       Kind { "chords with a click on every beat",
                              []
                              {
                                  auto audio = harmonicTone (110.0, [] (int) { return 1.0; });
                                  const auto clicks = makeClickTrack (kCycle, kRate, kBeat);
                                  for (int ch = 0; ch < 2; ++ch)
                                      audio.addFrom (ch, 0, clicks, 0, 0, kCycle, 0.5f);
                                  return audio;
                              },
                              false }),
    [] (const auto& param)
    {
        auto name = juce::String (param.param.name).retainCharacters ("abcdefghijklmnopqrstuvwxyz ");
        return name.replace (" ", "_").toStdString();
    });

// Each hit is found at the first frames of its attack (at most 32 frames before it, or 8 into
// it, where a tone that starts from zero first rises above a tenth of its peak), and nothing
// else is taken for one: aubio alone places them within a hop or two.
TEST (BeatSlicer, FindsEveryHitAtItsFirstFrames)
{
    const auto loop = loopOf (toms());
    const auto onsets = BeatSlicer::onsets (*loop);
    std::vector<std::int64_t> unmatched;
    size_t matched = 0;
    for (const auto onset : onsets)
    {
        const auto starts = hitStarts();
        const auto hit = std::find_if (starts.begin(),
                                       starts.end(),
                                       [&] (int start) { return onset >= start - 32 && onset <= start + 8; });
        if (hit == starts.end())
            unmatched.push_back (onset);
        else
            ++matched;
    }
    EXPECT_EQ (matched, hitStarts().size());
    EXPECT_TRUE (unmatched.empty()) << ::testing::PrintToString (unmatched);
}

namespace
{
struct SlicedAt : ::testing::TestWithParam<double>
{
};
} // namespace

// Made for tempos from 70 to 180 BPM (the 120 BPM render slowed down to 1.71 times its length,
// and sped up to 0.67 of it): each hit starts where the new tempo puts it, the loop is exactly
// 32 beats, the room between hits never falls silent (no gap), and no cut steps further than
// the hits themselves do (no click).
TEST_P (SlicedAt, EveryHitLandsOnItsNewTimeWithNoGapAndNoClick)
{
    const auto bpm = GetParam();
    const auto source = loopOf (toms());
    const auto target = LoopStretcher::cycleLength (kRate, bpm);
    const auto loop = BeatSlicer::slice (*source, BeatSlicer::onsets (*source), target);
    ASSERT_NE (loop, nullptr);
    ASSERT_EQ (loop->effectiveLoop, target);

    const auto* y = loop->buffer.getReadPointer (0);
    const auto starts = hitStarts();
    const double scale = (double) target / kCycle;
    // Each hit's first frame above half its peak, in a loop of `length` frames, near `near`.
    const auto firstLoud = [] (const float* x, std::int64_t length, std::int64_t near)
    {
        auto n = near - 200;
        while (n < near + 200 && std::abs (x[(n + length) % length]) < 0.4f)
            ++n;
        return n;
    };
    for (size_t i = 0; i < starts.size(); ++i)
    {
        const auto inSource = firstLoud (source->buffer.getReadPointer (0), kCycle, starts[i]);
        const auto expected = (std::int64_t) std::llround ((double) inSource * scale);
        EXPECT_NEAR ((double) firstLoud (y, target, expected), (double) expected, 44.0)
            << "hit " << i << " at " << bpm << " BPM";
    }

    // The room rings at 0.08: no 5 ms of the loop falls below a third of it.
    const auto window = (std::int64_t) (0.005 * kRate);
    for (std::int64_t from = 0; from + window <= target; from += window)
        ASSERT_GT (loop->buffer.getRMSLevel (0, (int) from, (int) window), 0.08f / std::sqrt (2.0f) / 3.0f)
            << "a gap at frame " << from << " of " << target << ", " << bpm << " BPM";
    EXPECT_LE (largestStep (*loop), 1.05f * largestStep (*source)) << bpm << " BPM";
}

INSTANTIATE_TEST_SUITE_P (HostTempos, SlicedAt, ::testing::Values (70.0, 90.0, 110.0, 140.0, 180.0));
