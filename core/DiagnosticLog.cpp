/*
 * Messages go into a fixed ring in memory and reach the log file later, in batches. write() claims
 * a slot through writeIndex, fills it and marks it ready; flush() drains ready slots in order and
 * hands them back through readIndex. Apart from this, keep() and letGo() count the Keepers under
 * keepersLock: the first starts the thread that calls flush(), the last takes it out, joins it and
 * drains what is left.
 */
#include "core/DiagnosticLog.h"

// Only for the display line: programs without JUCE's GUI modules (the fuzzers) go without it.
#if JUCE_MODULE_AVAILABLE_juce_gui_basics
    #include <juce_gui_basics/juce_gui_basics.h>
#endif

#include <chrono>
#include <cstring>

namespace tarvelo
{

namespace
{
constexpr int kStreamBufferSize = 16384;

// Local date and time with seconds on a 24-hour clock; lines within one second get the same text.
juce::String timeStamp()
{
    return juce::Time::getCurrentTime().toString (true, true, true, true);
}

juce::String juceVersionText()
{
    return juce::String (JUCE_MAJOR_VERSION) + "." + juce::String (JUCE_MINOR_VERSION) + "."
           + juce::String (JUCE_BUILDNUMBER);
}
} // namespace

DiagnosticLog& DiagnosticLog::getInstance()
{
    static DiagnosticLog instance { getDefaultFolder() };
    return instance;
}

juce::File DiagnosticLog::getDefaultFolder()
{
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("Tarvelo");
}

DiagnosticLog::DiagnosticLog (const juce::File& folder)
{
    for (auto& r : ready)
        r.store (false, std::memory_order_relaxed);

    folder.createDirectory();
    logFile = folder.getChildFile ("diagnostics.log");

    // The size is checked only here, so a file can grow past the limit during a session. One older
    // file is kept: the previous old log is deleted first.
    if (logFile.existsAsFile() && logFile.getSize() > kRotateAboveBytes)
    {
        auto oldFile = folder.getChildFile ("diagnostics.old.log");
        oldFile.deleteFile();
        logFile.moveFileTo (oldFile);
    }

    writeSessionHeader();
}

// Also covers a thread still running because a Keeper has not let go; without one, there is
// nothing to join and only the last flush remains.
DiagnosticLog::~DiagnosticLog()
{
    std::thread finished;
    {
        const std::lock_guard<std::mutex> lock (keepersLock);
        finished = stopFlushingLocked();
    }
    stopFlusher.notify_all();
    if (finished.joinable())
        finished.join();
    flush();
}

void DiagnosticLog::writeSessionHeader()
{
    juce::FileOutputStream out (logFile, kStreamBufferSize);
    if (! out.openedOk())
        return;

    out.setPosition (out.getFile().getSize());
    out << "\n=== Session started " << timeStamp() << " ===\n";
    out << "[SYSTEM] Plugin: " << VOKEL_PLUGIN_NAME << " v" << VOKEL_PLUGIN_VERSION << "\n";
    out << "[SYSTEM] OS: " << juce::SystemStats::getOperatingSystemName()
        << " | CPU: " << juce::SystemStats::getCpuModel() << " (" << juce::SystemStats::getNumCpus()
        << " cores)"
        << " | RAM: " << juce::SystemStats::getMemorySizeInMegabytes() << " MB"
        << " | JUCE: " << juceVersionText() << "\n";

#if JUCE_MODULE_AVAILABLE_juce_gui_basics
    // The desktop may only be asked on the message thread; a log first created
    // elsewhere (a background job, a test) goes without the display line.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            out << "[SYSTEM] Display: " << display->totalArea.getWidth() << "x"
                << display->totalArea.getHeight() << " @ " << display->dpi << " DPI\n";
    }
#endif
}

void DiagnosticLog::write (const char* message) noexcept
{
    auto w = writeIndex.load (std::memory_order_relaxed);
    size_t next;

    do
    {
        next = (w + 1) % kNumSlots;
        // One slot stays empty so that a full ring differs from an empty one: with readIndex 0 and
        // w 255, next is 0 and the message is dropped, though slot 255 is free.
        if (next == readIndex.load (std::memory_order_acquire))
        {
            dropped.fetch_add (1, std::memory_order_relaxed); // counted, and told at the next flush
            // On failure the exchange reloads w, so the loop computes next and tests for a full
            // ring again.
            return;
        }
    } while (! writeIndex.compare_exchange_weak (w, next, std::memory_order_acq_rel, std::memory_order_relaxed));

    auto& slot = slots[w];
    // Null becomes an empty line; longer text is cut at 511 bytes to leave room for the
    // terminator.
    const auto length = message != nullptr ? strnlen (message, kSlotSize - 1) : 0;
    if (length > 0)
        std::memcpy (slot.data(), message, length);
    slot[length] = '\0';

    ready[w].store (true, std::memory_order_release);
}

void DiagnosticLog::flush()
{
    const std::lock_guard<std::mutex> oneReader (flushLock);

    // The timer calls this every 100 ms on the host's interface thread: with nothing to
    // write it must not go to the disk, which in a home folder on the network is a
    // round trip to a server.
    if (! hasPending())
        return;

    juce::FileOutputStream out (logFile, kStreamBufferSize);
    // Nothing has been taken from the ring yet, so the messages and the dropped count wait for the
    // next flush.
    if (! out.openedOk())
        return;

    out.setPosition (out.getFile().getSize());
    // This is the time of the flush, not of the write() calls.
    const auto stamp = timeStamp();

    auto r = readIndex.load (std::memory_order_relaxed);
    while (r != writeIndex.load (std::memory_order_acquire))
    {
        // A slot claimed by a writer that is still copying ends this flush;
        // the next one picks it up, so the order of messages is kept.
        if (! ready[r].load (std::memory_order_acquire))
            break;

        out << "[" << stamp << "] ";
        out.write (slots[r].data(), strlen (slots[r].data()));
        out << "\n";

        // Must come before readIndex moves on: once the slot is free, a writer may raise the mark
        // again, and clearing it afterwards would hold up the reader at that slot.
        ready[r].store (false, std::memory_order_relaxed);
        r = (r + 1) % kNumSlots;
        readIndex.store (r, std::memory_order_release);
    }

    // Reading and zeroing in one step leaves drops that happen from here on to the next flush.
    if (const auto lost = dropped.exchange (0, std::memory_order_relaxed); lost > 0)
        out << "[" << stamp << "] [LOG] " << (int) lost << " lines dropped (more than " << (int) (kNumSlots - 1)
            << " were waiting)\n";
}

bool DiagnosticLog::hasPending() const noexcept
{
    return readIndex.load (std::memory_order_relaxed) != writeIndex.load (std::memory_order_acquire)
           || dropped.load (std::memory_order_relaxed) > 0;
}

void DiagnosticLog::keep()
{
    const std::lock_guard<std::mutex> lock (keepersLock);
    if (keepers++ > 0)
        return;
    // The thread remembers the generation it was started in. If a new Keeper arrives before the
    // old thread is joined, the old one still sees a changed number and ends, while the new one
    // runs on.
    flusher = std::thread (
        [this, generation = flusherGeneration]
        {
            std::unique_lock<std::mutex> waitLock (keepersLock);
            const auto stopped = [&] { return flusherGeneration != generation; };
            while (! stopFlusher.wait_for (waitLock, std::chrono::milliseconds (100), stopped))
            {
                // Released during the file work, so that keep(), letGo() and isFlushing() need not
                // wait for the disk.
                waitLock.unlock();
                flush();
                waitLock.lock();
            }
        });
}

void DiagnosticLog::letGo()
{
    std::thread finished;
    {
        const std::lock_guard<std::mutex> lock (keepersLock);
        if (--keepers > 0)
            return;
        finished = stopFlushingLocked();
    }
    // Notifying and joining happen outside the lock, because the thread must take keepersLock
    // again to leave its wait; joining while holding it would deadlock.
    stopFlusher.notify_all();
    if (finished.joinable())
        finished.join();
    flush();
}

std::thread DiagnosticLog::stopFlushingLocked()
{
    ++flusherGeneration;
    // The move leaves flusher empty, so isFlushing() turns false before the join and a later
    // keep() can assign a new thread.
    return std::move (flusher);
}

bool DiagnosticLog::isFlushing() const
{
    const std::lock_guard<std::mutex> lock (keepersLock);
    return flusher.joinable();
}

DiagnosticLog::Keeper::Keeper (DiagnosticLog& l) : log (l) { log.keep(); }

DiagnosticLog::Keeper::~Keeper() { log.letGo(); }

void diagLog (const char* message) noexcept
{
    DiagnosticLog::getInstance().write (message);
}

void diagLog (const juce::String& message)
{
    // The pointer belongs to message, which outlives the call; write() copies the text before it
    // returns.
    diagLog (message.toRawUTF8());
}

} // namespace tarvelo
