/*
 * Holds what the tests share: temporary folders, a message loop that runs until a condition holds,
 * a runner that repeats one disabled test in several child processes, and access to the shared
 * diagnostic log. Reading the log takes two steps: a test keeps logFileSize(), acts, and passes
 * that size to logLinesSince() or logMessagesSince(), which read from there to the end. Both steps
 * flush first, so that lines still in the buffer land on the right side of the mark.
 */
#include "support/TestSupport.h"

#include "core/DiagnosticLog.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace tarvelo::test
{

namespace
{
// Tests run in parallel processes: a name that is merely free now can be taken by
// another process before it is created, and then deleted under this one. mkdtemp
// picks and creates the folder in one step.
juce::File makeUniqueFolder()
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("vokel-test-XXXXXX")
                       .getFullPathName()
                       .toStdString();
    // mkdtemp overwrites the X's in place, so pattern must be a writable buffer and holds the real
    // folder name afterwards.
    if (mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("cannot create a temporary folder: " + pattern);
    return juce::File (juce::String::fromUTF8 (pattern.c_str()));
}
} // namespace

TempFolder::TempFolder() : folder (makeUniqueFolder()) {}

juce::StringArray runTestInChildProcesses (const juce::String& disabledTest,
                                           const std::vector<ChildVariables>& children,
                                           const std::function<void()>& whenStarted)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    std::vector<std::unique_ptr<juce::ChildProcess>> started;
    juce::StringArray failed;
    for (const auto& variables : children)
    {
        // A child inherits the environment of this process at its start, so the variables are set
        // just before it and removed right after it; the next child then sees its own alone.
        for (const auto& [name, value] : variables)
            setenv (name, value.toRawUTF8(), 1);
        auto child = std::make_unique<juce::ChildProcess>();
        if (child->start (juce::StringArray { self, "--gtest_also_run_disabled_tests", "--gtest_filter=" + disabledTest }))
            started.push_back (std::move (child));
        else
            failed.add (disabledTest + " did not start");
        for (const auto& variable : variables)
            unsetenv (variable.first);
    }

    whenStarted();
    for (auto& child : started)
    {
        // The output is read before the wait: a child that fills its pipe while nobody reads it
        // blocks and cannot exit.
        const auto output = child->readAllProcessOutput();
        // An exit code of 0 is not enough, since gtest by default also returns it when the filter
        // matches no test; the text proves that one ran.
        if (! child->waitForProcessToFinish (60000) || child->getExitCode() != 0
            || ! output.contains ("[  PASSED  ] 1 test"))
            failed.add (output);
    }
    return failed;
}

TempFolder::~TempFolder() { folder.deleteRecursively(); }

juce::File TempFolder::makeFile (const juce::String& relativePath, const juce::String& content) const
{
    auto file = folder.getChildFile (relativePath);
    file.getParentDirectory().createDirectory();
    file.replaceWithText (content);
    return file;
}

juce::File TempFolder::makeFolder (const juce::String& relativePath) const
{
    auto dir = folder.getChildFile (relativePath);
    dir.createDirectory();
    return dir;
}

bool pumpMessagesUntil (const std::function<bool()>& predicate, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! predicate())
    {
        // The predicate is asked once more, so that a condition met just before the time ran out
        // still counts.
        if (juce::Time::getMillisecondCounter() > end)
            return predicate();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

juce::int64 logFileSize()
{
    auto& log = DiagnosticLog::getInstance();
    log.flush();
    return log.getLogFile().getSize();
}

juce::StringArray logLinesSince (juce::int64 offset)
{
    auto& log = DiagnosticLog::getInstance();
    log.flush();

    juce::FileInputStream in (log.getLogFile());
    juce::StringArray lines;
    if (in.openedOk())
    {
        in.setPosition (offset);
        lines.addLines (in.readString());
    }
    lines.removeEmptyStrings (false);
    return lines;
}

juce::String messageOf (const juce::String& logLine)
{
    // Message lines start with "[" and the flush's time stamp, which starts with
    // the day of the month; the header's "[SYSTEM] " lines carry no stamp.
    if (! logLine.startsWithChar ('[') || ! juce::CharacterFunctions::isDigit (logLine[1]))
        return logLine;
    // The cut is at the first "] ", so a later one inside the message stays.
    return logLine.fromFirstOccurrenceOf ("] ", false, false);
}

juce::StringArray logMessagesSince (juce::int64 offset)
{
    juce::StringArray messages;
    for (auto& line : logLinesSince (offset))
        messages.add (messageOf (line));
    return messages;
}

} // namespace tarvelo::test
