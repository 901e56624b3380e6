#pragma once

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tarvelo
{

/**
    The process-wide diagnostic log: short text messages from every thread,
    appended to "diagnostics.log" in the "Tarvelo" folder of the user's music
    folder.

    Threads: any thread, the audio thread included, writes with diagLog(). A
    writer claims a slot by a compare-and-swap on writeIndex, copies its text
    and then raises the slot's ready mark; it never blocks, allocates or
    touches the file. flush() is the single reader and runs on the log's own
    thread (every 100 ms), on the message thread (the editor's destructor), on a thread that
    writes a burst (the library scan) or in the exit-time destructor; flushLock
    keeps it to one reader at a time. It writes out ready slots in order and
    only then frees them by advancing readIndex. A full ring (255 pending
    messages) drops new messages; the next flush says how many.

    The flushing thread runs while any Keeper lives (one per plug-in instance), so
    that closing one window never stops the flushing another instance relies on.
    It is a thread, not a message-thread timer: a plug-in whose message queue
    holds a timer's message ten times a second crashes a JUCE host that drops it
    from one of the host's own messages in the same turn of its event loop.
    A turn with nothing pending costs two atomic loads: the file is opened only
    when a line waits.
*/
class DiagnosticLog
{
public:
    static constexpr size_t kNumSlots = 256;
    static constexpr size_t kSlotSize = 512;
    static constexpr juce::int64 kRotateAboveBytes = 2097152;

    /** The shared instance, created on first use with the user's log folder. */
    static DiagnosticLog& getInstance();

    /** Creates a log in the given folder: rotates an oversized file and writes the
        session header. The process uses getInstance(); tests make their own. */
    explicit DiagnosticLog (const juce::File& folder);
    ~DiagnosticLog();

    /** Stores one message (at most 511 bytes of it). Real-time safe: no allocation,
        no lock, no system call. Drops the message when 255 are pending. */
    void write (const char* message) noexcept;

    /** Writes every pending message to the file, all with one time stamp, then
        a line with the number of messages dropped since the last flush, if any.
        With nothing pending it returns without opening or even asking for the file.
        Never on the audio thread (a lock, the file). */
    void flush();

    /** Whether the 100 ms flush runs (while any Keeper lives). */
    bool isFlushing() const;

    /** Keeps the 100 ms flush running for as long as it lives; the last one to go
        stops the flushing thread (waiting for a flush under way) and flushes. Any
        thread but the audio thread. */
    class Keeper
    {
    public:
        explicit Keeper (DiagnosticLog& log = getInstance());
        ~Keeper();

    private:
        DiagnosticLog& log;
        JUCE_DECLARE_NON_COPYABLE (Keeper)
    };

    /** The folder "Tarvelo" in the user's music folder. */
    static juce::File getDefaultFolder();

    const juce::File& getLogFile() const noexcept { return logFile; }

private:
    void writeSessionHeader();
    // Whether a message, or the count of dropped ones, waits for the file.
    bool hasPending() const noexcept;
    void keep();
    void letGo();
    /** Ends the flushing thread's loop and hands it over to be joined; keepersLock held. */
    std::thread stopFlushingLocked();

    std::array<std::array<char, kSlotSize>, kNumSlots> slots {};
    std::array<std::atomic<bool>, kNumSlots> ready {};
    std::atomic<size_t> writeIndex { 0 };
    std::atomic<size_t> readIndex { 0 };
    std::atomic<juce::uint32> dropped { 0 };
    std::mutex flushLock;
    mutable std::mutex keepersLock;
    int keepers = 0; // guarded by keepersLock
    std::thread flusher; // guarded by keepersLock
    std::condition_variable stopFlusher;
    unsigned flusherGeneration = 0; // guarded by keepersLock; a thread ends when it changes
    juce::File logFile;

    JUCE_DECLARE_NON_COPYABLE (DiagnosticLog)
};

/** Appends one message to the shared log. Safe on every thread, including the
    audio thread: format into a stack buffer and pass it here. */
void diagLog (const char* message) noexcept;

/** The same for a juce::String (building the string allocates: not for the audio thread). */
void diagLog (const juce::String& message);

} // namespace tarvelo
