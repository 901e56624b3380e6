// Opens the plug-in's window in a VST3 host, as a DAW would, on a generated
// library, and reports for each opening:
//   - the time from creating the editor to the page's first list painted, from
//     the page's own "pageTimings" (read back from the plug-in's diagnostic log;
//     the page's navigation start is wall-clock time, like this program's);
//   - the longest gap between two ticks of a 10 ms timer on the message thread,
//     from creating the editor to that moment: the longest stall of the host's UI.
// The window is opened --opens times on one plug-in instance: the first opening
// pays for the library's scan, the later ones show what opening repeats.
//
//   tarvelo-window-host --packs N [--opens 2] [--settle S] [--bundle PATH] [--timeout 120]
//       --settle S: the host runs its loop S seconds between preparing the plug-in and the
//       first opening, as a DAW does while a project loads (the plug-in readies its web view
//       process meanwhile); each opening says whether its web view took that process
//   tarvelo-window-host --hold [--packs N]   keeps one window open until killed
//   tarvelo-window-host --hold --no-window [--packs N]   keeps the plug-in, prepared, without
//       ever opening its window, until killed (benchmarks/window/webkit-memory.sh)
//   tarvelo-window-host --hold --library-ready --audio [--tempo 90 [--then-tempo 100 --after 60]]
//                       [--play [--loop-bars 4]]
//       keeps the window open on the library already in HOME's music folder (for
//       example the demo library, whose loops play), with an audio thread that
//       calls the plug-in's processBlock in real time, as a DAW's would
//       (benchmarks/window/bench-playing-cpu.sh); --play rolls its transport, and
//       --loop-bars N loops it over the song's first N bars
//
// HOME must be a fresh folder: the library is written to its music folder
// (Tarvelo/Library), where the plug-in looks by default.
#include "BenchmarkLibrary.h"
#include "hosting/CommandLine.h"
#include "hosting/HostAudioThread.h"
#include "hosting/IgnoreXErrors.h"
#include "hosting/StallMeter.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>

namespace
{
double wallClockMs()
{
    using namespace std::chrono;
    return (double) duration_cast<microseconds> (system_clock::now().time_since_epoch()).count() / 1000.0;
}

juce::File tarveloFolder()
{
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("Tarvelo");
}

struct PageTimings
{
    double navigationStart = 0.0, libraryResponseEnd = 0.0, firstListPainted = 0.0, librarySearchable = -1.0;
};

/** The first "PAGE_TIMINGS" line the log got after offset, if any yet. */
std::optional<PageTimings> pageTimingsSince (const juce::File& log, juce::int64 offset)
{
    juce::FileInputStream in (log);
    if (! in.openedOk() || ! in.setPosition (offset))
        return std::nullopt;

    // Read in one go: line by line, the stream reads a byte per call, and on this thread
    // that long poll would count as the plug-in's stall.
    juce::StringArray lines;
    lines.addLines (in.readEntireStreamAsString());
    for (const auto& line : lines)
    {
        if (! line.contains ("PAGE_TIMINGS navigationStart="))
            continue;

        const auto value = [&] (const char* name, double missing = 0.0)
        {
            const auto key = juce::String (name) + "=";
            return line.contains (key) ? line.fromFirstOccurrenceOf (key, false, false)
                                             .upToFirstOccurrenceOf (" ", false, false)
                                             .getDoubleValue()
                                       : missing;
        };
        return PageTimings { value ("navigationStart"),
                             value ("libraryResponseEnd"),
                             value ("firstListPainted"),
                             value ("librarySearchable", -1.0) };
    }
    return std::nullopt;
}

struct Opening
{
    double openToPage = -1.0, openToFirstList = -1.0, openToLibrary = -1.0, openToSearchable = -1.0, longestStall = 0.0,
           createEditor = 0.0;
    bool tookReadyProcess = false;
};

/** Whether the log says, after offset, that a window took the web view process made ahead. */
bool tookReadyProcessSince (const juce::File& log, juce::int64 offset)
{
    juce::FileInputStream in (log);
    return in.openedOk() && in.setPosition (offset)
           && in.readEntireStreamAsString().contains ("[WEBVIEW] ahead: the window took web view process");
}

std::unique_ptr<juce::AudioProcessorEditor> openWindow (juce::AudioPluginInstance& plugin)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
    if (editor != nullptr)
    {
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
    }
    return editor;
}

/** Opens the window, waits for the page's timings (at most timeoutMs) and closes it again
    unless keepOpen is given, which receives the editor. */
std::optional<Opening> measureOpening (juce::AudioPluginInstance& plugin,
                                       int timeoutMs,
                                       std::unique_ptr<juce::AudioProcessorEditor>* keepOpen = nullptr)
{
    const auto log = tarveloFolder().getChildFile ("diagnostics.log");
    const auto offset = log.getSize();

    vokel::hosting::StallMeter stalls;
    stalls.begin();
    const auto opened = wallClockMs();
    auto editor = openWindow (plugin);
    const auto created = wallClockMs();
    if (editor == nullptr)
        return std::nullopt;

    std::optional<PageTimings> timings;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! timings && juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        timings = pageTimingsSince (log, offset);
    }

    Opening result;
    result.longestStall = stalls.end();
    result.createEditor = created - opened;
    if (! timings)
        return std::nullopt;

    result.openToPage = timings->navigationStart - opened;
    result.openToFirstList = timings->navigationStart + timings->firstListPainted - opened;
    result.openToLibrary = timings->navigationStart + timings->libraryResponseEnd - opened;
    if (timings->librarySearchable >= 0.0)
        result.openToSearchable = timings->navigationStart + timings->librarySearchable - opened;

    result.tookReadyProcess = tookReadyProcessSince (log, offset);

    if (keepOpen != nullptr)
        *keepOpen = std::move (editor);
    else
    {
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    }
    return result;
}

} // namespace

int main (int argc, char** argv)
{
    const vokel::hosting::CommandLine args (argc, argv);
    const auto packs = args.value ("--packs", "100").getIntValue();
    const auto opens = args.value ("--opens", "2").getIntValue();
    const auto timeoutMs = args.value ("--timeout", "120").getIntValue() * 1000;
    const auto bundle = args.value ("--bundle", VOKEL_VST3_BUNDLE);
    const bool hold = args.has ("--hold");
    const bool libraryReady = args.has ("--library-ready");
    const bool withAudio = args.has ("--audio");
    const bool noWindow = args.has ("--no-window");
    const auto settleMs = args.value ("--settle", "0").getDoubleValue() * 1000.0;

    vokel::hosting::ignoreXErrors();

    const juce::ScopedJuceInitialiser_GUI gui;

    const auto library = tarveloFolder().getChildFile ("Library");
    tarvelo::bench::BenchmarkLibrary generated;
    generated.numPacks = packs;
    if (libraryReady)
    {
        if (! library.isDirectory())
        {
            std::cerr << "no library at " << library.getFullPathName() << "\n";
            return 2;
        }
    }
    else if (library.exists())
    {
        std::cerr << "the library folder exists already; give this program a fresh HOME: " << library.getFullPathName()
                  << "\n";
        return 2;
    }
    else if (! tarveloFolder().createDirectory() || generated.writeTo (library.getFullPathName().toStdString()) == 0)
    {
        std::cerr << "could not write the library to " << library.getFullPathName() << "\n";
        return 2;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle);
    if (types.isEmpty())
    {
        std::cerr << "no VST3 plug-in in " << bundle << "\n";
        return 2;
    }
    juce::String error;
    const auto beforeCreation = juce::Time::getMillisecondCounterHiRes();
    auto plugin = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    const auto creationMs = juce::Time::getMillisecondCounterHiRes() - beforeCreation;
    if (plugin == nullptr)
    {
        std::cerr << "could not load " << bundle << ": " << error << "\n";
        return 2;
    }

    // A DAW prepares every plug-in of a project it opens (a scanner does not).
    plugin->prepareToPlay (48000.0, 512);
    if (settleMs > 0.0)
        juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) settleMs);

    // A DAW's audio thread at 48 kHz, 512 frames a block, its transport stopped at 120 BPM:
    // a preview plays free-running, as in a host at rest.
    std::unique_ptr<vokel::hosting::HostAudioThread> audio;
    if (withAudio)
    {
        audio = std::make_unique<vokel::hosting::HostAudioThread> (*plugin, 48000.0, 512);
        audio->setTempo (args.value ("--tempo", "120").getDoubleValue());
        if (args.has ("--play"))
            audio->play (args.value ("--loop-bars", "0").getIntValue());
    }
    // --then-tempo N --after S: the host's tempo changes once, S seconds after the window opened.
    const auto thenTempo = args.value ("--then-tempo", "0").getDoubleValue();
    const auto afterMs = args.value ("--after", "0").getDoubleValue() * 1000.0;

    if (hold && noWindow)
    {
        std::cout << "plug-in ready, no window" << std::endl;
        juce::MessageManager::getInstance()->runDispatchLoop();
        return 0;
    }

    if (hold)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        if (! measureOpening (*plugin, timeoutMs, &editor))
        {
            std::cerr << "the page reported no timings\n";
            return 1;
        }
        std::cout << "window open, first list painted" << std::endl;
        if (audio != nullptr && thenTempo > 0.0)
            juce::Timer::callAfterDelay ((int) afterMs,
                                         [&audio, thenTempo]
                                         {
                                             audio->setTempo (thenTempo);
                                             std::cout << "tempo " << thenTempo << std::endl;
                                         });
        // Blocks between events as a DAW's own loop does (runDispatchLoopUntil wakes every
        // millisecond, which would count as the window's cost).
        juce::MessageManager::getInstance()->runDispatchLoop();
        return 0;
    }

    // A library already there is described by its pack folders, not by --packs.
    const auto what = libraryReady ? juce::String (library.getNumberOfChildFiles (juce::File::findDirectories))
                                         + " pack folders (the library in HOME)"
                                   : juce::String (packs) + " packs x "
                                         + juce::String (generated.clipsInFolders + generated.looseClips) + " clips";
    std::printf ("%s: opening -> the page's navigation / first list painted / whole library received / "
                 "whole library searchable, longest message-thread stall (of it, creating and showing the editor)\n",
                 what.toRawUTF8());
    // The plug-in starts loading its library when it is made: that must not hold the thread.
    std::printf ("creating the plug-in: %.0f ms on the message thread\n", creationMs);
    for (int i = 1; i <= opens; ++i)
    {
        const auto opening = measureOpening (*plugin, timeoutMs);
        if (! opening)
        {
            std::printf ("opening %d: no first list within %d s\n", i, timeoutMs / 1000);
            return 1;
        }
        std::printf ("opening %d%s: %6.0f ms / %6.0f ms / %6.0f ms / %6.0f ms, stall %6.0f ms (%4.0f ms)%s\n",
                     i,
                     i == 1 ? " (scans)" : "        ",
                     opening->openToPage,
                     opening->openToFirstList,
                     opening->openToLibrary,
                     opening->openToSearchable,
                     opening->longestStall,
                     opening->createEditor,
                     opening->tookReadyProcess ? ", web view process made ahead" : "");
        std::fflush (stdout);
    }

    audio.reset();
    plugin->releaseResources();
    plugin.reset();
    return 0;
}
