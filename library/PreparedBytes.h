#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvelo
{

/**
    Copies of a large text as bytes, made ahead of time on a thread of their own.

    A resource handed to the web view must own its bytes, so every request for the library
    JSON costs a fresh copy of tens of megabytes. Most of that time is the kernel giving the
    new memory its pages, about 150 ms for 36 MB, and on the message thread the host's whole
    interface waits for it. take() hands out a copy made earlier when there is one for the
    same text, and starts the next copy in the background.

    The bytes are a copy of the text by default, or whatever the function given at construction
    makes of it (the library JSON is made from the kept compact form). A text that is large and
    seldom asked for can be prepared only when asked (keepsNextCopy false): take() then starts
    no next copy, and the memory is the page's alone until the next prepare().

    Threads: take() and prepare() from any one thread at a time (the message thread); the
    copying thread shares only what lock guards. The destructor waits for a copy in progress.
*/
class PreparedBytes
{
public:
    using Text = std::shared_ptr<const std::string>;

    using Make = std::vector<std::byte> (*) (const std::string&);

    PreparedBytes() = default;
    explicit PreparedBytes (Make makeToUse, bool keepsNextCopyToUse = true) :
        make (makeToUse), keepsNextCopy (keepsNextCopyToUse)
    {
    }
    ~PreparedBytes();

    /** The bytes of text: the prepared copy when one of this same text is ready, otherwise
        a copy made now. Either way the next copy of text is started (unless !keepsNextCopy). */
    std::vector<std::byte> take (const Text& text);

    /** Starts a copy of text in the background; it replaces any copy of another text. */
    void prepare (const Text& text);

    /** Keeps bytes already made of text (by a scan's thread) as the prepared copy. */
    void adopt (const Text& text, std::vector<std::byte> bytes);

    /** Whether a copy of text is ready. For tests. */
    bool isReady (const Text& text) const;

    static std::vector<std::byte> copyOf (const std::string& text);

private:
    void run();

    const Make make = copyOf;
    const bool keepsNextCopy = true;

    mutable std::mutex lock;
    std::thread worker;
    bool working = false; // guarded by lock
    Text wanted; // the text the worker is to copy next (guarded by lock)
    Text readyText; // the text the ready copy was made of (guarded by lock)
    std::vector<std::byte> ready; // guarded by lock

    PreparedBytes (const PreparedBytes&) = delete;
    PreparedBytes& operator= (const PreparedBytes&) = delete;
};

} // namespace tarvelo
