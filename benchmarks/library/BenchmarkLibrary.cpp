/*
 * Builds a tree of empty files whose names depend only on the pack and clip numbers, so equal
 * settings give an equal tree. writeTo goes pack by pack, creating each folder before its
 * contents, and passes one counter through the two file helpers. The first failure ends the run
 * with 0, and what was written until then stays on disk.
 */
#include "BenchmarkLibrary.h"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvelo::bench
{

namespace
{
// Plain system calls: juce::File would make generating 200,000 entries slow.
bool makeFolder (const std::string& path, std::size_t& count)
{
    // An existing folder counts as a failure too, so a repeated name would stop the run.
    if (mkdir (path.c_str(), 0755) != 0)
        return false;
    ++count;
    return true;
}

bool makeFile (const std::string& path, std::size_t& count)
{
    const int fd = open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    close (fd);
    ++count;
    return true;
}

constexpr std::array<const char*, 6> kKeys { "Am", "Cm", "Fsm", "Eb", "G", "Dbm" };
constexpr std::array<const char*, 7> kCategories { "Drums", "Kick", "Perc", "Bass", "Synth", "FX", "Vox" };
constexpr std::array<const char*, 5> kDevices { "Operator", "Drum_Rack", "Wavetable", "Simpler", "Instrument_Rack" };
constexpr std::array<int, 3> kRenderTempos { 120, 133, 145 };

// The clip number is part of the name, which keeps names unique within a pack. Pack 2, clip 7
// gives "Perc_Part 7 Layer_Cm_97_Wavetable".
std::string clipName (int pack, int clip)
{
    return std::string (kCategories[(size_t) (pack + clip) % kCategories.size()]) + "_Part " + std::to_string (clip)
           + " Layer_" + kKeys[(size_t) clip % kKeys.size()] + "_" + std::to_string (90 + clip % 60) + "_"
           + kDevices[(size_t) clip % kDevices.size()];
}
} // namespace

std::string BenchmarkLibrary::packId (int i)
{
    auto number = std::to_string (i);
    // Pads to four digits; the min keeps the unsigned subtraction from wrapping for longer
    // numbers. 7 becomes "0007", 12345 stays as it is.
    number.insert (0, 4 - std::min<size_t> (4, number.size()), '0');
    return "Pack " + number + "_" + kKeys[(size_t) i % kKeys.size()] + "_" + std::to_string (100 + i % 50) + "_1_0";
}

std::size_t BenchmarkLibrary::writeTo (const std::string& root) const
{
    std::size_t count = 0;
    // The root itself is not counted.
    if (mkdir (root.c_str(), 0755) != 0)
        return 0;

    bool ok = true;
    for (int p = 0; p < numPacks && ok; ++p)
    {
        const auto id = packId (p);
        const auto pack = root + "/" + id;
        // The && chain stops at the first failure and keeps parents ahead of children. It adds 8
        // entries per pack.
        ok = makeFolder (pack, count) && makeFile (pack + "/_Author_Studio_" + std::to_string (p) + ".txt", count)
             && makeFile (pack + "/_Genre_Deep_House.txt", count) && makeFile (pack + "/_Checked_by_QA_Team.txt", count)
             && makeFolder (pack + "/" + id + "_Cover", count) && makeFile (pack + "/" + id + "_Cover/cover.jpg", count)
             && makeFolder (pack + "/" + id + "_alc", count) && makeFolder (pack + "/" + id + "_Render", count);

        for (int c = 0; c < clipsInFolders + looseClips && ok; ++c)
        {
            const auto clip = clipName (p, c);
            if (c < clipsInFolders)
            {
                const auto folder = pack + "/" + id + "_alc/" + clip + " Project";
                // Clips 0, 3, 6 and so on get the extra folder: 10 of the default 30.
                ok = makeFolder (folder, count) && makeFile (folder + "/" + clip + ".alc", count)
                     && (c % 3 != 0 || makeFolder (folder + "/Samples", count));
            }
            else
            {
                ok = makeFile (pack + "/" + id + "_alc/" + clip + ".alc", count);
            }

            // After a failure the loop still turns, but ok keeps makeFile from being called.
            for (const auto tempo : kRenderTempos)
                ok =
                    ok && makeFile (pack + "/" + id + "_Render/" + clip + "_" + std::to_string (tempo) + ".ogg", count);
        }
    }

    // With numPacks at 0 the result is also 0, the same as a failure.
    return ok ? count : 0;
}

} // namespace tarvelo::bench
