/*
 * Keeps a folder of WAV loops within a byte limit and publishes single loops outside it. File
 * modification times are the only record of use: used() stamps them and trim() reads them back
 * from disk, so the order survives restarts and is shared between processes. place() gives a loop
 * a second name, or a copy, so trimming the cached name later leaves the published file intact. No
 * lock guards the folder; each step checks whether its file still exists.
 */
#include "plugin/PreparedLoopCache.h"

#include "core/DiagnosticLog.h"
#include "library/LibraryIndexFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarvelo
{

// A negative limit becomes 0, at which trim() tries to delete every loop but keep.
PreparedLoopCache::PreparedLoopCache (juce::File folderToUse, std::int64_t limit) :
    folder (std::move (folderToUse)), limitBytes (std::max<std::int64_t> (0, limit))
{
}

juce::File PreparedLoopCache::defaultFolder()
{
    return juce::File (juce::String::fromUTF8 (LibraryIndexFile::defaultCacheFolder().c_str()))
        .getChildFile ("Prepared Loops");
}

void PreparedLoopCache::used (const juce::File& loop)
{
    // To the nanosecond: loops written within one second must still keep their order.
    (void) ::utimensat (AT_FDCWD, loop.getFullPathName().toRawUTF8(), nullptr, 0);
}

// Scans the whole folder tree on each call, then deletes from the oldest on. rmdir refuses a
// folder that still holds anything, which ends the climb through the parents.
std::int64_t PreparedLoopCache::trim (const juce::File& keep) const
{
    struct Entry
    {
        juce::File file;
        std::int64_t size;
        // Pairs compare seconds first, so nanoseconds only decide within the same second.
        std::pair<std::int64_t, long> used; // seconds, nanoseconds
    };
    std::vector<Entry> loops;
    std::int64_t total = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*.wav", juce::File::findFiles))
    {
        struct stat info
        {
        };
        if (::stat (entry.getFile().getFullPathName().toRawUTF8(), &info) != 0)
            continue; // removed by another process meanwhile
        loops.push_back ({ entry.getFile(),
                           (std::int64_t) info.st_size,
                           { (std::int64_t) info.st_mtim.tv_sec, info.st_mtim.tv_nsec } });
        total += (std::int64_t) info.st_size;
    }
    if (total <= limitBytes)
        return 0;

    std::sort (loops.begin(), loops.end(), [] (const Entry& a, const Entry& b) { return a.used < b.used; });
    std::int64_t removed = 0;
    int files = 0;
    for (const auto& loop : loops)
    {
        // With a limit of 1000 bytes and seven loops of 200, total is 1400: two deletions leave
        // 1000, and the loop ends with 400 removed.
        if (total - removed <= limitBytes)
            break;
        // A skipped loop still counts in total, so newer loops go in its place and the folder may
        // stay over the limit.
        if (loop.file == keep || ! loop.file.deleteFile())
            continue;
        removed += loop.size;
        ++files;
        // The folders of a pack and its subfolders go with their last loop.
        for (auto parent = loop.file.getParentDirectory(); parent != folder && parent.isAChildOf (folder);
             parent = parent.getParentDirectory())
            if (::rmdir (parent.getFullPathName().toRawUTF8()) != 0)
                break;
    }
    diagLog ("[DRAG_AUDIO] cache over " + juce::String (limitBytes / (1024 * 1024)) + " MB: removed "
             + juce::String (files) + " loops used longest ago (" + juce::String (removed / (1024 * 1024)) + " MB)");
    return removed;
}

bool PreparedLoopCache::place (const juce::File& loop, const juce::File& target, juce::String& whyNot)
{
    struct stat from
    {
    }, to {};
    const auto* source = loop.getFullPathName().toRawUTF8();
    if (::stat (source, &from) != 0 || ! S_ISREG (from.st_mode))
    {
        whyNot = "the prepared loop is gone (removed from the cache): " + loop.getFullPathName();
        return false;
    }
    const auto* destination = target.getFullPathName().toRawUTF8();
    // Needed before the rename below: renaming one hard link over another of the same file does
    // nothing and would leave the temporary name behind.
    if (::stat (destination, &to) == 0 && to.st_dev == from.st_dev && to.st_ino == from.st_ino)
        return true; // placed by an earlier drag

    const auto parent = target.getParentDirectory();
    if (! parent.createDirectory() && ! parent.isDirectory())
    {
        whyNot = "cannot make the folder " + parent.getFullPathName();
        return false;
    }

    // Linked or copied under a name of its own, then renamed over target in one step: a DAW
    // reading target meanwhile reads the old file or the new one, whole.
    const auto temporary = target.getSiblingFile ("." + target.getFileName() + "." + juce::String ((int) ::getpid())
                                                  + "-" + juce::Uuid().toString().substring (0, 12) + ".partial");
    const auto* temporaryPath = temporary.getFullPathName().toRawUTF8();
    bool made = ::link (source, temporaryPath) == 0;
    // ENOENT means the loop itself has vanished, so a copy could not succeed either.
    if (! made && errno != ENOENT)
        made = loop.copyFileTo (temporary); // another file system, or one without hard links
    if (! made || std::rename (temporaryPath, destination) != 0)
    {
        // Read before deleteFile, which may overwrite errno.
        const auto error = juce::String (std::strerror (errno));
        temporary.deleteFile();
        whyNot = ! loop.existsAsFile() ? "the prepared loop is gone (removed from the cache): " + loop.getFullPathName()
                                       : "cannot write " + target.getFullPathName() + ": " + error;
        return false;
    }
    return true;
}

} // namespace tarvelo
