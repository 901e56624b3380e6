// The similar sounds of a clip at the size of a large library: 5,000 packs of 40 clips
// (VOKEL_BENCH_PACKS=N for N packs), 200,000 clips, each with a synthetic feature vector
// (clusters of alike sounds) put in the analysis store as if the clips had been analysed.
// Side by side in one run: the route's answer (api/similar.json, limit 50), the scan of the
// table alone (its rows as floats, and as the halves the table keeps), a plain brute-force scan of the same vectors (one vector per clip, every
// distance, a full sort) and one JSON.parse of the answer in node. The memory the analysis
// takes in the process is printed when it has loaded.
#include "../library/BenchmarkLibrary.h"
#include "analysis/AnalysisStore.h"
#include "analysis/AudioAnalyser.h"
#include "analysis/HalfFloat.h"
#include "analysis/LibraryAnalysis.h"
#include "analysis/LibraryClips.h"
#include "analysis/SimilarIndex.h"
#include "library/LibraryWatcher.h"
#include "library/LocalContentProvider.h"
#include "library/SharedLibrary.h"
#include "web/ResourceProvider.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace
{
using namespace tarvelo;

std::size_t heapBytes() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

long statusKilobytes (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind (field, 0) == 0)
            return std::atol (line.c_str() + std::strlen (field));
    return 0;
}

long residentKilobytes() { return statusKilobytes ("VmRSS:"); }

// The resident high-water mark starts again from the resident size now.
void resetPeakResident() { std::ofstream ("/proc/self/clear_refs") << "5"; }

struct World
{
    juce::File folder;
    std::string root, cache;
    std::vector<std::string> alcPaths;
    std::vector<float> features; // the same vectors, for the plain scan
    std::shared_ptr<LibraryAnalysis> analysis;
    std::unique_ptr<LocalContentProvider> content;
    std::unique_ptr<ResourceProvider> provider;

    World()
    {
        const int packs =
            std::getenv ("VOKEL_BENCH_PACKS") != nullptr ? std::atoi (std::getenv ("VOKEL_BENCH_PACKS")) : 5000;
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("vokel-bench-analysis", "");
        folder.createDirectory();
        root = folder.getChildFile ("Library").getFullPathName().toStdString();
        cache = folder.getChildFile ("cache").getFullPathName().toStdString();
        bench::BenchmarkLibrary generated;
        generated.numPacks = packs;
        const auto started = std::chrono::steady_clock::now();
        generated.writeTo (root);
        std::printf ("library of %d packs written in %.1f s\n",
                     packs,
                     std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count());

        // The store, as if every clip had been analysed: its first render's identity.
        const auto scanned = SharedLibrary::scan (root);
        const int dims = AudioAnalyser::featureSize();
        std::mt19937 random (11);
        std::normal_distribution<float> spread;
        std::vector<float> centres (1000 * (size_t) dims);
        for (auto& c : centres)
            c = spread (random);
        std::vector<StoredAnalysis> records;
        LibraryClips::forEach (scanned->compactJson(),
                               [&] (const std::string& alcPath, std::size_t, const std::string& render, std::size_t)
                               {
                                   struct stat info = {};
                                   ::stat (render.c_str(), &info);
                                   StoredAnalysis r;
                                   r.pathHash = AnalysisStore::hashOfPath (render);
                                   r.size = (std::int64_t) info.st_size;
                                   r.modified =
                                       (std::int64_t) info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000;
                                   r.loudnessLufs = -14.0f;
                                   const auto centre = (size_t) (random() % 1000) * (size_t) dims;
                                   for (int d = 0; d < dims; ++d)
                                       r.features.push_back (centres[centre + (size_t) d] + 0.2f * spread (random));
                                   features.insert (features.end(), r.features.begin(), r.features.end());
                                   alcPaths.push_back (alcPath);
                                   records.push_back (std::move (r));
                               });
        AnalysisStore::write (AnalysisStore::pathFor (cache, root), records);
        records.clear();
        records.shrink_to_fit();
        malloc_trim (0);

        // The library alone first, then the analysis: what the analysis adds.
        auto library = SharedLibrary::acquire (root, cache);
        (void) library->waitForLibrary();
        // The library's watcher sets up its watches after the load: not the analysis's memory.
        while (! library->getWatcher().isSettled() && ! library->getWatcher().isCheckingAtIntervals())
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        malloc_trim (0);
        const auto heapBefore = heapBytes();
        const auto residentBefore = residentKilobytes();
        resetPeakResident();
        analysis = LibraryAnalysis::acquire (root, cache);
        while (analysis->getProgress().total != (std::int64_t) alcPaths.size()
               || analysis->getProgress().analysed != analysis->getProgress().total)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        const auto peak = statusKilobytes ("VmHWM:");
        malloc_trim (0);
        std::printf ("analysis of %zu clips (%d features each) in memory: its table %.1f MB; the process's heap "
                     "%.1f MB more, resident %.1f MB more; resident at most %.1f MB above the library alone while "
                     "the store was read\n",
                     alcPaths.size(),
                     dims,
                     (double) analysis->getTableBytes() / 1.0e6,
                     (double) (heapBytes() - heapBefore) / 1.0e6,
                     (double) (residentKilobytes() - residentBefore) / 1.0e3,
                     (double) (peak - residentBefore) / 1.0e3);

        content = std::make_unique<LocalContentProvider> (root, cache);
        content->startLoading();
        ResourceProvider::Callbacks callbacks { [] { return std::vector<float>(); },
                                                [] { return juce::var(); },
                                                [] { return 120; },
                                                [] { return juce::var(); },
                                                [this]() -> ContentProvider& { return *content; },
                                                [this] { return analysis.get(); } };
        provider = std::make_unique<ResourceProvider> (std::move (callbacks));
    }

    ~World() { folder.deleteRecursively(); }

    juce::String routeFor (std::size_t clip) const
    {
        return "/api/similar.json?alcPath="
               + juce::URL::addEscapeChars (juce::String::fromUTF8 (alcPaths[clip].c_str()), true) + "&limit=50";
    }
};

World& world()
{
    static World instance;
    return instance;
}

void BM_SimilarRoute (benchmark::State& state)
{
    auto& w = world();
    std::size_t clip = 0, bytes = 0;
    for (auto _ : state)
    {
        clip = (clip + 7919) % w.alcPaths.size();
        const auto answer = w.provider->getResource (w.routeFor (clip));
        bytes = answer ? answer->data.size() : 0;
        benchmark::DoNotOptimize (bytes);
    }
    state.counters["clips"] = (double) w.alcPaths.size();
    state.counters["answer_bytes"] = (double) bytes;
}
BENCHMARK (BM_SimilarRoute)->Unit (benchmark::kMillisecond)->MinTime (2.0);

void BM_SimilarIndexScan (benchmark::State& state)
{
    auto& w = world();
    const std::vector<std::uint8_t> usable (w.alcPaths.size(), 1);
    std::size_t clip = 0;
    for (auto _ : state)
    {
        clip = (clip + 7919) % w.alcPaths.size();
        benchmark::DoNotOptimize (SimilarIndex::nearest (
            w.features.data(), usable.data(), w.alcPaths.size(), AudioAnalyser::featureSize(), clip, 50));
    }
}
BENCHMARK (BM_SimilarIndexScan)->Unit (benchmark::kMillisecond)->MinTime (2.0);

// The same rows as halves, as the library's analysis keeps them.
void BM_SimilarIndexScanOfHalves (benchmark::State& state)
{
    auto& w = world();
    const std::vector<std::uint8_t> usable (w.alcPaths.size(), 1);
    std::vector<std::uint16_t> halves (w.features.size());
    std::transform (w.features.begin(), w.features.end(), halves.begin(), HalfFloat::toHalf);
    std::size_t clip = 0;
    for (auto _ : state)
    {
        clip = (clip + 7919) % w.alcPaths.size();
        benchmark::DoNotOptimize (SimilarIndex::nearest (
            halves.data(), usable.data(), w.alcPaths.size(), AudioAnalyser::featureSize(), clip, 50));
    }
}
BENCHMARK (BM_SimilarIndexScanOfHalves)->Unit (benchmark::kMillisecond)->MinTime (2.0);

// The plain way: a vector per clip, every distance kept, the whole list sorted.
void BM_PlainBruteForceScan (benchmark::State& state)
{
    auto& w = world();
    const auto dims = (std::size_t) AudioAnalyser::featureSize();
    std::vector<std::vector<float>> rows;
    for (std::size_t i = 0; i < w.alcPaths.size(); ++i)
        rows.emplace_back (w.features.begin() + (long) (i * dims), w.features.begin() + (long) ((i + 1) * dims));
    std::size_t clip = 0;
    for (auto _ : state)
    {
        clip = (clip + 7919) % rows.size();
        std::vector<std::pair<float, std::size_t>> all;
        for (std::size_t r = 0; r < rows.size(); ++r)
            if (r != clip)
                all.emplace_back (AudioAnalyser::distance (rows[clip].data(), rows[r].data()), r);
        std::sort (all.begin(), all.end());
        all.resize (50);
        benchmark::DoNotOptimize (all);
    }
}
BENCHMARK (BM_PlainBruteForceScan)->Unit (benchmark::kMillisecond)->MinTime (2.0);

// One JSON.parse of an answer, in node, beside the rest.
void BM_JsonParseOfTheAnswerInNode (benchmark::State& state)
{
    auto& w = world();
    const auto answer = w.provider->getResource (w.routeFor (12345 % w.alcPaths.size()));
    const auto file = w.folder.getChildFile ("answer.json");
    file.replaceWithData (answer->data.data(), answer->data.size());
    for (auto _ : state)
    {
        const auto command = "node '" VOKEL_PARSE_ANSWER_SCRIPT "' '" + file.getFullPathName().toStdString() + "' 5000";
        benchmark::DoNotOptimize (std::system (command.c_str()));
    }
}
BENCHMARK (BM_JsonParseOfTheAnswerInNode)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace
