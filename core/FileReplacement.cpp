/*
 * Swaps a file's whole text by way of a temporary file. writeDurably reports true only after the
 * text has been written and flushed, and replaceFileAtomically renames the temporary over the
 * target only then. A failure at either step deletes the temporary and leaves the target as it
 * was.
 */
#include "core/FileReplacement.h"

#include "core/DiagnosticLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if ! JUCE_WINDOWS
    #include <fcntl.h>
    #include <unistd.h>
#endif

namespace tarvelo
{

namespace
{
// Writes text into a file that starts empty and is on the disk when this returns true.
bool writeDurably (const juce::File& target, const juce::String& text, const juce::String& logTag)
{
#if JUCE_WINDOWS
    juce::ignoreUnused (logTag);
    // FileOutputStream appends to an existing file, so a leftover has to go first.
    target.deleteFile();
    juce::FileOutputStream out (target);
    if (! out.openedOk() || ! out.writeText (text, false, false, nullptr))
        return false;
    out.flush();
    return out.getStatus().wasOk();
#else
    const auto path = target.getFullPathName();
    const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        diagLog (logTag + " could not write " + path + ": " + juce::String (std::strerror (errno)));
        return false;
    }
    const auto* data = text.toRawUTF8();
    auto left = text.getNumBytesAsUTF8();
    bool ok = true;
    while (ok && left > 0)
    {
        const auto written = ::write (fd, data, left);
        // A signal interrupted the call before any byte was written: the same range is tried
        // again.
        if (written < 0 && errno == EINTR)
            continue;
        ok = written > 0;
        if (ok)
        {
            // write may take fewer bytes than asked: with 10 left and 4 written, the next round
            // sends the remaining 6.
            data += written;
            left -= (size_t) written;
        }
    }
    ok = ok && ::fsync (fd) == 0;
    if (! ok)
        diagLog (logTag + " could not write " + path + ": " + juce::String (std::strerror (errno)));
    // close stands first in the expression so that the descriptor is released even after a failed
    // write.
    ok = ::close (fd) == 0 && ok;
    return ok;
#endif
}
} // namespace

bool replaceFileAtomically (const juce::File& target,
                            const juce::String& text,
                            const juce::File& temporary,
                            const juce::String& logTag)
{
    if (! writeDurably (temporary, text, logTag))
    {
        temporary.deleteFile();
        return false;
    }

    if (std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        diagLog (logTag + " could not replace " + target.getFullPathName());
        temporary.deleteFile();
        return false;
    }
    return true;
}

} // namespace tarvelo
