#include "preview/BeatSlicer.h"

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace tarvelo
{

namespace
{
// aubio's onset analysis runs at half the render's rate (hits keep plenty of energy below
// 11 kHz) with its default window and hop there: 12 ms hops, a quarter of aubio's cost at the
// full rate (it works out a phase for every bin of every hop), as the decision comes before a
// tonal loop's stretch starts. Each onset is moved to its attack's first frame afterwards.
constexpr uint_t kWindow = 512, kHop = 256;
constexpr double kSameHitSeconds = 0.03; // onsets closer than this are one hit
constexpr int kFadeFrames = 128; // the cross-fade at every cut (2.9 ms at 44.1 kHz)
constexpr int kEnvelopeFrames = 16; // the attack's start is where the 16 frames before it are quiet
constexpr float kQuiet = 0.1f; // ... below a tenth of the hit's peak

std::int64_t wrap (std::int64_t a, std::int64_t m) { return (a % m + m) % m; }

// The cycle as one channel, for analysis.
std::vector<float> mixdown (const LoopBuffer& source)
{
    const auto cycle = source.effectiveLoop;
    std::vector<float> mono ((size_t) cycle);
    for (int ch = 0; ch < source.numChannels; ++ch)
        for (std::int64_t i = 0; i < cycle; ++i)
            mono[(size_t) i] += source.seamSample (ch, i) / (float) source.numChannels;
    return mono;
}

// The mean square of the cycle over [from, to), read round the cycle.
double meanSquare (const std::vector<float>& x, std::int64_t from, std::int64_t to)
{
    if (to <= from)
        return 0.0;
    const auto n = (std::int64_t) x.size();
    double sum = 0.0;
    for (auto i = from; i < to; ++i)
    {
        const auto v = (double) x[(size_t) wrap (i, n)];
        sum += v * v;
    }
    return sum / (double) (to - from);
}

// From aubio's onset (within a hop or two of the hit) back to the first frame of its attack:
// the hit's peak, then back while anything of the 16 frames before is loud.
std::int64_t attackStart (const std::vector<float>& x, std::int64_t coarse)
{
    const auto n = (std::int64_t) x.size();
    const auto at = [&] (std::int64_t i) { return std::abs (x[(size_t) wrap (i, n)]); };
    auto peak = coarse;
    for (auto i = coarse - 1024; i < coarse + 1536; ++i)
        if (at (i) > at (peak))
            peak = i;
    const auto level = at (peak) * kQuiet;
    if (! (level > 0.0f))
        return coarse;
    const auto loudBefore = [&] (std::int64_t i)
    {
        for (auto k = i - kEnvelopeFrames; k < i; ++k)
            if (at (k) >= level)
                return true;
        return false;
    };
    auto start = peak;
    while (start > peak - 2048 && loudBefore (start))
        --start;
    return start;
}

struct OnsetDetector
{
    OnsetDetector (uint_t rate) :
        onset (new_aubio_onset ("hfc", kWindow, kHop, rate)), in (new_fvec (kHop)), out (new_fvec (1))
    {
    }
    ~OnsetDetector()
    {
        if (onset != nullptr)
            del_aubio_onset (onset);
        if (in != nullptr)
            del_fvec (in);
        if (out != nullptr)
            del_fvec (out);
    }
    aubio_onset_t* onset;
    fvec_t* in;
    fvec_t* out;
};
} // namespace

std::vector<std::int64_t> BeatSlicer::onsets (const LoopBuffer& source)
{
    const auto cycle = source.effectiveLoop;
    if (cycle < 4 * (std::int64_t) kWindow || source.numChannels < 1 || source.sampleRate < 1)
        return {};
    try
    {
        const auto mono = mixdown (source);
        std::vector<float> half ((size_t) (cycle / 2));
        for (size_t i = 0; i < half.size(); ++i)
            half[i] = 0.5f * (mono[2 * i] + mono[2 * i + 1]);
        const auto halfCycle = (std::int64_t) half.size();
        OnsetDetector detector ((uint_t) (source.sampleRate / 2));
        if (detector.onset == nullptr || detector.in == nullptr || detector.out == nullptr)
            return {};
        aubio_onset_set_minioi_s (detector.onset, (smpl_t) kSameHitSeconds);
        // aubio drops an onset whose hop is silent when it is found (a few hops after the hit):
        // between a drum machine's hits a render is digital silence. A dither 140 dB down keeps
        // every hop above the gate, and changes nothing else.
        aubio_onset_set_silence (detector.onset, -200.0f);

        // Fed from a little before the cycle's start (its end, round the seam), so a hit on
        // the first frame is found as any other.
        const auto lead = 4 * (std::int64_t) kWindow;
        std::vector<std::int64_t> found;
        for (auto pos = -lead; pos < halfCycle + (std::int64_t) kWindow; pos += kHop)
        {
            for (uint_t k = 0; k < kHop; ++k)
                detector.in->data[k] = half[(size_t) wrap (pos + k, halfCycle)] + ((k & 1) != 0 ? 1.0e-7f : -1.0e-7f);
            aubio_onset_do (detector.onset, detector.in, detector.out);
            // aubio takes the first sound it hears for an onset: the lead is there to let it settle.
            const auto coarse = (std::int64_t) aubio_onset_get_last (detector.onset) - lead;
            if (detector.out->data[0] > 0 && coarse > -lead / 2)
                found.push_back (wrap (attackStart (mono, 2 * coarse), cycle));
        }

        std::sort (found.begin(), found.end());
        const auto sameHit = (std::int64_t) (kSameHitSeconds * source.sampleRate);
        std::vector<std::int64_t> hits;
        for (const auto f : found)
            if (hits.empty() || f - hits.back() >= sameHit)
                hits.push_back (f);
        // The last and the first meet round the seam.
        while (hits.size() > 1 && hits.front() + cycle - hits.back() < sameHit)
            hits.pop_back();
        return hits;
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}

bool BeatSlicer::suits (const LoopBuffer& source, const std::vector<std::int64_t>& onsets)
{
    constexpr size_t kFewestHits = 8;
    if (onsets.size() < kFewestHits || source.effectiveLoop < 2)
        return false;
    const auto mono = mixdown (source);
    const auto ms = [&] (double m) { return (std::int64_t) (m * 0.001 * source.sampleRate); };
    size_t hits = 0;
    for (size_t i = 0; i < onsets.size(); ++i)
    {
        const auto a = onsets[i];
        const auto next = i + 1 < onsets.size() ? onsets[i + 1] : onsets[0] + source.effectiveLoop;
        const auto before = meanSquare (mono, a - ms (30), a - ms (5));
        const auto attack = meanSquare (mono, a, std::min (next, a + ms (30)));
        // A hit followed soon by the next one has no room to show its decay, and is taken as one.
        const auto decay = meanSquare (mono, std::min (next, a + ms (60)), std::min (next, a + ms (120)));
        if (attack > 4.0 * before && decay < 0.5 * attack)
            ++hits;
    }
    return (double) hits >= 0.7 * (double) onsets.size();
}

std::unique_ptr<LoopBuffer>
    BeatSlicer::slice (const LoopBuffer& source, const std::vector<std::int64_t>& onsets, std::int64_t targetFrames)
{
    const auto cycle = source.effectiveLoop;
    const auto target = targetFrames;
    const int channels = source.numChannels;
    if (onsets.empty() || cycle < 2 || target < 2 || channels < 1)
        return {};
    try
    {
        auto loop = std::make_unique<LoopBuffer>();
        loop->sampleRate = source.sampleRate;
        loop->numChannels = channels;
        loop->loopLen = target + 1;
        loop->effectiveLoop = target;
        loop->fadeLen = 1;
        loop->buffer.setSize (channels, (int) loop->loopLen);
        loop->buffer.clear();

        const double scale = (double) target / (double) cycle;
        // One fade for every cut, so that each fade-out and the fade-in it meets add up to one.
        std::int64_t fade = kFadeFrames;
        for (size_t i = 0; i < onsets.size(); ++i)
        {
            const auto gap = (i + 1 < onsets.size() ? onsets[i + 1] : onsets[0] + cycle) - onsets[i];
            fade = std::min (fade, (std::int64_t) ((double) gap * std::min (scale, 1.0)) / 4);
        }
        fade = std::max<std::int64_t> (1, fade);
        for (size_t i = 0; i < onsets.size(); ++i)
        {
            // The slice from this onset to the next, and its place in the new cycle.
            const auto a = onsets[i];
            const auto b = i + 1 < onsets.size() ? onsets[i + 1] : onsets[0] + cycle;
            const auto o = (std::int64_t) std::llround ((double) a * scale);
            const auto e = (std::int64_t) std::llround ((double) b * scale);
            // Played straight up to where the next slice fades in, then back and forth over the
            // last third of that (the decay) for as long as the slice's place lasts.
            const auto end = b - fade;
            const auto straight = end - a;
            const auto tail = std::max<std::int64_t> (1, straight / 3);
            const auto sourceFrame = [&] (std::int64_t u)
            {
                if (u < straight)
                    return a + u;
                const auto m = (u - straight) % (2 * tail);
                return m < tail ? end - 1 - m : end - tail + (m - tail);
            };
            for (auto t = o - fade; t < e; ++t)
            {
                auto g = 1.0f;
                if (t < o)
                    g = (float) (t - (o - fade) + 1) / (float) (fade + 1);
                else if (t >= e - fade)
                    g = (float) (e - t) / (float) (fade + 1);
                const auto from = wrap (sourceFrame (t - o), cycle);
                const auto to = (int) wrap (t, target);
                for (int ch = 0; ch < channels; ++ch)
                    loop->buffer.addSample (ch, to, g * source.seamSample (ch, from));
            }
        }
        for (int ch = 0; ch < channels; ++ch)
            loop->buffer.setSample (ch, (int) target, loop->buffer.getSample (ch, 0));
        return loop;
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}

} // namespace tarvelo
