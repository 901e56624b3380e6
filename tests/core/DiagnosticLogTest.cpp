/*
 * Checks DiagnosticLog mostly by what it leaves on disk: a test opens a log in a fresh temporary
 * folder, writes, flushes and reads the file back. The session header is there as soon as the log
 * is constructed, whereas messages wait in memory until a flush, called directly or run by a
 * living Keeper. The two helpers below give either the raw lines or only the stamped messages with
 * their stamps removed. The last test instead goes through the shared log of diagLog and looks
 * only at allocations.
 */
#include "core/DiagnosticLog.h"
#include "support/AllocationTrap.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <set>
#include <thread>

using namespace tarvelo;
using tarvelo::test::TempFolder;

namespace
{
juce::StringArray fileLines (const juce::File& file)
{
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    // Only the final empty entry goes: the blank line that opens a session header stays, so index
    // 0 is that blank and indices counted from the end name real lines.
    if (lines.size() > 0 && lines[lines.size() - 1].isEmpty())
        lines.remove (lines.size() - 1); // the file ends with a line break
    return lines;
}

// A message is a line whose '[' is followed by a digit, the start of its time stamp. So "[SYSTEM]
// ..." is left out, as is the second half of a message that held a line break; the log's own
// notice of dropped lines is stamped and does count.
juce::StringArray messageLines (const juce::File& file)
{
    juce::StringArray result;
    for (auto& line : fileLines (file))
        if (line.startsWithChar ('[') && juce::CharacterFunctions::isDigit (line[1]))
            result.add (test::messageOf (line));
    return result;
}
} // namespace

TEST (DiagnosticLog, WritesSessionHeaderWithSystemLines)
{
    TempFolder dir;
    DiagnosticLog log (dir.get());
    // Read without a flush: the header must be in the file once the constructor has returned.
    const auto lines = fileLines (log.getLogFile());

    ASSERT_GE (lines.size(), 4);
    EXPECT_EQ (lines[0], "");
    EXPECT_TRUE (lines[1].startsWith ("=== Session started ") && lines[1].endsWith (" ==="));
    EXPECT_EQ (lines[2], "[SYSTEM] Plugin: Vokel Plugin Beta v0.3.37");
    EXPECT_TRUE (lines[3].startsWith ("[SYSTEM] OS: " + juce::SystemStats::getOperatingSystemName() + " | CPU: "));
    EXPECT_TRUE (lines[3].contains (" cores) | RAM: "));
    EXPECT_TRUE (lines[3].endsWith (" MB | JUCE: " + juce::String (JUCE_MAJOR_VERSION) + "."
                                    + juce::String (JUCE_MINOR_VERSION) + "." + juce::String (JUCE_BUILDNUMBER)));

    // Comparing two booleans fails both ways: when a display exists but its line is missing, and
    // when the line appears without a display.
    const bool hasDisplay = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    EXPECT_EQ (lines.size() >= 5 && lines[4].startsWith ("[SYSTEM] Display: ") && lines[4].endsWith (" DPI"), hasDisplay);
}

TEST (DiagnosticLog, StoresMessagesWholeUpTo511BytesAndCutsLongerOnes)
{
    TempFolder dir;
    DiagnosticLog log (dir.get());

    const std::string exact (511, 'a');
    // 515 bytes, of which the last four, "cdef", must be cut.
    const std::string longer = std::string (511, 'b') + "cdef";
    log.write (exact.c_str());
    log.write (longer.c_str());
    log.write ("");
    log.write ("first line\nsecond line");
    log.flush();

    const auto messages = messageLines (log.getLogFile());
    ASSERT_EQ (messages.size(), 4); // the line break splits the last message over two lines
    EXPECT_EQ (messages[0].toStdString(), exact);
    EXPECT_EQ (messages[1].toStdString(), std::string (511, 'b'));
    EXPECT_EQ (messages[2], "");
    EXPECT_EQ (messages[3], "first line");

    const auto lines = fileLines (log.getLogFile());
    // Counted from the end: "second line", then the stamped "first line", then the empty message,
    // which is a stamp with nothing after it.
    EXPECT_TRUE (lines[lines.size() - 3].endsWith ("] ")); // the empty message
    EXPECT_EQ (lines[lines.size() - 1], "second line");
}

TEST (DiagnosticLog, KeepsAt255PendingMessagesAndSaysHowManyItDropped)
{
    TempFolder dir;
    DiagnosticLog log (dir.get());

    // No Keeper lives here, so nothing empties the log during the loop: m0 to m254 fill its 255
    // places and the newest 45, m255 to m299, are dropped.
    for (int i = 0; i < 300; ++i)
        log.write (("m" + juce::String (i)).toRawUTF8());
    log.flush();
    log.write ("after flush");
    log.flush();

    const auto messages = messageLines (log.getLogFile());
    // 255 kept messages, one notice and "after flush" make 257; a second notice would make 258.
    ASSERT_EQ (messages.size(), 257);
    EXPECT_EQ (messages[0], "m0");
    EXPECT_EQ (messages[254], "m254");
    EXPECT_EQ (messages[255], "[LOG] 45 lines dropped (more than 255 were waiting)");
    EXPECT_EQ (messages[256], "after flush") << "the count starts again after it was told";
}

// Every instance keeps the flush running: closing one leaves it on for the others. The flush
// needs no message: nothing of the log waits in the plug-in's message queue, where a JUCE host
// that drops the plug-in from one of its own messages would trip over it.
TEST (DiagnosticLog, FlushesWhileAnyKeeperLivesWithoutTheMessageThread)
{
    TempFolder dir;
    DiagnosticLog log (dir.get());
    EXPECT_FALSE (log.isFlushing());
    {
        const DiagnosticLog::Keeper first (log);
        {
            const DiagnosticLog::Keeper second (log);
            EXPECT_TRUE (log.isFlushing());
        }
        EXPECT_TRUE (log.isFlushing()) << "one instance is left";
        log.write ("written while one instance lives");
        const auto written = [&] { return messageLines (log.getLogFile()).contains ("written while one instance lives"); };
        const auto start = juce::Time::getMillisecondCounter();
        // The unsigned difference stays right when the counter wraps: from 4294967290 to 4 it
        // gives 10.
        while (! written() && juce::Time::getMillisecondCounter() - start < 5000)
            juce::Thread::sleep (10); // no message is dispatched meanwhile
        EXPECT_TRUE (written()) << "not flushed within 5 s without the message loop";
        log.write ("written as the last one goes");
    }
    EXPECT_FALSE (log.isFlushing());
    EXPECT_TRUE (messageLines (log.getLogFile()).contains ("written as the last one goes")) << "the last one flushes";
}

// The log flushes every 100 ms while an instance lives. With nothing to write, a flush must
// not touch the file (in a home folder on the network each touch is a round trip): one that
// opened it would make a deleted log file again.
TEST (DiagnosticLog, OpensTheFileOnlyWhenALineWaits)
{
    TempFolder dir;
    DiagnosticLog log (dir.get());
    const auto logFile = log.getLogFile();
    // The constructor has already made the file with its header, so it must be deleted before a
    // flush that creates it can be noticed.
    ASSERT_TRUE (logFile.deleteFile());

    for (int tick = 0; tick < 3; ++tick)
        log.flush();
    EXPECT_FALSE (logFile.exists()) << "a flush with nothing to write opened the file";

    log.write ("a line waits");
    log.flush();
    EXPECT_EQ (messageLines (logFile), juce::StringArray ("a line waits"));

    // Drained, it leaves the file alone again.
    ASSERT_TRUE (logFile.deleteFile());
    log.flush();
    EXPECT_FALSE (logFile.exists());
}

TEST (DiagnosticLog, OneFlushStampsAllItsMessagesAlike)
{
    TempFolder dir;
    DiagnosticLog log (dir.get());
    log.write ("one");
    log.write ("two");
    log.flush();

    auto lines = fileLines (log.getLogFile());
    lines.removeEmptyStrings();
    const auto stampOf = [] (const juce::String& l) { return l.upToFirstOccurrenceOf ("] ", false, false); };
    EXPECT_EQ (stampOf (lines[lines.size() - 1]), stampOf (lines[lines.size() - 2]));
}

TEST (DiagnosticLog, RotatesOnlyFilesLargerThanTwoMebibytes)
{
    struct Case
    {
        juce::int64 size;
        bool rotated;
    };

    // Two mebibytes are 2 x 1024 x 1024 = 2097152 bytes: a file of exactly that size stays, and
    // one byte more rotates it.
    for (const auto& c : { Case { 2097153, true }, Case { 2097152, false } })
    {
        TempFolder dir;
        const auto logFile = dir / "diagnostics.log";
        // An older log is already in place, so rotation has to replace it, and without rotation it
        // must survive unchanged.
        const auto oldFile = dir.makeFile ("diagnostics.old.log", "older log");
        {
            // The inner scope closes the stream, so the file has its full size before the log
            // looks at it.
            juce::FileOutputStream out (logFile);
            const juce::HeapBlock<char> block ((size_t) c.size, true);
            out.write (block.getData(), (size_t) c.size);
        }

        DiagnosticLog log (dir.get());
        SCOPED_TRACE (c.size);
        if (c.rotated)
        {
            // Equal size shows that the old file was moved before the new header was written.
            EXPECT_EQ (oldFile.getSize(), c.size);
            EXPECT_TRUE (logFile.loadFileAsString().startsWith ("\n=== Session started "));
        }
        else
        {
            EXPECT_EQ (oldFile.loadFileAsString(), "older log");
            // The file was kept and the new session's header appended to it.
            EXPECT_GT (logFile.getSize(), c.size);
        }
    }
}

TEST (DiagnosticLog, SimultaneousWritersNeitherTearNorLoseNorDuplicate)
{
    TempFolder dir;
    DiagnosticLog log (dir.get());

    constexpr int writers = 4, perWriter = 60; // 240 messages: the ring has room for all
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back ([&log, w]
                              {
                                  for (int n = 0; n < perWriter; ++n)
                                  {
                                      char text[128];
                                      std::snprintf (text, sizeof (text), "w%d n%03d %s", w, n, std::string (80, char ('a' + w)).c_str());
                                      log.write (text);
                                  }
                              });
    for (auto& t : threads)
        t.join();
    log.flush();

    const auto messages = messageLines (log.getLogFile());
    // 240 messages stay below the 255 that can wait, so none may be dropped and the count must be
    // exact.
    ASSERT_EQ (messages.size(), writers * perWriter);
    std::set<juce::String> seen;
    std::vector<int> lastOfWriter (writers, -1);
    for (auto& m : messages)
    {
        // In "w2 n017 ccc..." character 1 is the writer, 2, and characters 4 to 6 are the number,
        // 17.
        const int w = m.substring (1, 2).getIntValue();
        const int n = m.substring (4, 7).getIntValue();
        // Cutting after the first space twice leaves the 80 letters, which must all be the
        // writer's own; a mixture would mean a torn message.
        EXPECT_EQ (m.fromFirstOccurrenceOf (" ", false, false).fromFirstOccurrenceOf (" ", false, false),
                   juce::String (std::string (80, char ('a' + w))));
        EXPECT_TRUE (seen.insert (m).second) << "duplicate: " << m;
        // Order is promised only within one writer, as threads may interleave freely; starting at
        // -1 lets number 0 pass.
        EXPECT_GT (n, lastOfWriter[(size_t) w]) << "out of order: " << m;
        lastOfWriter[(size_t) w] = n;
    }
}

TEST (DiagnosticLog, WritersRacingAFlushKeepEveryStoredMessageIntact)
{
    TempFolder dir;
    DiagnosticLog log (dir.get());

    std::atomic<bool> done { false };
    std::thread flusher ([&] { while (! done) { log.flush(); std::this_thread::yield(); } });

    std::vector<std::thread> threads;
    for (int w = 0; w < 3; ++w)
        threads.emplace_back ([&log, w]
                              {
                                  for (int n = 0; n < 2000; ++n)
                                  {
                                      char text[64];
                                      std::snprintf (text, sizeof (text), "w%d n%04d end", w, n);
                                      log.write (text);
                                  }
                              });
    for (auto& t : threads)
        t.join();
    // Set only after the writers have ended, so flushes overlap the writing throughout; the flush
    // after the join collects what the last pass left.
    done = true;
    flusher.join();
    log.flush();

    std::set<juce::String> seen;
    for (auto& m : messageLines (log.getLogFile()))
    {
        if (m.matchesWildcard ("[LOG] * lines dropped (more than 255 were waiting)", false))
            continue; // the ring was full for a moment: told, not a torn message
        EXPECT_TRUE (m.matchesWildcard ("w? n???? end", false)) << m;
        EXPECT_TRUE (seen.insert (m).second) << "duplicate: " << m;
    }
    // Drops are allowed here, so no exact count can be asked, but an empty log would pass the loop
    // above unnoticed.
    EXPECT_GT (seen.size(), 0u);
}

TEST (DiagnosticLog, WritingAllocatesNothing)
{
    if (! test::ScopedAllocationTrap::isAvailable())
        GTEST_SKIP() << "allocation trap unavailable under a sanitizer";

    diagLog ("warm-up"); // creates the shared instance outside the trap
    test::ScopedAllocationTrap trap;
    // The text is a literal because building a string here would itself allocate under the trap.
    for (int i = 0; i < 10; ++i)
        diagLog ("[TEST] real-time message");
    EXPECT_EQ (trap.count(), 0u);
}
