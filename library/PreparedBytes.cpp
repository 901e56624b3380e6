#include "library/PreparedBytes.h"

#include "core/BelowHostPriority.h"
#include "library/FreedMemory.h"

#include <new>
#include <utility>

namespace tarvelo
{

PreparedBytes::~PreparedBytes()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        wanted.reset();
    }
    if (worker.joinable())
        worker.join();
}

std::vector<std::byte> PreparedBytes::copyOf (const std::string& text)
{
    // Built from the range: one pass over the new memory, where a sized vector would first
    // fill it with zeros.
    const auto* begin = reinterpret_cast<const std::byte*> (text.data());
    return std::vector<std::byte> (begin, begin + text.size());
}

std::vector<std::byte> PreparedBytes::take (const Text& text)
{
    std::vector<std::byte> bytes;
    bool found = false;
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (readyText == text && text != nullptr)
        {
            bytes = std::move (ready);
            ready = {};
            readyText.reset();
            found = true;
        }
    }
    if (! found && text != nullptr)
        bytes = make (*text);

    if (keepsNextCopy)
        prepare (text);
    return bytes;
}

void PreparedBytes::prepare (const Text& text)
{
    if (text == nullptr)
        return;

    const std::lock_guard<std::mutex> guard (lock);
    if (readyText == text)
        return;

    wanted = text;
    if (working)
        return; // the worker takes the newest wanted text when it is done

    // A worker that cleared working under the lock has nothing left to do but return.
    if (worker.joinable())
        worker.join();

    working = true;
    worker = std::thread ([this] { run(); });
}

void PreparedBytes::adopt (const Text& text, std::vector<std::byte> bytes)
{
    std::vector<std::byte> replaced; // freed after the lock is released
    const std::lock_guard<std::mutex> guard (lock);
    replaced = std::exchange (ready, std::move (bytes));
    readyText = text;
    if (wanted == text)
        wanted.reset();
}

bool PreparedBytes::isReady (const Text& text) const
{
    const std::lock_guard<std::mutex> guard (lock);
    return text != nullptr && readyText == text;
}

void PreparedBytes::run()
{
    // The next copy is not urgent: while a window opens, the message thread and the web view's
    // processes need both cores, and this thread should yield to them.
    runBelowTheHost();
    // Copies that are no longer wanted are freed here, never under the lock.
    std::vector<std::byte> replaced;
    for (bool made = false;; made = true)
    {
        std::vector<std::byte>().swap (replaced);
        // After a copy: the bytes the page was given before it have gone to the page's process,
        // or soon will, and a stale copy was freed just now. (Here, while working is set: a
        // prepare() on the message thread never waits for this.)
        if (made)
            releaseFreedMemory();

        Text source;
        {
            const std::lock_guard<std::mutex> guard (lock);
            source = std::exchange (wanted, nullptr);
            if (source == nullptr)
            {
                working = false;
                return;
            }
        }

        std::vector<std::byte> copy;
        try
        {
            copy = make (*source);
        }
        catch (const std::bad_alloc&)
        {
            continue; // no prepared copy: take() copies on the spot
        }

        const std::lock_guard<std::mutex> guard (lock);
        if (wanted == nullptr || wanted == source)
        {
            replaced = std::exchange (ready, std::move (copy));
            readyText = std::move (source);
            wanted.reset();
        }
        else
        {
            replaced = std::move (copy); // a newer text is wanted: this copy is stale
        }
    }
}

} // namespace tarvelo
