#include "preview/PreviewController.h"

#include "core/DiagnosticLog.h"
#include "preview/BpmSelector.h"

#include <new>

namespace tarvelo
{

PreviewController::PreviewController (AudioPlayer& playerToDrive) : player (playerToDrive) {}

void PreviewController::loadAndPlay (const std::map<int, std::string>& renders, const Element& element)
{
    const auto bpm = selectedBpm.load();
    if (! player.loadAndPlay (renders, (double) bpm))
    {
        // The player refuses an empty map and any render it cannot open or decode.
        const auto selected = BpmSelector::selectBpm (renders, (double) bpm);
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

    loadedRenderBpm.store (BpmSelector::selectBpm (renders, (double) bpm));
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

void PreviewController::requestPlay (std::map<int, std::string> renders, Element element)
{
    const auto request = ++latestPlayRequest;
    addBackgroundJob (
        [this, request, renders = std::move (renders), element = std::move (element)]
        {
            if (request != latestPlayRequest.load())
            {
                diagLog ("[PREVIEW] play request superseded by a newer one, not loaded");
                return;
            }
            loadAndPlay (renders, element);
        });
}

void PreviewController::stop() { player.stop(); }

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
    selectedBpm.store (bpm);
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
