// Closing the plug-in's window, then deleting the plug-in, while work is in flight, as a
// producer does it: the real processor and editor in this process, the real page in the
// real web view (WebKitGTK), a library of N generated packs plus one pack with a long real
// render. With the window's first list on screen, the page asks (through the bridge, as
// its own code would) for a rescan, a preview of the long render and a drag of it as
// audio; once the load and the rescan have started, the window is closed and then the
// plug-in deleted. Printed: how long each held the message thread, and the longest gap
// between two ticks of a 10 ms timer on it from the close to the end.
//
//   close_benchmark [--packs 1000] [--runs 3]     (HOME must be a fresh folder; run under Xvfb)
#include "BenchmarkLibrary.h"
#include "hosting/CommandLine.h"
#include "hosting/IgnoreXErrors.h"
#include "hosting/StallMeter.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <cstring>
#include <iostream>

namespace
{
juce::File tarveloFolder()
{
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("Tarvelo");
}

bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}

juce::String logSince (juce::int64 offset)
{
    juce::FileInputStream in (tarveloFolder().getChildFile ("diagnostics.log"));
    if (! in.openedOk() || ! in.setPosition (offset))
        return {};
    return in.readEntireStreamAsString();
}

// Five minutes of a stereo chord at 48 kHz: a render whose decode takes a while.
juce::File writeLongRender (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    juce::OggVorbisAudioFormat ogg;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        ogg.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 16, {}, 4));
    juce::AudioBuffer<float> block (2, 48000);
    for (int second = 0; second < 300; ++second)
    {
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            const auto t = (second * 48000 + i) / 48000.0;
            const auto x = (float) (0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t)
                                    + 0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 165.0 * t));
            block.setSample (0, i, x);
            block.setSample (1, i, x);
        }
        writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples());
    }
    return file;
}

juce::String js (const juce::String& text) { return juce::JSON::toString (juce::var (text)); }
} // namespace

// The web view's child is this program started again with "--juce-gtkwebkitfork-child".
extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);

int main (int argc, char** argv)
{
    if (argc >= 2 && std::strcmp (argv[1], "--juce-gtkwebkitfork-child") == 0)
        return juce_gtkWebkitMain (argc, argv);
    // An application: JUCE starts the web view's child from this binary, not from a plug-in's library.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };

    const vokel::hosting::CommandLine args (argc, argv);
    const auto packs = args.value ("--packs", "1000").getIntValue();
    const auto runs = args.value ("--runs", "3").getIntValue();

    vokel::hosting::ignoreXErrors();

    const juce::ScopedJuceInitialiser_GUI gui;
    const auto library = tarveloFolder().getChildFile ("Library");
    if (library.exists())
    {
        std::cerr << "give this program a fresh HOME: " << library.getFullPathName() << " exists\n";
        return 2;
    }
    tarvelo::bench::BenchmarkLibrary generated;
    generated.numPacks = packs;
    if (! tarveloFolder().createDirectory() || generated.writeTo (library.getFullPathName().toStdString()) == 0)
    {
        std::cerr << "could not write the library to " << library.getFullPathName() << "\n";
        return 2;
    }
    const auto clip = library.getChildFile ("Long Pack/Long Pack_alc/Long Chord.alc");
    clip.getParentDirectory().createDirectory();
    clip.replaceWithText ("clip");
    const auto render = writeLongRender (library.getChildFile ("Long Pack/Long Pack_Render/Long Chord_120.ogg"));
    const auto element =
        "{ alcPath: " + js (clip.getFullPathName()) + ", renders: { '120': " + js (render.getFullPathName()) + " } }";

    std::printf ("%d packs: closing the window / deleting the plug-in (ms on the message thread), longest stall from "
                 "the close on; with a rescan, a preview load and an audio drag export in flight\n",
                 packs);
    for (int run = 1; run <= runs; ++run)
    {
        auto processor = std::make_unique<TarveloProcessor>();
        processor->prepareToPlay (48000.0, 512);
        const auto offset = tarveloFolder().getChildFile ("diagnostics.log").getSize();

        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
        editor->addToDesktop (0);
        editor->setVisible (true);
        auto& window = dynamic_cast<TarveloEditor&> (*editor);
        if (! pumpUntil ([&] { return logSince (offset).contains ("PAGE_TIMINGS"); }, 120000))
        {
            std::printf ("run %d: the page showed no list within 120 s\n", run);
            return 1;
        }

        // What the page sends for Refresh, a click on a clip and a press on it with "Drag audio" on.
        window.getWebView()->evaluateJavascript (
            "const b = window.__JUCE__.backend;"
            "b.emitEvent('refreshLibrary', {});"
            "b.emitEvent('playElement', { renders: "
            + juce::String (element) + ".renders, alcPath: " + js (clip.getFullPathName())
            + " });"
              "b.emitEvent('__juce__invoke', { name: 'prepareDrag', params: [{ as: 'audio', elements: ["
            + element + "] }], resultId: 900000 });");
        const bool inFlight = pumpUntil (
            [&]
            {
                const auto text = logSince (offset);
                return text.contains ("SCAN_START") && tarvelo::LoopBuffer::getNumAlive() > 0;
            },
            30000);

        vokel::hosting::StallMeter stalls;
        stalls.begin();
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        editor.reset();
        const auto t1 = juce::Time::getMillisecondCounterHiRes();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        const auto t2 = juce::Time::getMillisecondCounterHiRes();
        processor.reset();
        const auto t3 = juce::Time::getMillisecondCounterHiRes();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
        const auto stall = stalls.end();

        std::printf ("run %d: close %6.1f ms, delete %6.1f ms, longest stall %6.1f ms%s\n",
                     run,
                     t1 - t0,
                     t3 - t2,
                     stall,
                     inFlight ? "" : " (the rescan or the load had not started)");
        std::fflush (stdout);
    }
    return 0;
}
