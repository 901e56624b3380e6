// The first library request (scan + JSON) on a generated library of 1,000
// packs of 40 clips (VOKEL_BENCH_PACKS=N in the environment for N packs, or
// VOKEL_BENCH_LIBRARY=PATH for a library already written),
// beside the bare listing of the same tree by "find ROOT -mindepth 1
// -maxdepth 4" measured in the same run, and a breakdown of where the time goes.
#include "BenchmarkLibrary.h"
#include "library/LibraryChangeCheck.h"
#include "library/LibraryIndexFile.h"
#include "library/LibraryPatch.h"
#include "library/LibraryScanner.h"
#include "library/LibraryWatcher.h"
#include "library/LocalContentProvider.h"
#include "library/SharedLibrary.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start) { return std::chrono::duration<double> (Clock::now() - start).count(); }

// The generated library, written once per run and removed at exit.
struct GeneratedLibrary
{
    GeneratedLibrary()
    {
        // VOKEL_BENCH_LIBRARY: a library written before (by quit_benchmark, say), used as it
        // is and kept; a library of 5,000 packs takes minutes to write.
        if (const char* existing = std::getenv ("VOKEL_BENCH_LIBRARY");
            existing != nullptr && juce::File::isAbsolutePath (existing) && juce::File (existing).isDirectory())
        {
            folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("vokel-bench-cache", "");
            folder.createDirectory();
            root = existing;
            entries = countEntries (root);
            return;
        }
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("vokel-bench-library", "");
        folder.createDirectory();
        root = folder.getChildFile ("Library").getFullPathName().toStdString();
        tarvelo::bench::BenchmarkLibrary generated;
        if (const char* packs = std::getenv ("VOKEL_BENCH_PACKS"))
            generated.numPacks = std::max (1, std::atoi (packs));
        entries = generated.writeTo (root);
        if (entries == 0)
            std::fprintf (stderr, "could not write the benchmark library under %s\n", root.c_str());
    }

    ~GeneratedLibrary() { folder.deleteRecursively(); }

    static std::size_t countEntries (const std::string& path)
    {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry :
             juce::RangedDirectoryIterator (juce::File (path), true, "*", juce::File::findFilesAndDirectories))
            ++count;
        return count;
    }

    juce::File folder;
    std::string root;
    std::size_t entries = 0;
};

const GeneratedLibrary& library()
{
    static GeneratedLibrary generated;
    return generated;
}

double cpuSeconds (const rusage& usage)
{
    return (double) usage.ru_utime.tv_sec + 1.0e-6 * (double) usage.ru_utime.tv_usec + (double) usage.ru_stime.tv_sec
           + 1.0e-6 * (double) usage.ru_stime.tv_usec;
}

double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return cpuSeconds (usage);
}

struct FindRun
{
    std::size_t bytes = 0; // 0 on failure
    double cpuSeconds = 0; // user + system time of the find process
};

// Runs find over the tree as a child process and reads its whole listing from a pipe;
// by default every entry down to the renders and clip files.
FindRun runFind (const std::string& root, std::vector<const char*> options = { "-mindepth", "1", "-maxdepth", "4" })
{
    FindRun run;
    int fds[2];
    if (pipe (fds) != 0)
        return run;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose (&actions, fds[0]);
    posix_spawn_file_actions_addclose (&actions, fds[1]);

    std::vector<const char*> argv { "find", root.c_str() };
    argv.insert (argv.end(), options.begin(), options.end());
    argv.push_back (nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp (&pid, "find", &actions, nullptr, const_cast<char**> (argv.data()), environ);
    posix_spawn_file_actions_destroy (&actions);
    close (fds[1]);

    if (spawned == 0)
    {
        char buffer[65536];
        for (ssize_t n; (n = read (fds[0], buffer, sizeof (buffer))) > 0;)
            run.bytes += (std::size_t) n;
        int status = 0;
        rusage usage {};
        wait4 (pid, &status, 0, &usage);
        run.cpuSeconds = cpuSeconds (usage);
        if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
            run.bytes = 0;
    }
    close (fds[0]);
    return run;
}

double peakResidentMegabytes()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_maxrss / 1024.0; // kilobytes on Linux
}

double currentResidentMegabytes()
{
    long pages = 0, resident = 0;
    if (auto* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (statm);
    }
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

//==============================================================================
// The headline figure: each iteration times find and a fresh provider's first
// getLibraryJson back to back, on the same warm tree.
void BM_firstGetLibraryJsonAgainstFind (benchmark::State& state)
{
    const auto& lib = library();
    if (lib.entries == 0)
    {
        state.SkipWithError ("no benchmark library");
        return;
    }

    const auto rssBefore = currentResidentMegabytes();
    if (runFind (lib.root).bytes == 0) // also warms the caches for both
    {
        state.SkipWithError ("find failed");
        return;
    }

    double findSeconds = 0, scanSeconds = 0, findCpu = 0, scanCpu = 0;
    std::size_t listingBytes = 0, jsonBytes = 0;

    for (auto _ : state)
    {
        auto start = Clock::now();
        const auto find = runFind (lib.root);
        findSeconds += secondsSince (start);
        findCpu += find.cpuSeconds;
        listingBytes = find.bytes;

        const auto cpuBefore = processCpuSeconds();
        start = Clock::now();
        tarvelo::LocalContentProvider provider (lib.root);
        const auto json = provider.getLibraryJson();
        const auto scan = secondsSince (start);
        scanCpu += processCpuSeconds() - cpuBefore;
        scanSeconds += scan;
        jsonBytes = json.size();
        state.SetIterationTime (scan);
    }

    const auto n = (double) state.iterations();
    state.counters["entries"] = (double) lib.entries;
    state.counters["find_ms"] = 1000.0 * findSeconds / n;
    state.counters["scan_json_ms"] = 1000.0 * scanSeconds / n;
    state.counters["ratio"] = scanSeconds / findSeconds;
    state.counters["find_cpu_ms"] = 1000.0 * findCpu / n;
    state.counters["scan_json_cpu_ms"] = 1000.0 * scanCpu / n;
    state.counters["cpu_ratio"] = scanCpu / findCpu;
    state.counters["json_MB"] = (double) jsonBytes / (1024.0 * 1024.0);
    state.counters["find_out_MB"] = (double) listingBytes / (1024.0 * 1024.0);
    state.counters["rss_before_MB"] = rssBefore;
    state.counters["peak_rss_MB"] = peakResidentMegabytes();
}
BENCHMARK (BM_firstGetLibraryJsonAgainstFind)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);

// A new session over an unchanged library: the library loaded from its index file (the
// change check, the read and the checksums; packs_ms: until the packs' summary is ready), until
// the page's whole library (the gzipped compact form) is ready to be handed out, beside reading
// the same file's bytes whole with read(2) into memory, in the same run.
void BM_indexLoadAgainstReadingItsBytes (benchmark::State& state)
{
    const auto& lib = library();
    const auto cache = lib.folder.getChildFile ("cache").getFullPathName().toStdString();
    const auto indexPath = tarvelo::LibraryIndexFile::pathFor (cache, lib.root);
    {
        tarvelo::LocalContentProvider first (lib.root, cache);
        first.startLoading();
        (void) first.getLibraryJson();
        const auto deadline = Clock::now() + std::chrono::seconds (120);
        while (! juce::File (indexPath).existsAsFile() && Clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    if (! juce::File (indexPath).existsAsFile())
    {
        state.SkipWithError ("no index was written");
        return;
    }

    double readSeconds = 0, loadSeconds = 0, packsSeconds = 0;
    std::size_t compactBytes = 0;
    for (auto _ : state)
    {
        auto start = Clock::now();
        {
            std::string bytes;
            bytes.resize ((size_t) juce::File (indexPath).getSize());
            const int fd = ::open (indexPath.c_str(), O_RDONLY);
            std::size_t done = 0;
            while (fd >= 0 && done < bytes.size())
            {
                const auto got = ::read (fd, bytes.data() + done, bytes.size() - done);
                if (got <= 0)
                    break;
                done += (std::size_t) got;
            }
            if (fd >= 0)
                ::close (fd);
            benchmark::DoNotOptimize (bytes.data());
        }
        readSeconds += secondsSince (start);

        start = Clock::now();
        tarvelo::LocalContentProvider provider (lib.root, cache);
        provider.startLoading();
        while (! provider.arePacksReady())
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        packsSeconds += secondsSince (start);
        while (! provider.isCompactLibraryReady())
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        const auto load = secondsSince (start);
        compactBytes = provider.takeCompactLibraryBytes().size();
        loadSeconds += load;
        state.SetIterationTime (load);
    }

    const auto n = (double) state.iterations();
    state.counters["read_ms"] = 1000.0 * readSeconds / n;
    state.counters["index_load_ms"] = 1000.0 * loadSeconds / n;
    state.counters["packs_ms"] = 1000.0 * packsSeconds / n; // the change check and the packs read
    state.counters["ratio"] = loadSeconds / readSeconds;
    state.counters["index_MB"] = (double) juce::File (indexPath).getSize() / (1024.0 * 1024.0);
    state.counters["compact_gz_MB"] = (double) compactBytes / (1024.0 * 1024.0);
}
BENCHMARK (BM_indexLoadAgainstReadingItsBytes)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);

// Breakdown: the scan alone (listings, names, records, log lines).
void BM_scanOnly (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto scanned = tarvelo::LibraryScanner().scan (library().root);
        benchmark::DoNotOptimize (scanned.packs.data());
    }
}
BENCHMARK (BM_scanOnly)->Unit (benchmark::kMillisecond)->Iterations (5);

// Breakdown: the JSON text of an already scanned library.
void BM_toJsonOnly (benchmark::State& state)
{
    const auto scanned = tarvelo::LibraryScanner().scan (library().root);
    std::size_t size = 0;
    for (auto _ : state)
    {
        const auto json = tarvelo::LibraryScanner::toJson (scanned);
        size = json.size();
        benchmark::DoNotOptimize (json.data());
    }
    state.counters["json_MB"] = (double) size / (1024.0 * 1024.0);
}
BENCHMARK (BM_toJsonOnly)->Unit (benchmark::kMillisecond)->Iterations (5);

// Breakdown: every listing the scan makes, through juce::File::findChildFiles, with no
// name parsing and no records.
void BM_juceListingsOfTheScan (benchmark::State& state)
{
    const auto list = [] (const juce::File& folder, int what, const char* pattern)
    { return folder.findChildFiles (what, false, pattern, juce::File::FollowSymlinks::yes); };

    for (auto _ : state)
    {
        std::size_t count = 0;
        for (auto& pack : list (juce::File (library().root), juce::File::findDirectories, "*"))
        {
            const auto id = pack.getFileName();
            count += (std::size_t) list (pack, juce::File::findFiles, "*.txt").size();
            count += (std::size_t) list (pack.getChildFile (id + "_Cover"), juce::File::findFiles, "*").size();
            const auto alc = pack.getChildFile (id + "_alc");
            for (auto& clipFolder : list (alc, juce::File::findDirectories, "*"))
                count += 1 + (std::size_t) list (clipFolder, juce::File::findFiles, "*.alc").size();
            count += (std::size_t) list (alc, juce::File::findFiles, "*.alc").size();
            count += (std::size_t) list (pack.getChildFile (id + "_Render"), juce::File::findFiles, "*.ogg").size();
        }
        benchmark::DoNotOptimize (count);
    }
}
BENCHMARK (BM_juceListingsOfTheScan)->Unit (benchmark::kMillisecond)->Iterations (5);

// Reference for the listings: the same folders read with opendir/readdir, no stat.
void BM_readdirOfTheSameFolders (benchmark::State& state)
{
    const auto names = [] (const std::string& folder)
    {
        std::vector<std::string> result;
        if (auto* dir = opendir (folder.c_str()))
        {
            while (auto* entry = readdir (dir))
                if (entry->d_name[0] != '.')
                    result.emplace_back (entry->d_name);
            closedir (dir);
        }
        return result;
    };

    for (auto _ : state)
    {
        std::size_t count = 0;
        for (auto& id : names (library().root))
        {
            const auto pack = library().root + "/" + id;
            count += names (pack).size() + names (pack + "/" + id + "_Cover").size();
            for (auto& entry : names (pack + "/" + id + "_alc"))
                count += 1 + names (pack + "/" + id + "_alc/" + entry).size();
            count += names (pack + "/" + id + "_Render").size();
        }
        benchmark::DoNotOptimize (count);
    }
}
BENCHMARK (BM_readdirOfTheSameFolders)->Unit (benchmark::kMillisecond)->Iterations (5);

//==============================================================================
// The change check (made when a library is read from its index and when a window opens),
// on the unchanged library, beside find listing the folders it covers
// ("find ROOT -mindepth 1 -maxdepth 3 -type d": the packs, their cover, clip and render
// folders and the clips' own folders), and beside one stat of every pack folder (names
// listed beforehand, outside the timing), in the same run.
void BM_changeCheckAgainstFind (benchmark::State& state)
{
    const auto& root = library().root;
    std::vector<std::string> packs;
    if (auto* dir = opendir (root.c_str()))
    {
        while (auto* entry = readdir (dir))
            if (entry->d_name[0] != '.')
                packs.push_back (root + "/" + entry->d_name);
        closedir (dir);
    }

    tarvelo::LocalContentProvider provider (root);
    (void) provider.getLibraryJson();
    const std::vector<const char*> folders { "-mindepth", "1", "-maxdepth", "3", "-type", "d" };
    (void) runFind (root, folders); // warm, as the check's first run was by the scan

    double checkSeconds = 0, statSeconds = 0, findSeconds = 0;
    std::size_t findBytes = 0;
    bool changed = false;
    for (auto _ : state)
    {
        auto start = Clock::now();
        findBytes = runFind (root, folders).bytes;
        findSeconds += secondsSince (start);

        start = Clock::now();
        struct stat info
        {
        };
        int found = 0;
        for (const auto& pack : packs)
            found += ::stat (pack.c_str(), &info) == 0 ? 1 : 0;
        statSeconds += secondsSince (start);
        benchmark::DoNotOptimize (found);

        start = Clock::now();
        changed = provider.hasChangedSinceScan() || changed;
        const auto check = secondsSince (start);
        checkSeconds += check;
        state.SetIterationTime (check);
    }

    const auto n = (double) state.iterations();
    const auto fingerprint = tarvelo::LibraryChangeCheck::fingerprint (root);
    state.counters["packs"] = (double) packs.size();
    state.counters["folders"] = std::atof (fingerprint.c_str() + fingerprint.find ('=') + 1);
    state.counters["threads"] = tarvelo::LibraryChangeCheck::threadsFor (packs.size());
    state.counters["check_ms"] = 1000.0 * checkSeconds / n;
    state.counters["find_ms"] = 1000.0 * findSeconds / n;
    state.counters["find_out_MB"] = (double) findBytes / (1024.0 * 1024.0);
    state.counters["ratio_to_find"] = checkSeconds / findSeconds;
    state.counters["stat_every_pack_ms"] = 1000.0 * statSeconds / n;
    state.counters["changed"] = changed ? 1 : 0; // must stay 0: the tree is unchanged
}
BENCHMARK (BM_changeCheckAgainstFind)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (20);

// A rescan as the editor runs it: started, polled every 10 ms as the editor's timer does,
// installed. Measured: the longest single call the message thread makes, beside the
// stall of the first scan, which runs on the message thread, in the same run.
void BM_rescanLongestMessageThreadStall (benchmark::State& state)
{
    double longest = 0, firstScan = 0, total = 0;
    int polls = 0;
    for (auto _ : state)
    {
        tarvelo::LocalContentProvider provider (library().root);
        auto start = Clock::now();
        (void) provider.getLibraryJson();
        firstScan = std::max (firstScan, secondsSince (start));

        const auto rescanStart = Clock::now();
        start = Clock::now();
        provider.startRescan();
        longest = std::max (longest, secondsSince (start));
        for (bool installed = false; ! installed;)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            start = Clock::now();
            installed = provider.takeFinishedRescan();
            longest = std::max (longest, secondsSince (start));
            ++polls;
        }
        total += secondsSince (rescanStart);
        state.SetIterationTime (longest);
    }

    const auto n = (double) state.iterations();
    state.counters["longest_stall_ms"] = 1000.0 * longest;
    state.counters["first_scan_stall_ms"] = 1000.0 * firstScan;
    state.counters["rescan_ms"] = 1000.0 * total / n;
    state.counters["polls"] = polls / n;
}
BENCHMARK (BM_rescanLongestMessageThreadStall)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);

//==============================================================================
// One pack changed while the library is open (a clip folder added to it, then taken away
// again): the watcher reads that pack again and the window's provider installs the result,
// as the editor's timer does every 10 ms, and hands the page its compact library as its fetch
// after "libraryChanged" would. Measured: until the page has its bytes (seen_ms), the pack's
// own reading (its fingerprint share and its folders: scan_one_pack_ms), the library made
// again around it from the library before the change (patch_ms), the longest single call on the message thread, and the pack
// folders read in all; beside a full scan of the same tree and find over the same pack, in
// the same run.
void BM_onePackChangedWhileOpen (benchmark::State& state)
{
    const auto& root = library().root;
    tarvelo::LocalContentProvider provider (root);
    provider.ensureScanned();
    (void) provider.takeCompactLibraryBytes(); // what the page reads
    auto shared = tarvelo::SharedLibrary::acquire (root, {});
    while (! shared->getWatcher().isWatching())
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    const auto pack = tarvelo::bench::BenchmarkLibrary::packId (7);
    const auto clip = root + "/" + pack + "/" + pack + "_alc/Added_Clip_Am_120";
    double seen = 0, longestTake = 0, longestReady = 0, longestBytes = 0, scanOne = 0, patch = 0, fullScan = 0,
           findOne = 0;
    std::int64_t packsRead = 0;
    int changes = 0;
    for (auto _ : state)
    {
        const auto readBefore = tarvelo::LibraryScanner::getPackFoldersRead();
        const auto before = shared->getLibraryIfReady();
        const bool adding = changes++ % 2 == 0;
        const auto start = Clock::now();
        if (adding)
        {
            ::mkdir (clip.c_str(), 0755);
            if (auto* file = std::fopen ((clip + "/Added_Clip_Am_120.alc").c_str(), "w"))
                std::fclose (file);
        }
        else
        {
            ::unlink ((clip + "/Added_Clip_Am_120.alc").c_str());
            ::rmdir (clip.c_str());
        }
        for (bool fetched = false; ! fetched;)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            auto call = Clock::now();
            const bool taken = provider.takeFinishedRescan();
            longestTake = std::max (longestTake, secondsSince (call));
            if (taken)
            {
                for (;;)
                {
                    call = Clock::now();
                    const bool ready = provider.isCompactLibraryReady();
                    longestReady = std::max (longestReady, secondsSince (call));
                    if (ready)
                        break;
                    std::this_thread::sleep_for (std::chrono::milliseconds (10));
                }
                call = Clock::now();
                auto bytes = provider.takeCompactLibraryBytes();
                longestBytes = std::max (longestBytes, secondsSince (call));
                benchmark::DoNotOptimize (bytes.data());
                fetched = true;
            }
        }
        const auto iteration = secondsSince (start);
        seen += iteration;
        packsRead += tarvelo::LibraryScanner::getPackFoldersRead() - readBefore;
        state.SetIterationTime (iteration);

        // The parts, timed alone on the settled tree.
        auto part = Clock::now();
        benchmark::DoNotOptimize (tarvelo::LibraryChangeCheck::packPrint (root, pack));
        benchmark::DoNotOptimize (tarvelo::LibraryScanner().scanPackFolder (root, pack));
        scanOne += secondsSince (part);
        part = Clock::now();
        benchmark::DoNotOptimize (tarvelo::LibraryPatch::apply (before, root, { pack }));
        patch += secondsSince (part);
        part = Clock::now();
        benchmark::DoNotOptimize (tarvelo::LibraryScanner().scan (root));
        fullScan += secondsSince (part);
        part = Clock::now();
        (void) runFind (root + "/" + pack, { "-mindepth", "1" });
        findOne += secondsSince (part);
    }

    const auto n = (double) state.iterations();
    state.counters["packs"] = (double) shared->getLibraryIfReady()->packCount;
    state.counters["seen_ms"] = 1000.0 * seen / n;
    state.counters["longest_install_ms"] = 1000.0 * longestTake;
    state.counters["longest_ready_ms"] = 1000.0 * longestReady;
    state.counters["longest_bytes_ms"] = 1000.0 * longestBytes;
    state.counters["pack_folders_read"] = (double) packsRead / n;
    state.counters["scan_one_pack_ms"] = 1000.0 * scanOne / n;
    state.counters["patch_ms"] = 1000.0 * patch / n;
    state.counters["full_scan_ms"] = 1000.0 * fullScan / n;
    state.counters["find_one_pack_ms"] = 1000.0 * findOne / n;
}
BENCHMARK (BM_onePackChangedWhileOpen)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (6);
//==============================================================================
// A first session: no index, the library scanned. Timed from the shared library's creation
// (which starts the load) until the packs' summary is ready (packs_ms: what the page draws its
// first list from) and until the whole library with its compact form is (library_ms), beside
// "find ROOT -mindepth 1 -maxdepth 4" over the same tree in the same run. With
// VOKEL_BENCH_DROP_CACHES=1 (root only) the page cache is dropped before each of the two, so
// both read the folders from the disk (cold_cache counter 1).
bool dropPageCache()
{
    if (std::getenv ("VOKEL_BENCH_DROP_CACHES") == nullptr)
        return false;
    ::sync();
    auto* control = std::fopen ("/proc/sys/vm/drop_caches", "w");
    if (control == nullptr)
        return false;
    const bool written = std::fputs ("3\n", control) >= 0;
    return std::fclose (control) == 0 && written;
}

void BM_firstListFromAScan (benchmark::State& state)
{
    const auto& root = library().root;
    double packs = 0, whole = 0, find = 0;
    bool cold = true;
    std::int64_t packsRead = 0;
    for (auto _ : state)
    {
        cold = dropPageCache() && cold;
        auto start = Clock::now();
        (void) runFind (root);
        find += secondsSince (start);

        cold = dropPageCache() && cold;
        start = Clock::now();
        auto shared = tarvelo::SharedLibrary::acquire (root, {});
        while (shared->getPacksIfReady() == nullptr)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        const auto packsSeconds = secondsSince (start);
        (void) shared->waitForLibrary();
        whole += secondsSince (start);
        packs += packsSeconds;
        state.SetIterationTime (packsSeconds);
        packsRead = shared->waitForLibrary()->packCount;
    }
    const auto n = (double) state.iterations();
    state.counters["packs"] = (double) packsRead;
    state.counters["packs_ms"] = 1000.0 * packs / n;
    state.counters["library_ms"] = 1000.0 * whole / n;
    state.counters["find_ms"] = 1000.0 * find / n;
    state.counters["ratio_to_find"] = packs / find;
    state.counters["scan_threads"] = tarvelo::LibraryScanner::threadsFor ((std::size_t) packsRead);
    state.counters["cold_cache"] = cold ? 1 : 0;
}
BENCHMARK (BM_firstListFromAScan)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
} // namespace
