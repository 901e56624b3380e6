#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace tarvelo::test
{

/** A fresh folder under the temporary folder, deleted with its contents at scope end. */
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();

    const juce::File& get() const noexcept { return folder; }
    juce::File operator/ (const juce::String& relativePath) const { return folder.getChildFile (relativePath); }

    /** Creates a file (and its parent folders) holding the given text. */
    juce::File makeFile (const juce::String& relativePath, const juce::String& content = {}) const;
    juce::File makeFolder (const juce::String& relativePath) const;

private:
    juce::File folder;
};

/** Runs the message loop until the predicate holds or the time is up; returns the predicate. */
bool pumpMessagesUntil (const std::function<bool()>& predicate, int timeoutMs);

/** Flushes the shared diagnostic log and returns the lines appended to its file
    since the given size (see logFileSize()). */
juce::StringArray logLinesSince (juce::int64 offset);

/** The current size of the shared log file, taken after a flush. */
juce::int64 logFileSize();

/** The message text of a log line: what follows the "[time stamp] " prefix. */
juce::String messageOf (const juce::String& logLine);

/** The messages of the shared log since the given offset (prefixes removed). */
juce::StringArray logMessagesSince (juce::int64 offset);

} // namespace tarvelo::test
