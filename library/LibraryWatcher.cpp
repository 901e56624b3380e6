#include "library/LibraryWatcher.h"

#include "core/DiagnosticLog.h"
#include "library/DirectoryListing.h"
#include "library/FolderWatch.h"
#include "library/FreedMemory.h"
#include "library/Utf8.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <utility>

namespace tarvelo
{

namespace
{
using Clock = std::chrono::steady_clock;

std::size_t limitFrom (std::size_t given)
{
    if (given > 0)
        return given;
    if (const auto* text = std::getenv ("VOKEL_LIBRARY_WATCH_LIMIT"))
        if (const auto value = std::strtoull (text, nullptr, 10); value > 0)
            return (std::size_t) value;
    return std::numeric_limits<std::size_t>::max();
}

/** The entries of the root whose shares differ between the two (added, removed or changed). */
std::set<std::string> differences (const LibraryChangeCheck::PackPrints& now,
                                   const LibraryChangeCheck::PackPrints& before)
{
    std::set<std::string> names;
    for (const auto& [name, print] : now)
        if (const auto old = before.find (name); old == before.end() || old->second != print)
            names.insert (name);
    for (const auto& [name, print] : before)
        if (now.count (name) == 0)
            names.insert (name);
    return names;
}
} // namespace

/** The watcher thread's own state. */
struct LibraryWatcher::Run
{
    LibraryWatcher& owner;
    std::unique_ptr<FolderWatch> watch;
    std::map<int, std::string> packOf; // watched folder -> its entry of the root ("" for the root)
    std::size_t limit = 0;
    std::set<std::string> dirty;
    Clock::time_point firstChange {}, lastChange {};
    Clock::time_point lastComparison {};
    Clock::duration lastComparisonTook {};
    bool compareAll = false;

    const std::string& root() const { return owner.rootPath; }

    // False when no more folders may be watched.
    bool add (const std::string& path, const std::string& pack)
    {
        if (packOf.size() >= limit)
            return false;
        int id = -1;
        switch (watch->add (path, id))
        {
            case FolderWatch::Added::yes:
                packOf[id] = pack;
                return true;
            case FolderWatch::Added::limitReached:
                return false;
            case FolderWatch::Added::failed:
                return true; // gone meanwhile, or not a folder: nothing to watch
        }
        return true;
    }

    // The folders of one entry of the root that a pack's files are added to, removed from and
    // renamed in: the pack folder and its cover, clip and render folders. Not the clips' own
    // folders (30 of the 34 folders of a pack of 40 clips): a clip's folder comes and goes in
    // the clip folder, which is watched; a change inside one alone is found by the sweep.
    bool addPack (const std::string& name)
    {
        if (name.empty() || name[0] == '.')
            return true;
        const auto pack = DirectoryListing::join (root(), name);
        if (! DirectoryListing::isFolder (pack))
            return true;
        if (! add (pack, name))
            return false;
        for (const char* suffix : { "_Cover", "_alc", "_Render" })
            if (const auto folder = DirectoryListing::join (pack, name + suffix); DirectoryListing::isFolder (folder))
                if (! add (folder, name))
                    return false;
        return true;
    }

    // Watches every folder, or gives the reason it cannot.
    bool watchAll (std::string& whyNot)
    {
        watch = FolderWatch::open (root(), whyNot);
        if (watch == nullptr)
            return false;
        if (! add (root(), {}) || packOf.empty())
        {
            whyNot = packOf.empty() ? "the folder cannot be watched" : "no watch is left";
            return false;
        }
        for (const auto& entry : DirectoryListing::list (root(), DirectoryListing::Kind::folders))
        {
            if (owner.stop)
                return false;
            if (! addPack (entry.name))
            {
                whyNot = "the limit of " + std::to_string (packOf.size()) + " watched folders is reached";
                return false;
            }
        }
        return true;
    }

    void changed (std::string name)
    {
        const auto now = Clock::now();
        if (dirty.empty() && ! compareAll)
            firstChange = now;
        lastChange = now;
        owner.settled = false;
        dirty.insert (std::move (name));
    }

    void take (const std::vector<FolderWatch::Event>& events, bool& rootGone)
    {
        for (const auto& event : events)
        {
            if (event.id < 0)
            {
                // Events were lost: which packs changed is found by comparing them all.
                if (dirty.empty() && ! compareAll)
                    firstChange = Clock::now();
                lastChange = Clock::now();
                owner.settled = false;
                compareAll = true;
                continue;
            }
            const auto found = packOf.find (event.id);
            if (found == packOf.end())
                continue;
            const auto pack = found->second;
            if (event.folderGone)
            {
                packOf.erase (found);
                if (pack.empty())
                    rootGone = true;
                else
                    changed (pack);
            }
            else if (pack.empty())
            {
                if (! event.name.empty())
                    changed (event.name);
            }
            else
                changed (pack);
        }
    }

    // The entries that differ from the library in use; waits for it to be loaded.
    bool compare (std::set<std::string>& names)
    {
        const auto started = Clock::now();
        std::shared_ptr<const LibraryChangeCheck::PackPrints> inUse;
        while ((inUse = owner.prints()) == nullptr)
        {
            if (owner.stop)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
        const auto now = LibraryChangeCheck::packPrints (root()).value_or (LibraryChangeCheck::PackPrints {});
        for (auto& name : differences (now, *inUse))
            names.insert (std::move (name));
        // The comparison's listings were made on the check's threads, whose arenas keep them.
        releaseFreedMemory();
        ++owner.comparisons;
        lastComparison = Clock::now();
        lastComparisonTook = lastComparison - started;
        return true;
    }

    // Whether the clips' own folders, which are not watched, are due to be compared: every
    // sweepEvery, or twenty times as long as a comparison takes (a twentieth of a core).
    bool sweepDue() const
    {
        const Clock::duration every = owner.options.sweepEvery;
        return Clock::now() - lastComparison >= std::max (every, 20 * lastComparisonTook);
    }

    void checkAtIntervals (const std::string& why)
    {
        watch.reset();
        packOf.clear();
        owner.watchedFolders = 0;
        owner.checkingAtIntervals = true;
        owner.watching = true;
        const auto seconds = std::chrono::duration<double> (owner.options.checkEvery).count();
        diagLog ("[LIBRARY] not watching the library folder (" + fromStd (why) + "): checking it every "
                 + juce::String (seconds, 1) + " s instead");
        while (! owner.stop)
        {
            const auto started = Clock::now();
            std::set<std::string> names;
            if (! compare (names))
                return;
            // A large library on a slow share takes a second or more to compare: at most a fifth
            // of the time goes to it.
            const auto pause = std::max<Clock::duration> (owner.options.checkEvery, 4 * (Clock::now() - started));
            if (! names.empty())
                owner.changed (names, owner.stop);
            for (auto waited = Clock::duration::zero(); waited < pause && ! owner.stop;
                 waited += std::chrono::milliseconds (50))
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
    }

    void run()
    {
        limit = limitFrom (owner.options.watchLimit);
        // Not before the library is loaded: the first scan has the disk and the cores to itself,
        // and what changes meanwhile is found by the comparison below.
        while (owner.prints() == nullptr)
        {
            if (owner.stop)
                return;
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
        std::string whyNot;
        if (! watchAll (whyNot))
        {
            if (! owner.stop)
                checkAtIntervals (whyNot);
            return;
        }
        diagLog ("[LIBRARY] watching the library folder: " + juce::String ((juce::int64) packOf.size()) + " folders");
        owner.watchedFolders = packOf.size();

        // Changes made before a folder was watched: found by comparing with the library in use.
        std::set<std::string> before;
        if (! compare (before))
            return;
        for (auto& name : before)
            changed (name);
        owner.watching = true;

        while (! owner.stop)
        {
            bool rootGone = false;
            take (watch->wait (50), rootGone);
            if (rootGone)
            {
                // Nothing more can be heard from the folder: its packs are compared at intervals.
                checkAtIntervals ("the folder was removed or moved");
                return;
            }
            if (dirty.empty() && ! compareAll)
            {
                if (sweepDue())
                {
                    std::set<std::string> found;
                    if (! compare (found))
                        return;
                    for (auto& name : found)
                        changed (name);
                    if (! found.empty())
                        continue;
                }
                owner.settled = true;
                continue;
            }
            const auto now = Clock::now();
            if (now - lastChange < owner.options.quiet && now - firstChange < owner.options.longest)
                continue;

            if (std::exchange (compareAll, false) && ! compare (dirty))
                return;
            // Folders that appeared are watched before their pack is read.
            for (const auto& name : dirty)
                if (! addPack (name))
                {
                    owner.changed (dirty, owner.stop);
                    checkAtIntervals ("the limit of " + std::to_string (packOf.size()) + " watched folders is reached");
                    return;
                }
            owner.watchedFolders = packOf.size();
            auto names = std::exchange (dirty, {});
            if (! names.empty())
                owner.changed (names, owner.stop);
        }
    }
};

LibraryWatcher::LibraryWatcher (std::string root, Prints printsToUse, Changed changedToUse, Options optionsToUse) :
    rootPath (std::move (root)),
    prints (std::move (printsToUse)),
    changed (std::move (changedToUse)),
    options (optionsToUse),
    thread ([this] { run(); })
{
}

LibraryWatcher::LibraryWatcher (std::string root, Prints printsToUse, Changed changedToUse) :
    LibraryWatcher (std::move (root), std::move (printsToUse), std::move (changedToUse), Options {})
{
}

LibraryWatcher::~LibraryWatcher()
{
    stop = true;
    if (thread.joinable())
        thread.join();
}

void LibraryWatcher::run()
{
    FolderWatch::lowerThisThreadsPriority();
    Run state { *this, {}, {}, 0, {}, {}, {}, {}, {}, false };
    state.run();
}

} // namespace tarvelo
