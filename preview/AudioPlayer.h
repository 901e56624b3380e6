#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarvelo
{

/**
    One decoded loop at the rate it plays at: the whole render, of which the
    first loopLen frames form the loop.

    A cycle of playback is effectiveLoop frames long; its first fadeLen frames
    are blended with the frames just past the cycle's end (seamSample), so that
    the cycle joins itself without a step. Built on the loading thread, then
    owned by the player and read by the audio thread; never shared while it is
    being built.
*/
struct LoopBuffer
{
    LoopBuffer() noexcept;
    ~LoopBuffer();

    juce::AudioBuffer<float> buffer;
    int sampleRate = 0;
    int numChannels = 0;
    std::int64_t loopLen = 0;
    std::int64_t effectiveLoop = 0;
    int fadeLen = 0;
    int bpm = 0;
    /** For a loop made anew from a loaded one (AudioPlayer::swapInRemade): the load it
        belongs to (AudioPlayer::getLoadCount() once that load started) and the host tempo
        it was made for, 0 for one that plays at any tempo (the loaded render as it is). */
    std::uint64_t remadeFromLoad = 0;
    double madeForTempo = 0.0;

    /** A copy of this loop: its audio and its fields. Not the audio thread; allocates. */
    [[nodiscard]] std::unique_ptr<LoopBuffer> copy() const;

    /** Frame p (0 <= p < effectiveLoop) of a playback cycle of one channel, through the seam. */
    [[nodiscard]] float seamSample (int channel, std::int64_t p) const noexcept;

    /** The playback cycle of one channel at framePos (0 <= framePos <= effectiveLoop), between
        frames as synced playback reads it: band-limited, flat to a third of the rate, exact on
        whole frames. Real-time safe. */
    [[nodiscard]] float syncedSample (int channel, double framePos) const noexcept;

    /** How many loops exist in the process right now (loaded, playing, fading out or being built). */
    [[nodiscard]] static int getNumAlive() noexcept;

    JUCE_DECLARE_NON_COPYABLE (LoopBuffer)
};

/**
    The preview engine's audio object: loads a render as a loop and plays it,
    free-running or locked to the host's musical position, with a volume ramp,
    a fade-in or a cross-fade after each load, a cross-fade when the host starts
    and a fade-out on stop.

    Threads:
    - the loading thread (the preview controller's one pool thread) runs
      loadOgg and loadAndPlay: decoding, resampling and peak search work on
      memory only it sees; the finished loop is handed over under bufferLock,
      which the loader holds for a few pointer moves only.
    - the stretch thread (low priority) offers loops made anew through
      swapInRemade. It never takes bufferLock, which a thread preempted while
      holding it would keep from the audio thread for a whole block: it leaves
      the loop in offeredLoop, and the audio thread takes it in at the start of
      its next block, or refuses it (refusedLoop) when it no longer fits what
      plays: another load, a stop, or another host tempo.
    - the audio thread runs processBlock. It takes bufferLock with a try-lock
      for the whole block and skips the block when the loader holds it; it
      never waits, allocates, frees or touches a file. A loop that finished
      fading out is not freed there: it is parked in retiredLoop, and freed by
      the next load, swap or freeRetiredLoop() on another thread.
    - any thread may call stop, setVolume, getProgress and isPlaying (atomics).
      setVolume leaves its target in an atomic that the audio thread picks up
      at the start of its next block.
    - the message thread reads the peaks (under peaksLock, which the audio
      thread never takes) and consumes the end-of-playback notice.
    - prepare runs on the host's set-up thread, never during processBlock; it
      takes bufferLock against a concurrent load.
*/
class AudioPlayer
{
public:
    /** The cross-fade of a load over a playing loop, and of a swap. */
    static constexpr double kSwapFadeSeconds = 0.08;
    /** Registers JUCE's basic audio formats. Does no file or audio work. */
    AudioPlayer();

    /** Releases the loops and peaks. The owner destroys the preview controller first,
        so that no load is running. */
    ~AudioPlayer();

    /** Adopts the host's rate and block size and resets the three gain ramps
        (volume back to 0.8). Host set-up thread, never while processBlock runs.
        Allocates (one log line). */
    void prepare (double newSampleRate, int newSamplesPerBlock);

    /** Decodes the file at path completely, resamples it to the host rate when the
        rates differ by more than 1 Hz, cuts the 32-beat loop at tempo bpm and
        publishes 128 waveform peaks. Returns an empty pointer for a file that
        cannot be read, holds fewer than 4 frames, gives a loop shorter than 2
        frames, or does not fit in memory. Loading thread; allocates, reads the file. */
    [[nodiscard]] std::unique_ptr<LoopBuffer> loadOgg (const std::string& path, int bpm);

    /** loadOgg, giving nothing as soon as cancelled() says so (it is asked between pieces
        of the decode). */
    [[nodiscard]] std::unique_ptr<LoopBuffer>
        loadOgg (const std::string& path, int bpm, const std::function<bool()>& cancelled);

    /** Makes every load under way or to come give nothing, soon: for a plug-in being
        deleted, which must not wait for a long decode. Any thread. */
    void abandonLoads() noexcept { loadsAbandoned.store (true); }

    /** Chooses the render for hostBpm, loads it and starts it: a 1 ms fade-in
        from silence, or an 80 ms cross-fade from the loop that plays. A render
        that cannot be loaded changes nothing and gives false. Loading thread only
        (one load at a time); allocates, reads the file. */
    bool loadAndPlay (const std::map<int, std::string>& renders, double hostBpm);

    enum class LoadOutcome
    {
        started,
        failed, ///< no render, or one that cannot be loaded: nothing changed
        cancelled ///< stillWanted() said no once the loop was ready: nothing changed
    };

    /** loadAndPlay, asking stillWanted (when given) as the loop is handed over and
        again once it plays: a false answer leaves what plays as it is, or fades the
        new loop out if it had started. So a stop made while the file was decoded
        is never undone by the load finishing. Loading thread only. */
    LoadOutcome loadAndPlayIfWanted (const std::map<int, std::string>& renders,
                                     double hostBpm,
                                     const std::function<bool()>& stillWanted,
                                     std::unique_ptr<LoopBuffer>* copyOfLoop = nullptr);

    /** How many loops were started by loads so far: a stretch made from one load is
        handed over only while that load's loop plays. Any thread. */
    [[nodiscard]] std::uint64_t getLoadCount() const noexcept { return loadCount.load(); }

    /** Replaces the playing loop by the same music made anew (a stretched copy, of
        another length, or the loaded loop again) at the same place in its cycle, with
        the 80 ms cross-fade of a swap; the sync state, the stop fade and the volume are
        left as they are. The audio thread takes it in at the start of a block, only
        while the loop of load loop->remadeFromLoad plays, no stop is under way and the
        host's tempo of that block is loop->madeForTempo (or that is 0); this waits for
        its answer. Refused, or not taken within timeoutMs (no blocks come), loop is
        left to the caller and false returned. One thread only: the stretch thread (not
        the audio thread). Frees the loop the last swap replaced. */
    bool swapInRemade (std::unique_ptr<LoopBuffer>& loop, int timeoutMs = 500);

    /** The tempo that the loop that plays was made for (LoopBuffer::madeForTempo): 0 while
        it plays as loaded. Any thread; real-time safe. */
    [[nodiscard]] double getPlayingTempo() const noexcept { return playingTempo.load(); }

    /** A copy of the 128 peaks of the loop loaded last (empty before the first
        load). Any thread except the audio thread; allocates. */
    [[nodiscard]] std::vector<float> extractPeaks() const;

    /** Adds the preview to buffer (which the caller has cleared): free-running or
        synced to the play head, which may be null. Audio thread only; real-time
        safe: no allocation, no blocking lock, no file. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::AudioPlayHead* playHead, double hostBpm) noexcept;

    /** Requests the 50 ms fade-out that ends playback. Ignored when nothing plays,
        so that an idle stop never raises a second end-of-playback notice. Any
        thread; real-time safe. */
    void stop() noexcept;

    /** Sets the output volume, limited to 0..1, reached by a 10 ms ramp from the
        audio thread's next block (at once before prepare). Any thread; real-time safe. */
    void setVolume (float value) noexcept;

    /** Sets a gain applied with the volume (linear, limited to 0..4, +12 dB), reached by the
        volume's 10 ms ramp: the even-loudness gain of the clip that plays. Any thread;
        real-time safe. */
    void setLoudnessGain (float gain) noexcept;
    [[nodiscard]] float getLoudnessGain() const noexcept { return (float) loudnessGainTarget.load(); }

    /** Position in the loop, 0 <= progress < 1. Any thread; real-time safe. */
    [[nodiscard]] double getProgress() const noexcept { return progress.load(); }

    /** True while a loop is audible or fading out. Any thread; real-time safe. */
    [[nodiscard]] bool isPlaying() const noexcept { return playing.load(); }

    /** True from a stop (of the page, the host or a tempo change) until its fade-out ends.
        Any thread; real-time safe. */
    [[nodiscard]] bool isStopping() const noexcept { return stopping.load(); }

    /** True once after each end of playback (one-shot notice). Any thread; real-time safe. */
    [[nodiscard]] bool consumeStopNotification() noexcept { return stopNotificationPending.exchange (false); }

    /** Frees a loop that the audio thread retired after its cross-fade. Any thread
        except the audio thread; lock-free. */
    void freeRetiredLoop() noexcept;

    /** Sets the rate that loads resample to, for a player that only loads (an export):
        unlike prepare, no ramps and no log line. Not while this player plays. */
    void setLoadRate (double rate) noexcept { sampleRate.store (rate); }

    /** Tempos closer than this are one: a loop made for one plays in key at the other. */
    static constexpr double kSameTempo = 0.01;

    /** The frames of the 32-beat loop of a render at tempo bpm and its own rate
        (before a render's end cuts it short). Any thread. */
    [[nodiscard]] static std::int64_t loopLength (int rate, int bpm) noexcept;

    /** The position q in quarter notes as a fraction of the 32-beat loop, in [0, 1). */
    [[nodiscard]] static double ppqToLoopFraction (double ppq) noexcept;

private:
    // Where the preview stands against the host's transport, moved on by each block
    // that has the host's position (followTransport):
    // - freeRunning: the loop plays on its own (no host, a stopped host, or after a
    //   host's stop, fading out). A host's start moves it to handingOver, or, for a loop
    //   loaded while the host played, straight to synced.
    // - handingOver: the host has just started; this block played free-running, and
    //   the next is synced, under the hand-over's cross-fade from the free-running place.
    // - synced: the loop plays at the host's position, following its jumps with a
    //   cross-fade. A host's stop moves it to freeRunning.
    enum class Transport
    {
        freeRunning,
        handingOver,
        synced
    };

    // What the transport decided for one block, and where the free-running frames ended.
    struct BlockPlan
    {
        int numSamples = 0;
        double hostBpm = 0.0;
        bool synced = false;
        double ppq = 0.0;
        double ppqPerSample = 0.0;
        std::int64_t endFreePos = 0;
    };

    // The audio thread's block under bufferLock, and its steps; all real-time safe.
    void renderLocked (juce::AudioBuffer<float>& buffer,
                       juce::AudioPlayHead* playHead,
                       const juce::Optional<juce::AudioPlayHead::PositionInfo>& info,
                       double hostBpm) noexcept;
    void beginStopFadeIfAsked() noexcept;
    void followTransport (const juce::AudioPlayHead::PositionInfo& info,
                          const LoopBuffer& loop,
                          BlockPlan& plan) noexcept;
    void hostStopped (double ppqNow, const LoopBuffer& loop, int numSamples) noexcept;
    void syncAtOnce (double ppqNow, BlockPlan& plan) noexcept;
    void beginHandOver (double ppqNow, const LoopBuffer& loop, int numSamples) noexcept;
    void playSynced (double ppqNow, const LoopBuffer& loop, BlockPlan& plan) noexcept;
    void renderFrames (juce::AudioBuffer<float>& buffer, const LoopBuffer& loop, BlockPlan& plan) noexcept;
    void finishBlock (const juce::AudioBuffer<float>& buffer, const LoopBuffer& loop, const BlockPlan& plan) noexcept;
    void endFinishedFades (const BlockPlan& plan) noexcept;

    // Makes loop the current one and resets the ramps and positions for it. Under bufferLock.
    void handOver (std::unique_ptr<LoopBuffer> loop);

    // Starts the cross-fade from the place that played to ppq when the host's position
    // jumped (it is not where the last synced block ended), and gives the position this
    // block plays from: ppq, or during a fade the place faded in. Audio thread, under
    // bufferLock.
    double followJump (double ppq, int eLoop) noexcept;

    // Takes in or refuses the loop offered by swapInRemade, if any. Audio thread, under bufferLock.
    void answerOffer (double hostBpm) noexcept;

    // Resamples the decoded render into loop.buffer with libsoxr, fed the render as a
    // cycle (its end before its start, its start after its end) so that the loop stays
    // seamless; ceil (frames x hostRate / fileRate) frames, the render's first frame on
    // the loop's first. False when cancelled or libsoxr fails. Loading thread; allocates.
    bool resampleInto (LoopBuffer& loop,
                       const juce::AudioBuffer<float>& input,
                       double fileRate,
                       double hostRate,
                       const std::function<bool()>& cancelled);

    // Diagnostic lines of the audio thread; each formats into a stack buffer.
    static std::int64_t timeInSamples (juce::AudioPlayHead* playHead) noexcept;
    void
        logBlockState (bool synced, double ppq, double hostBpm, int numSamples, juce::AudioPlayHead* playHead) noexcept;
    void logSyncDiag (double ppq,
                      double hostBpm,
                      double ppqPerSample,
                      int numSamples,
                      juce::AudioPlayHead* playHead) noexcept;
    void logBlockOutput (const juce::AudioBuffer<float>& buffer, bool synced) noexcept;

    juce::AudioFormatManager formatManager;
    juce::SpinLock bufferLock;
    std::unique_ptr<LoopBuffer> currentLoop;
    std::unique_ptr<LoopBuffer> previousLoop;
    std::vector<float> peaks;
    mutable juce::SpinLock peaksLock;
    std::atomic<bool> playing { false };
    std::atomic<std::uint64_t> loadCount { 0 };
    std::atomic<bool> loadsAbandoned { false };
    std::atomic<bool> stopping { false };
    std::atomic<std::int64_t> playPosition { 0 };
    std::atomic<bool> freeRunning { false };
    std::atomic<bool> stopNotificationPending { false };
    std::atomic<double> progress { 0.0 };
    Transport transport = Transport::freeRunning;
    bool fadeoutBufferLogPending = false;
    std::atomic<bool> hostPlaying { false };
    bool loadedWhileHostPlaying = false;
    int syncCrossfadeRemaining = 0;
    int syncCrossfadeLength = 0;
    std::int64_t freeFadePos = 0;
    std::int64_t fadeOutPos = 0;
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> volume { 0.0 };
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> crossfadeGain { 0.0 };
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> stopFadeGain { 0.0 };
    std::atomic<double> sampleRate { 44100.0 };
    int samplesPerBlock = 512;
    bool transportActive = false;
    bool wasFreeRunning = true;
    bool srMismatchLogged = false;
    bool bufferSplitLogged = false;
    double lastLoggedBpm = 0.0;
    std::int64_t lastFreePos = 0;
    bool firstFreeAfterSyncPending = false;
    std::int64_t lastLoopIndex = -1;
    double lastSyncPpq = 0.0;
    int lastSyncNumSamples = 0;
    int syncDiagCounter = 0;
    bool syncDiagStarted = false;
    double lastBlockTime = 0.0;
    // Where the next synced block is expected to start (the last one's end), and the
    // jump's cross-fade: the place it fades out from (its host position now) and its frames.
    double nextSyncedPpq = 0.0;
    bool nextSyncedPpqKnown = false;
    double jumpFromPpq = 0.0;
    int jumpFadeLength = 1;
    int jumpFadeRemaining = 0;

    // The volume asked for by setVolume, taken over by the audio thread at the
    // start of each block; the ramp itself belongs to the audio thread.
    std::atomic<double> volumeTarget { 0.0 };
    // The even-loudness gain, multiplied into the volume's target at the start of a block.
    std::atomic<double> loudnessGainTarget { 1.0 };
    // The current loop's frame that the next output frame plays: its own
    // counter when free-running, its synced position otherwise. A swap fades
    // the old loop out from there if it has to fall back to free-running.
    std::int64_t nextFramePos = 0;
    // A loop whose cross-fade has finished, parked by the audio thread (which
    // must not free memory) until another thread frees it. Single producer
    // (audio thread, only when empty), single consumer (exchange with null).
    std::atomic<LoopBuffer*> retiredLoop { nullptr };
    // A loop made anew, offered by the stretch thread one at a time: it clears offerAnswer,
    // then stores the loop. Whoever empties offeredLoop owns the loop: the audio thread with
    // a compare-and-swap, then it answers (a refused loop goes back through refusedLoop,
    // stored before the answer); or the stretch thread with an exchange, taking back an
    // offer that no block answered in time.
    enum OfferAnswer
    {
        noAnswerYet,
        takenIn,
        refused
    };
    std::atomic<LoopBuffer*> offeredLoop { nullptr };
    std::atomic<LoopBuffer*> refusedLoop { nullptr };
    std::atomic<int> offerAnswer { noAnswerYet };
    // LoopBuffer::madeForTempo of the current loop; written under bufferLock.
    std::atomic<double> playingTempo { 0.0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioPlayer)
};

} // namespace tarvelo
