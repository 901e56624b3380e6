#pragma once

#include "preview/AudioPlayer.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarvelo
{

/**
    Stands between the plug-in's threads and the AudioPlayer: loads previews on
    its one background thread, relays play, stop, progress and peaks, keeps the
    tempo for which renders are chosen, and carries one-shot notices from the
    audio thread to the editor's timer.

    Threads:
    - message thread: the editor's handlers and timer call every operation
      except the two notify calls;
    - audio thread: notifyBpmChanged and notifyBpmMismatch only (wait-free
      atomic stores);
    - pool thread (one juce::ThreadPool thread): the posted jobs (play
      requests load and start a render with the player), one at a time in the
      order posted.
    - stretch thread (niceness 19, below the host's threads): while "keep key"
      is on and the host's tempo lies in the musical range
      (LoopStretcher::isMusical), makes the playing loop anew at that tempo
      (and the request's key shift) with LoopStretcher, at most a few
      seconds ahead of the play head, and offers it to the player, which
      cross-fades to it at the same place of the cycle. It works from a copy of the loaded loop that the pool
      thread leaves it under stretchLock, and looks every 40 ms whether the
      host's tempo (a relaxed atomic the audio thread stores each block) or
      the loop changed. A stretch that a newer tempo, request, stop or the
      key's switch makes stale is abandoned between two of its pieces,
      and the player refuses any loop made for another tempo than its block's.
      With the key off, outside the range, or once a stretch failed (logged
      once), the loaded loop plays as it is: locked to the bars, its pitch
      moved by the speed; a loop made anew that plays is swapped back to it.
      A load never waits for this thread.

    One-shot notice: the producer stores the value, then sets the flag
    (release); the consumer exchanges the flag with false and reads the value
    only if it was set (acquire). Notices raised several times before a
    consume merge into one carrying the last value.
*/
class PreviewController
{
public:
    /** What the page said a preview is: the element's clip path and name. */
    struct Element
    {
        std::string alcPath;
        std::string name;
    };

    /** Why a preview could not start, for the page. */
    struct Failure
    {
        std::string alcPath;
        std::string reason; ///< "noRenders", "missingFile" or "decodeFailed"
    };

    /** Keeps the player and starts the background thread. */
    explicit PreviewController (AudioPlayer& player);

    /** The element of the last preview that started, while a preview plays;
        empty otherwise. Any thread but the audio thread; allocates. */
    [[nodiscard]] Element getPlayingElement() const;

    /** Queues the renders to be loaded and played as the newest request: every
        request still queued behind an earlier one is skipped when its turn comes
        (a held arrow key sends one per step, and only the last is wanted), so
        at most the load that runs and this one complete. The render is the one for
        the selected tempo, or keeping the key the one nearest the host's. Once it
        plays, element is what getPlayingElement() answers; when it cannot start,
        what played before plays on, and a failure notice carries the element's
        path and the reason (consumePlaybackFailure). semitones moves the preview's pitch
        (a project key; at most 6 either way, kept only with the key kept). Message thread;
        allocates. */
    void requestPlay (std::map<int, std::string> renders, Element element = {}, int semitones = 0);

    /** Fades out and ends the preview that plays, and cancels every play request
        made before it, queued or loading. Message thread (the page's stop, a drag's end). */
    void stop();

    /** True while a preview is audible or fading out. Any thread. */
    [[nodiscard]] bool isPlaying() const;

    /** Position in the playing loop, 0 <= progress < 1. Any thread. */
    [[nodiscard]] double getProgress() const;

    /** True once after each end of playback. Message thread: it also frees, away
        from the audio thread, a loop that has finished fading out. */
    [[nodiscard]] bool consumeStopNotification();

    /** The 128 waveform peaks of the loop loaded last (empty before any load).
        Message thread; allocates. */
    [[nodiscard]] std::vector<float> getWaveformPeaks() const;

    /** The host moved to a tempo that has renders: it becomes the selected
        tempo, and a notice carries it to the editor. Audio thread; wait-free. */
    void notifyBpmChanged (int bpm) noexcept;

    /** The host moved to a tempo without renders. Audio thread; wait-free. */
    void notifyBpmMismatch() noexcept;

    /** Takes a pending tempo-changed notice: true and its tempo in bpm, or false
        and bpm untouched. Message thread. */
    [[nodiscard]] bool consumeBpmChanged (int& bpm);

    /** Takes a pending tempo-mismatch notice. Message thread. */
    [[nodiscard]] bool consumeBpmMismatch();

    /** Takes a pending failure notice (the last failure since the previous take).
        Message thread; allocates. */
    [[nodiscard]] bool consumePlaybackFailure (Failure& failure);

    /** The tempo of the render that plays or was loaded last (0 before any). Any thread. */
    [[nodiscard]] int getLoadedRenderBpm() const noexcept { return tempos.loadedRender.load(); }

    /** Queues a job for the background thread. Memory exhaustion inside the job
        ends that job only. Message thread; allocates. */
    void addBackgroundJob (std::function<void()> job);

    /** Discards queued jobs and waits at most timeoutMs for the running one;
        true when no job is left. Message thread. */
    bool drainBackgroundJobs (int timeoutMs);

    /** Whether previews keep their key at the host's tempo (on by default). Off: the
        render for the selected tempo plays faster or slower, its pitch moving with
        it, and a tempo change stops it. Switched off, a preview that plays goes back
        to its render as loaded at once; switched on, it comes into key within one
        stretch's time. Any thread. */
    void setKeepKey (bool keep) noexcept;
    [[nodiscard]] bool keepsKey() const noexcept { return keepKey.load (std::memory_order_relaxed); }

    /** Whether the preview that plays keeps its key at host tempo bpm: the key is kept
        and bpm lies in the musical range of its render (LoopStretcher::isMusical; with nothing
        loaded, in the range of host tempos).
        Otherwise it plays as with the key off. Any thread; real-time safe. */
    [[nodiscard]] bool keepsKeyAt (double bpm) const noexcept;

    /** The host's tempo of the last block. Audio thread; wait-free. */
    void notifyHostTempo (double bpm) noexcept { tempos.host.store (bpm, std::memory_order_relaxed); }
    /** The host's tempo of the last block; 0 before any block. Any thread. */
    [[nodiscard]] double getHostTempo() const noexcept { return tempos.host.load (std::memory_order_relaxed); }

    /** The tempo for which new previews choose their render. Any thread. */
    [[nodiscard]] int getSelectedBpm() const noexcept { return tempos.selected.load(); }

    /** Stops the stretch thread; the destructor does it too. Message thread. */
    ~PreviewController();

private:
    class StretchThread;
    // One look at what plays; true when a stretch was abandoned for a newer want, which is
    // to be looked at without waiting.
    bool stretchWhatPlays (StretchThread& thread);
    // Offers a copy of the loaded loop, to play as it is. Stretch thread.
    void playAsLoaded (const LoopBuffer& source, std::uint64_t load);
    void loadAndPlayUnlessStopped (const std::map<int, std::string>& renders,
                                   const Element& element,
                                   int semitones,
                                   std::uint64_t stopsAtRequest);

    AudioPlayer& player;
    juce::ThreadPool jobPool { 1, juce::Thread::osDefaultStackSize, juce::Thread::Priority::normal };
    // The tempos the controller works with, in one place. What a loop was made anew for is the
    // stretch thread's (its Want); what plays is the player's (getPlayingTempo).
    struct Tempos
    {
        // The render tempo new previews choose with the key off: the host's last tempo that had
        // renders (notifyBpmChanged).
        std::atomic<int> selected { 120 };
        // The host's tempo in its last block; 0 before any block.
        std::atomic<double> host { 0.0 };
        // The tempo of the render loaded last: the one made anew at the host's.
        std::atomic<int> loadedRender { 0 };
    } tempos;
    // The number of the newest play request; a queued request runs only if it still is.
    std::atomic<std::uint64_t> latestPlayRequest { 0 };
    // How many stops were asked for; a request made before the latest stop is not played.
    std::atomic<std::uint64_t> stopCount { 0 };
    std::atomic<bool> bpmChangedPending { false };
    // Atomic although it travels under the flag's release/acquire: a producer
    // may rewrite it while a consumer reads it, and then the newer tempo wins.
    std::atomic<int> changedBpm { 0 };
    std::atomic<bool> bpmMismatchPending { false };
    // Written by the pool thread, read by the message thread; never the audio thread's.
    mutable std::mutex elementLock;
    Element playingElement;
    std::optional<Failure> pendingFailure; // guarded by elementLock

    std::atomic<bool> keepKey { true };
    // What the stretch thread works from: a copy of the loop that started last, the
    // load number it started as, and the shift asked for it.
    std::mutex stretchLock;
    std::shared_ptr<const LoopBuffer> stretchSource; // guarded by stretchLock
    std::uint64_t stretchSourceLoad = 0; // guarded by stretchLock
    int stretchSourceShift = 0; // guarded by stretchLock
    std::unique_ptr<StretchThread> stretchThread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PreviewController)
};

} // namespace tarvelo
