#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace tarvelo
{

/**
    The loops written ahead of a drag that may never come, kept in the user's
    cache folder under a size limit: when a new loop takes the folder over it,
    the loops used longest ago go first. A loop counts as used when it is
    written or answered again (its modification time is set to now).

    A loop reaches the folder the user sees ("Drag Audio") only when a drag of
    it starts: place() hard-links it there, or copies it where the two folders
    are on different file systems, so the file a DAW keeps a reference to
    outlives the loop's eviction from the cache.

        <cache>/VokelPluginBeta/Prepared Loops/<pack>/<folders>/<loop>.wav
        <music>/Tarvelo/Drag Audio/<pack>/<folders>/<loop>.wav    (on a drag)

    Threads: used(), trim() on the export thread; place() on the message thread
    (a link, or a copy of a few megabytes). Instances of other processes share
    the folder: every step copes with a file another removed meanwhile. Reads
    and writes files: never on the audio thread.
*/
class PreparedLoopCache
{
public:
    static constexpr std::int64_t kDefaultLimitMegabytes = 1024;

    PreparedLoopCache (juce::File folder, std::int64_t limitBytes);

    /** "VokelPluginBeta/Prepared Loops" in the user's cache folder ($XDG_CACHE_HOME or ~/.cache). */
    [[nodiscard]] static juce::File defaultFolder();

    [[nodiscard]] const juce::File& getFolder() const noexcept { return folder; }
    [[nodiscard]] std::int64_t getLimitBytes() const noexcept { return limitBytes; }

    /** Marks a loop as used now. */
    static void used (const juce::File& loop);

    /** Removes the loops used longest ago until the folder's loops take at most the limit,
        never keep; then folders left empty. Returns the bytes removed. */
    std::int64_t trim (const juce::File& keep = {}) const;

    /** Puts the loop at target (hard link, else a copy), replacing what was there in one
        step. False, with whyNot set, when the loop is gone or target cannot be written. */
    static bool place (const juce::File& loop, const juce::File& target, juce::String& whyNot);

private:
    juce::File folder;
    std::int64_t limitBytes;
};

} // namespace tarvelo
