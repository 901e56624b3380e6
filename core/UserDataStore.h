#pragma once

#include <juce_core/juce_core.h>

namespace tarvelo
{

/**
    The page's own memory (favourites, recently played, switches, what the
    window last showed), kept in "userData.json" beside the global settings
    file, shared by every instance in every host.

    A file of the plug-in's own rather than the web view's storage: every window
    of every instance, in any host and in the Standalone, reads and changes one
    copy, and the changes of two windows open at once are merged, not lost.

    Writes never tear and never lose what another instance wrote: each update
    takes an exclusive OS lock on the sibling file "userData.json.lock", reads
    the file as it is on disk, applies its changes to that, writes a temporary
    file and renames it over the old one. Changes are operations, not a
    snapshot: "set" replaces a key's value, "add" puts strings at the front of
    a list (moving an existing copy), "remove" takes them out, and "limit"
    caps a list's length. So two windows that each add a favourite keep both.

    A file that is not a JSON object, or larger than kMaxFileBytes, is set
    aside (renamed "userData.corrupt-<time>.json") with a log line, and reads
    as an empty object. An update whose result would exceed kMaxFileBytes is
    refused with a log line and changes nothing.

    Threads: no state besides the file's location. Each call locks the file,
    so any number of stores, on any threads and in any processes, may read
    and update one file at once. Never on the audio thread (files, locks,
    allocation).
*/
class UserDataStore
{
public:
    /** A store on the given file (its folder is created on the first update). */
    explicit UserDataStore (juce::File file = getDefaultFile());

    /** "userData.json" in the folder of GlobalSettings::getSettingsFile(). */
    static juce::File getDefaultFile();

    /** The file's content: always an object; empty when the file is missing or was set aside. */
    juce::var read() const;

    /** Applies changes ({ set?, add?, remove?, limit? }, see above) to the file's
        current content under the lock and writes it; returns the content now on
        disk (unchanged when the update was refused or malformed). */
    juce::var update (const juce::var& changes) const;

    /** The pure merge: content with changes applied, as a new object. Members of
        changes that are not of the documented shape are skipped with a log line. */
    static juce::var applyChanges (const juce::var& content, const juce::var& changes);

    /** The largest file the store reads or writes (1 MiB). */
    static constexpr juce::int64 kMaxFileBytes = 1024 * 1024;

    const juce::File& getFile() const noexcept { return file; }

private:
    // readable (when given) is set false when the file exists but could not be opened.
    juce::var readUnlocked (bool* readable = nullptr) const;
    bool writeUnlocked (const juce::var& content) const;
    void setAside (const juce::String& why) const;

    juce::File file;
};

} // namespace tarvelo
