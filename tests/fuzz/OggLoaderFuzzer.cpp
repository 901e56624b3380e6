// libFuzzer target for the loading of renders: every input is written to a
// file and loaded as the player loads a render (decode, resample to the host
// rate, cut the loop, measure the peaks), then played for a few blocks, free-
// running and synced. Renders come from the user's library, so any bytes may
// arrive; a load may fail, but nothing may crash, read out of bounds, take
// unbounded memory (the run has an RSS limit) or hang.
//
// The first byte of an input picks the host rate and the tempo, the rest is
// the file. Built with clang's libFuzzer, AddressSanitizer and UBSan by
// scripts/fuzz-ogg-loader.sh, which seeds it with real Ogg Vorbis renders.
#include "preview/AudioPlayer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <unistd.h>

namespace
{
struct World
{
    std::string file;
};

World* world = nullptr;

struct PlayHead : juce::AudioPlayHead
{
    bool playing = false;
    double ppq = 0.0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setBpm (120.0);
        info.setPpqPosition (ppq);
        return info;
    }
};
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    world = new World();
    const char* tmp = std::getenv ("TMPDIR");
    auto folder = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/vokel-ogg-fuzz-XXXXXX";
    if (mkdtemp (folder.data()) == nullptr)
        std::abort();
    // The diagnostic log goes below this folder, not into the user's music folder.
    setenv ("HOME", folder.c_str(), 1);
    setenv ("XDG_MUSIC_DIR", (folder + "/Music").c_str(), 1);
    world->file = folder + "/render.ogg";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;

    static constexpr double kRates[] = { 44100.0, 48000.0, 96000.0, 22050.0 };
    static constexpr int kTempos[] = { 120, 133, 145, 1, 999 };
    const double hostRate = kRates[data[0] % 4];
    const int bpm = kTempos[(data[0] >> 2) % 5];

    if (auto* f = std::fopen (world->file.c_str(), "wb"))
    {
        std::fwrite (data + 1, 1, size - 1, f);
        std::fclose (f);
    }
    else
        std::abort();

    tarvelo::AudioPlayer player;
    player.prepare (hostRate, 256);
    if (const auto loop = player.loadOgg (world->file, bpm))
    {
        // What the audio thread relies on: the seam read stays inside the buffer.
        if (loop->effectiveLoop < 1 || loop->effectiveLoop + loop->fadeLen > loop->buffer.getNumSamples()
            || loop->numChannels != loop->buffer.getNumChannels())
            std::abort();
        (void) player.extractPeaks();
    }

    player.loadAndPlay ({ { bpm, world->file } }, (double) bpm);
    PlayHead head;
    juce::AudioBuffer<float> block (2, 256);
    for (int i = 0; i < 8; ++i)
    {
        head.playing = i >= 4;
        head.ppq += 256.0 / hostRate * 2.0;
        block.clear();
        player.processBlock (block, &head, 120.0);
    }
    player.stop();
    return 0;
}
