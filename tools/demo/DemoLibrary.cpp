/*
 * Writes a fixed table of demo packs to disk as folders of metadata files, covers, placeholder
 * clips and synthesised loops. DemoLibrary::create walks the table; for every clip and tempo,
 * writeRender fills a stereo buffer from voiceSample, frame by frame, and encodes it as Ogg
 * Vorbis. The noise generator has a fixed seed, so a repeated run at the same sample rate
 * synthesises the same loops. A failed step is remembered in the result while the remaining packs
 * are still attempted.
 */
#include "demo/DemoLibrary.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <functional>

namespace tarvelo
{
namespace
{
constexpr double kTwoPi = juce::MathConstants<double>::twoPi;

struct Clip
{
    const char* name;   // the clip's name, in the clip grammar
    const char* voice;  // which synthesiser plays it
    // 0 for the kick, drums, shaker and riser voices, which return before it is read.
    double rootHz;
    bool projectFolder; // lies in a folder of its own with "Samples"
};

struct Pack
{
    const char* id;
    const char* author;
    const char* genre;
    // Empty means no "_Checked_" file; it must not be null, since create reads its first
    // character.
    const char* checkedBy;
    juce::uint32 colour;
    std::vector<Clip> clips;
};

const std::vector<Pack>& packs()
{
    static const std::vector<Pack> all {
        { "Night Drive_Am_124_1_2", "Vokel_Studio", "Deep_House", "by_QA_Team", 0xff3a4fd8,
          { { "Bass_Reese Growl_Am_124_Operator", "bass", 55.0, true },
            { "Drums_Top Loop_124_Drum_Rack", "drums", 0.0, false },
            { "Synth_Arp_Am_124_Wavetable", "arp", 220.0, false } } },
        { "Dust_95_2_0", "North_Room", "Lo-Fi", "by_Mira", 0xffc7773a,
          { { "Kick_Punchy_95_Simpler", "kick", 0.0, false },
            { "Perc_Shaker Groove_95_Impulse", "shaker", 0.0, false },
            { "Vox_Chop_Dm_95_Sampler", "vox", 293.66, false } } },
        { "Harbour Lights_Extra_Fsm_140_1_0", "Harbour_Audio", "Melodic_Techno", "", 0xff2aa58a,
          { { "Live_Instrument_Pad Wide_Fsm_140_Analog", "pad", 185.0, false },
            { "FX_Riser_Instrument_Rack", "riser", 0.0, false },
            { "Synth_Lead_Drum_Synth", "lead", 370.0, false } } },
    };
    return all;
}

// One sample of a voice at time t (seconds) within a loop of beats of length beat (seconds).
float voiceSample (const Clip& clip, double t, double beat, juce::Random& noise)
{
    const double inBeat = std::fmod (t, beat);
    const double eighth = std::fmod (t, beat / 2.0);
    const int beatIndex = (int) (t / beat);
    const std::string voice = clip.voice;

    if (voice == "kick" || voice == "drums")
    {
        const double env = std::exp (-inBeat * 18.0);
        const double pitch = 50.0 + 120.0 * std::exp (-inBeat * 40.0);
        double v = 0.9 * env * std::sin (kTwoPi * pitch * inBeat);
        if (voice == "drums")
            v = 0.6 * v + 0.25 * std::exp (-eighth * 60.0) * (noise.nextFloat() * 2.0 - 1.0);
        return (float) v;
    }
    if (voice == "shaker")
        return (float) (0.35 * std::exp (-std::fmod (t, beat / 4.0) * 45.0) * (noise.nextFloat() * 2.0 - 1.0));
    if (voice == "riser")
    {
        // Reaches 1 at the end of the loop because writeRender also renders 32 beats; the two
        // numbers have to change together. The sine's phase is frequency times t, so the heard
        // pitch climbs from 200 Hz to about 3800 Hz, not 2000.
        const double progress = t / (32.0 * beat);
        return (float) (0.4 * progress * ((noise.nextFloat() * 2.0 - 1.0) * 0.5 + 0.5 * std::sin (kTwoPi * (200.0 + 1800.0 * progress) * t)));
    }

    // Pitched voices: a short minor figure over the loop.
    static const double steps[] = { 0, 3, 7, 10, 12, 10, 7, 3 };
    // eighth < inBeat holds only in the second half of a beat. The arp advances every half beat:
    // the second half of beat 3 gives index 3 * 2 + 1 = 7, so 3 semitones. The other voices
    // already play the next beat's step in the second half.
    const double semitones = steps[(beatIndex * (voice == "arp" ? 2 : 1) + (eighth < inBeat ? 1 : 0)) % 8];
    const double hz = clip.rootHz * std::pow (2.0, semitones / 12.0);
    // The pad holds its level and the arp restarts every half beat. The others restart on the beat
    // only, so their mid-beat step changes pitch without a new attack.
    const double env = voice == "pad" ? 0.6 : std::exp (-(voice == "arp" ? eighth : inBeat) * 6.0);
    double v = 0.0;
    if (voice == "bass" || voice == "lead")
        for (int h = 1; h <= 6; ++h) // a band-limited saw
            v += std::sin (kTwoPi * hz * h * t) / h;
    else if (voice == "vox")
        v = std::sin (kTwoPi * hz * t) * (0.6 + 0.4 * std::sin (kTwoPi * 5.0 * t)) + 0.3 * std::sin (kTwoPi * hz * 3.0 * t);
    else
        v = std::sin (kTwoPi * hz * t) + 0.5 * std::sin (kTwoPi * hz * 1.5 * t);
    // The six saw partials sum to at most 2.45, so the factor 0.3 keeps the peak below 0.74.
    return (float) (0.3 * env * v);
}

bool writeRender (const juce::File& file, const Clip& clip, int bpm, double sampleRate)
{
    const double beat = 60.0 / bpm;
    // 120 BPM at 44100 Hz gives 16 s, or 705600 frames; 133 BPM gives 636631.6, rounded up to
    // 636632.
    const int frames = (int) std::ceil (32.0 * beat * sampleRate);
    juce::AudioBuffer<float> audio (2, frames);
    juce::Random noise (42);
    for (int i = 0; i < frames; ++i)
    {
        const auto s = voiceSample (clip, i / sampleRate, beat, noise);
        audio.setSample (0, i, s);
        audio.setSample (1, i, s * 0.9f);
    }

    // An output stream opened on an existing file appends to it, so the old render has to go
    // first.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    juce::OggVorbisAudioFormat format;
    std::unique_ptr<juce::OutputStream> out (std::move (stream));
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (out.get(), sampleRate, 2, 16, {}, 4));
    if (writer == nullptr)
        return false;
    out.release(); // the writer owns the stream now
    return writer->writeFromAudioSampleBuffer (audio, 0, frames);
}

bool writeCover (const juce::File& file, const Pack& pack)
{
    juce::Image image (juce::Image::RGB, 256, 256, true);
    {
        // The inner scope ends the drawing context before the image is encoded.
        juce::Graphics g (image);
        const juce::Colour base (pack.colour);
        g.setGradientFill (juce::ColourGradient (base, 0, 0, base.darker (0.8f), 256, 256, false));
        g.fillAll();
        g.setColour (juce::Colours::white.withAlpha (0.85f));
        g.drawEllipse (48.0f, 48.0f, 160.0f, 160.0f, 6.0f);
    }
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace

bool DemoLibrary::create (const juce::File& root, double sampleRate)
{
    bool ok = root.createDirectory().wasOk();

    for (const auto& pack : packs())
    {
        const juce::String id (pack.id);
        const auto folder = root.getChildFile (id);
        // The call stands to the left of && ok so that it runs even after an earlier failure; the
        // other way round, one failure would skip all later steps.
        ok = folder.createDirectory().wasOk() && ok;

        // The file name carries the value, as in "_Genre_Deep_House.txt"; the file itself is
        // empty.
        ok = folder.getChildFile ("_Author_" + juce::String (pack.author) + ".txt").replaceWithText ({}) && ok;
        ok = folder.getChildFile ("_Genre_" + juce::String (pack.genre) + ".txt").replaceWithText ({}) && ok;
        if (*pack.checkedBy != 0)
            ok = folder.getChildFile ("_Checked_" + juce::String (pack.checkedBy) + ".txt").replaceWithText ({}) && ok;

        const auto coverFolder = folder.getChildFile (id + "_Cover");
        ok = coverFolder.createDirectory().wasOk() && writeCover (coverFolder.getChildFile ("cover.png"), pack) && ok;

        const auto clipFolder = folder.getChildFile (id + "_alc");
        const auto renderFolder = folder.getChildFile (id + "_Render");
        ok = clipFolder.createDirectory().wasOk() && renderFolder.createDirectory().wasOk() && ok;

        for (const auto& clip : pack.clips)
        {
            const juce::String name (clip.name);
            auto clipFile = clipFolder.getChildFile (name + ".alc");
            if (clip.projectFolder)
            {
                const auto project = clipFolder.getChildFile (name);
                // Creates the project folder along with "Samples", so the clip file written below
                // has a folder to go into.
                ok = project.getChildFile ("Samples").createDirectory().wasOk() && ok;
                clipFile = project.getChildFile (name + ".alc");
            }
            // A stand-in for the clip file: what a host receives when the clip is dragged.
            ok = clipFile.replaceWithText ("Demo clip " + name + "\n") && ok;

            // Renders lie side by side whether or not the clip has a project folder. In
            // "Kick_Punchy_95_Simpler_120.ogg" the added 120 sets the tempo of the loop; the 95
            // has no effect on the sound.
            for (const int bpm : kTempos)
                ok = writeRender (renderFolder.getChildFile (name + "_" + juce::String (bpm) + ".ogg"), clip, bpm, sampleRate) && ok;
        }
    }
    return ok;
}

} // namespace tarvelo
