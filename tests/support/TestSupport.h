#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <utility>
#include <vector>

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

/** Environment variables for one child process: name and value. */
using ChildVariables = std::vector<std::pair<const char*, juce::String>>;

/** Runs this test program once per entry of children, at the same time, each running only
    the disabled test named ("Suite.DISABLED_Name") with that entry's variables set (and
    unset again here). whenStarted runs once all have started: the children wait for what
    it makes, so that they work at the same moment. Waits a minute at most for each and
    returns the output of every child that did not pass (empty when all passed). */
juce::StringArray runTestInChildProcesses (const juce::String& disabledTest,
                                           const std::vector<ChildVariables>& children,
                                           const std::function<void()>& whenStarted);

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
