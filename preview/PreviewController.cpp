#include "preview/PreviewController.h"

#include "core/BelowHostPriority.h"
#include "core/DiagnosticLog.h"
#include "preview/BpmSelector.h"
#include "preview/LoopStretcher.h"

#include <cmath>
#include <new>
#include <optional>

namespace tarvelo
{

namespace
{
// Between two swaps of a stretched loop, by the stretch thread's clock: one swap's cross-fade at
// a time (with room for a late audio thread), as a swap during one would cut its older loop off.
constexpr double kSwapGapMs = 2.0 * AudioPlayer::kSwapFadeSeconds * 1000.0;
// How often the stretch thread looks at the host's tempo while a preview plays.
constexpr int kLookMs = 40;
// How far a stretch runs ahead of the play head before it waits for it: a preview left within
// seconds (a producer passing clips) costs only what was heard, and a whole one is spread over
// its first pass.
constexpr double kAheadSeconds = 3.0;
// How often a stretch that waits looks at the play head.
constexpr int kPaceMs = 10;
} // namespace

class PreviewController::StretchThread : public juce::Thread
{
public:
    explicit StretchThread (PreviewController& c) : juce::Thread ("Preview stretch"), controller (c) {}

    void run() override
    {
        runBelowTheHost();
        while (! threadShouldExit())
            // While a preview plays the host's tempo is looked at often; otherwise a load wakes it.
            if (! controller.stretchWhatPlays (*this))
                wait (controller.player.isPlaying() ? kLookMs : -1);
    }

    // A stretch is made once for each load, tempo and shift: these are the one whose loop
    // plays whole, and the one that failed (not tried again, so a failure is logged once).
    struct Want
    {
        std::uint64_t load = 0;
        double bpm = 0.0;
        int shift = 0;

        bool operator== (const Want& other) const noexcept
        {
            return load == other.load && std::abs (bpm - other.bpm) < AudioPlayer::kSameTempo && shift == other.shift;
        }
    };
    std::optional<Want> made, failed;
    // A whole loop that no block took in (the host called none in time), kept to be offered
    // again rather than made anew.
    std::unique_ptr<LoopBuffer> unanswered;
    Want unansweredFor;
    // How long the last stretch took to its first part: how far ahead of the play head the next starts.
    double firstPartMs = 150.0;

private:
    PreviewController& controller;
};

PreviewController::PreviewController (AudioPlayer& playerToDrive) :
    player (playerToDrive), stretchThread (std::make_unique<StretchThread> (*this))
{
    stretchThread->startThread (juce::Thread::Priority::low);
}

PreviewController::~PreviewController()
{
    // Neither a long decode nor a stretch keeps the plug-in's deletion waiting: both stop
    // between two of their pieces.
    player.abandonLoads();
    stretchThread->signalThreadShouldExit();
    stretchThread->notify();
    jobPool.removeAllJobs (true, 10000);
    stretchThread->stopThread (10000);
}

void PreviewController::setKeepKey (bool keep) noexcept
{
    keepKey.store (keep, std::memory_order_relaxed);
    if (stretchThread != nullptr)
        stretchThread->notify();
}

bool PreviewController::keepsKeyAt (double bpm) const noexcept
{
    // With nothing loaded yet, only the host's tempo can be judged.
    const auto render = tempos.loadedRender.load();
    return keepsKey() && LoopStretcher::isMusical (render > 0 ? (double) render : bpm, bpm);
}

void PreviewController::playAsLoaded (const LoopBuffer& source, std::uint64_t load)
{
    auto loop = source.copy();
    loop->remadeFromLoad = load;
    if (player.swapInRemade (loop))
        diagLog ("[STRETCH] the " + juce::String (source.bpm) + " BPM render plays as loaded again");
}

bool PreviewController::stretchWhatPlays (StretchThread& thread)
{
    std::shared_ptr<const LoopBuffer> source;
    std::uint64_t load = 0;
    int shift = 0;
    {
        const std::lock_guard<std::mutex> lock (stretchLock);
        source = stretchSource;
        load = stretchSourceLoad;
        shift = stretchSourceShift;
    }
    if (source == nullptr || load != player.getLoadCount() || ! player.isPlaying() || player.isStopping())
        return false;

    const auto tempo = tempos.host.load (std::memory_order_relaxed);
    const auto bpm = tempo > 0.0 ? tempo : (double) source->bpm;
    const StretchThread::Want want { load, bpm, shift };

    // With the key off, outside the musical range, at the render's own tempo and key, or after
    // a failure, the loaded loop plays as it is; one made anew that plays goes.
    const bool renderFits = std::abs (bpm - source->bpm) < AudioPlayer::kSameTempo && shift == 0;
    if (! keepKey.load() || ! LoopStretcher::isMusical (source->bpm, bpm) || renderFits || thread.failed == want)
    {
        if (player.getPlayingTempo() > 0.0)
        {
            thread.made.reset();
            playAsLoaded (*source, load);
        }
        return false;
    }
    if (thread.made == want && std::abs (player.getPlayingTempo() - bpm) < AudioPlayer::kSameTempo)
        return false;
    if (thread.unanswered != nullptr)
    {
        auto loop = std::move (thread.unanswered);
        if (thread.unansweredFor == want)
        {
            if (player.swapInRemade (loop))
                thread.made = want;
            else if (! player.isStopping())
                thread.unanswered = std::move (loop);
            return false;
        }
    }

    // Whatever makes this stretch's loop one that would not be played ends it between two of its
    // pieces: another load or request (with its shift), a stop, the key switched off, another tempo.
    const auto requests = latestPlayRequest.load();
    const auto stale = [&]
    {
        const auto now = tempos.host.load (std::memory_order_relaxed);
        return thread.threadShouldExit() || player.getLoadCount() != load || latestPlayRequest.load() != requests
               || ! player.isPlaying() || player.isStopping() || ! keepKey.load()
               || (now > 0.0 && std::abs (now - bpm) >= AudioPlayer::kSameTempo);
    };

    // Stretched from where the play head will be when the first part is ready, so the
    // preview comes into key within a fraction of a second; the rest follows ahead of it.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto target = LoopStretcher::cycleLength (source->sampleRate, bpm);
    LoopStretcher::Progressive progressive;
    progressive.from = (std::int64_t) std::llround (player.getProgress() * (double) target
                                                    + thread.firstPartMs / 1000.0 * source->sampleRate);
    progressive.pace = [&] (std::int64_t made)
    {
        const auto ahead = (std::int64_t) (kAheadSeconds * source->sampleRate);
        // The play head starts a little before the start place; it is taken to be behind it for
        // a second's worth of the cycle at most, past it everywhere else.
        const auto behind = (std::int64_t) source->sampleRate;
        while (! stale())
        {
            auto played = (std::int64_t) std::llround (player.getProgress() * (double) target) - progressive.from;
            played = ((played + behind) % target + target) % target - behind;
            if (made < std::max<std::int64_t> (0, played) + ahead)
                return;
            thread.wait (kPaceMs);
        }
    };
    std::optional<double> firstPart;
    double lastSwap = 0.0;
    progressive.partial = [&] (std::unique_ptr<LoopBuffer>& part)
    {
        // Parts come quicker than swaps may follow each other; each waits for its turn, as the
        // play head may run into what the previous one lacks.
        if (const auto wait = kSwapGapMs - (juce::Time::getMillisecondCounterHiRes() - lastSwap); wait > 0.0)
            thread.wait (wait);
        if (stale())
            return;
        const auto now = juce::Time::getMillisecondCounterHiRes();
        part->remadeFromLoad = load;
        if (! player.swapInRemade (part))
            return;
        lastSwap = now;
        if (! firstPart)
            firstPart = now - started;
    };
    auto loop = LoopStretcher::stretch (*source, bpm, shift, LoopStretcher::Engine::quick, stale, progressive);
    if (loop == nullptr)
    {
        if (stale())
        {
            diagLog ("[STRETCH] stretch for " + juce::String (bpm, 2) + " BPM abandoned after "
                     + juce::String (juce::Time::getMillisecondCounterHiRes() - started, 0) + " ms: no longer wanted");
            return ! thread.threadShouldExit();
        }
        // Out of memory, or too little output: not tried again for this load, tempo and shift.
        thread.failed = want;
        diagLog ("[STRETCH] stretch of the " + juce::String (source->bpm) + " BPM render for " + juce::String (bpm, 2)
                 + " BPM, " + juce::String (shift) + " semitones failed: it plays on as loaded");
        if (player.getPlayingTempo() > 0.0)
        {
            thread.made.reset();
            playAsLoaded (*source, load);
        }
        return false;
    }

    // The last part's cross-fade ends first.
    const auto sinceLastSwap = juce::Time::getMillisecondCounterHiRes() - lastSwap;
    if (firstPart && sinceLastSwap < kSwapGapMs)
        juce::Thread::sleep ((int) std::ceil (kSwapGapMs - sinceLastSwap));
    loop->remadeFromLoad = load;
    if (! player.swapInRemade (loop))
    {
        if (stale())
            return ! thread.threadShouldExit();
        thread.unanswered = std::move (loop);
        thread.unansweredFor = want;
        return false;
    }
    if (firstPart)
        thread.firstPartMs = *firstPart;
    thread.made = want;
    diagLog ("[STRETCH] loop of the " + juce::String (source->bpm) + " BPM render made for " + juce::String (bpm, 2)
             + " BPM, " + juce::String (shift) + " semitones: in key from "
             + (firstPart ? juce::String (*firstPart, 0) + " ms" : juce::String ("the whole loop")) + ", whole in "
             + juce::String (juce::Time::getMillisecondCounterHiRes() - started, 0) + " ms");
    return false;
}

void PreviewController::loadAndPlayUnlessStopped (const std::map<int, std::string>& renders,
                                                  const Element& element,
                                                  int semitones,
                                                  std::uint64_t stopsAtRequest)
{
    // Keeping the key, the render nearest the host's tempo needs the least stretch.
    const bool keep = keepKey.load();
    const auto tempo = tempos.host.load (std::memory_order_relaxed);
    const auto bpm = keep && tempo > 0.0 ? tempo : (double) tempos.selected.load();
    const auto shift = juce::jlimit (-6, 6, semitones);
    // The stretch thread's copy, kept with the key off too: switched on, it is what is made anew.
    std::unique_ptr<LoopBuffer> copy;
    const auto outcome = player.loadAndPlayIfWanted (
        renders, bpm, [this, stopsAtRequest] { return stopCount.load() == stopsAtRequest; }, &copy);
    if (outcome == AudioPlayer::LoadOutcome::cancelled)
    {
        diagLog ("[PREVIEW] play request cancelled by a stop, not started");
        return;
    }
    if (outcome == AudioPlayer::LoadOutcome::failed)
    {
        // The player refuses an empty map and any render it cannot open or decode.
        const auto selected = BpmSelector::selectBpm (renders, bpm);
        const auto found = renders.find (selected);
        const char* reason =
            found == renders.end() ? "noRenders"
            : found->second.empty() || ! juce::File (juce::String::fromUTF8 (found->second.c_str())).existsAsFile()
                ? "missingFile"
                : "decodeFailed";
        diagLog ("[PREVIEW] playback failed: reason=" + juce::String (reason)
                 + " alcPath=" + juce::String::fromUTF8 (element.alcPath.c_str()));

        const std::lock_guard<std::mutex> lock (elementLock);
        pendingFailure = Failure { element.alcPath, reason };
        return;
    }

    tempos.loadedRender.store (BpmSelector::selectBpm (renders, bpm));
    {
        const std::lock_guard<std::mutex> lock (stretchLock);
        stretchSource = std::move (copy);
        stretchSourceLoad = player.getLoadCount();
        stretchSourceShift = shift;
    }
    stretchThread->notify();
    const std::lock_guard<std::mutex> lock (elementLock);
    playingElement = element;
}

bool PreviewController::consumePlaybackFailure (Failure& failure)
{
    const std::lock_guard<std::mutex> lock (elementLock);
    if (! pendingFailure)
        return false;
    failure = std::move (*pendingFailure);
    pendingFailure.reset();
    return true;
}

PreviewController::Element PreviewController::getPlayingElement() const
{
    if (! player.isPlaying())
        return {};

    const std::lock_guard<std::mutex> lock (elementLock);
    return playingElement;
}

void PreviewController::requestPlay (std::map<int, std::string> renders, Element element, int semitones)
{
    const auto request = ++latestPlayRequest;
    const auto stops = stopCount.load();
    addBackgroundJob (
        [this, request, stops, semitones, renders = std::move (renders), element = std::move (element)]
        {
            if (request != latestPlayRequest.load())
            {
                diagLog ("[PREVIEW] play request superseded by a newer one, not loaded");
                return;
            }
            if (stops != stopCount.load())
            {
                diagLog ("[PREVIEW] play request cancelled by a stop, not loaded");
                return;
            }
            loadAndPlayUnlessStopped (renders, element, semitones, stops);
        });
}

void PreviewController::stop()
{
    // Counted before the player is told: a load that finishes after this sees the
    // count, or its loop is already playing and the player's stop fades it out.
    ++stopCount;
    player.stop();
}

bool PreviewController::isPlaying() const { return player.isPlaying(); }

double PreviewController::getProgress() const { return player.getProgress(); }

bool PreviewController::consumeStopNotification()
{
    player.freeRetiredLoop();
    return player.consumeStopNotification();
}

std::vector<float> PreviewController::getWaveformPeaks() const { return player.extractPeaks(); }

void PreviewController::notifyBpmChanged (int bpm) noexcept
{
    tempos.selected.store (bpm);
    changedBpm.store (bpm, std::memory_order_relaxed);
    bpmChangedPending.store (true, std::memory_order_release);
}

void PreviewController::notifyBpmMismatch() noexcept { bpmMismatchPending.store (true, std::memory_order_release); }

bool PreviewController::consumeBpmChanged (int& bpm)
{
    if (! bpmChangedPending.exchange (false, std::memory_order_acq_rel))
        return false;

    bpm = changedBpm.load (std::memory_order_relaxed);
    return true;
}

bool PreviewController::consumeBpmMismatch() { return bpmMismatchPending.exchange (false, std::memory_order_acq_rel); }

void PreviewController::addBackgroundJob (std::function<void()> job)
{
    jobPool.addJob (
        [job = std::move (job)]
        {
            // An uncaught exception would end the host's process; a job
            // that runs out of memory is simply abandoned.
            try
            {
                if (job)
                    job();
            }
            catch (const std::bad_alloc&)
            {
            }
        });
}

bool PreviewController::drainBackgroundJobs (int timeoutMs) { return jobPool.removeAllJobs (true, timeoutMs, nullptr); }

} // namespace tarvelo
