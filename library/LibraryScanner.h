#pragma once

#include "library/DirectoryListing.h"
#include "library/Library.h"
#include "library/LibraryChangeCheck.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvelo
{

/**
    Walks the library folder into a sorted Library, from directory listings and
    names alone (no file is opened), and writes one diagnostic line per decision.

    Layout under the root, for a pack folder named id:
        id/_Key_Value.txt             metadata item, in the file's name
        id/id_Cover/<image>           cover (jpg, jpeg or png)
        id/id_alc/<folder>/clip.alc   a clip in a folder of its own ("Samples" beside it: project folder)
        id/id_alc/clip.alc            a loose clip
        id/id_Render/clip_BPM.ogg     a preview render of clip at tempo BPM

    Listings are one level deep, follow symbolic links and match wildcards as
    juce::RangedDirectoryIterator does; DirectoryListing makes them (see there
    for why not JUCE's iterator itself).

    Threads: a scan is called on one thread (the shared library's or the content
    provider's own), which reads the pack folders with up to seven helper threads
    (threadsFor), each with a scanner of its own, and writes their log lines in
    the listing's order once all are read; it takes no lock. One scanner must not
    be used by two threads at once. A scan given a stop flag looks at it before
    each pack folder, so another thread can end it within one pack's listings.
    toJson and detectAbletonVersion hold no state
    and may run on any thread. Nothing here is for the audio thread.
*/
class LibraryScanner
{
public:
    LibraryScanner() = default;

    /** A scanner whose scans end early, with the packs read so far, once stop is true
        (stop must outlive the scanner). */
    explicit LibraryScanner (const std::atomic<bool>& stop) : stopFlag (&stop) {}

    /** Scans the folder; a missing root gives a library without packs. Never fails.
        onPacks, when set, is given the packs' summary (LibraryJsonWriter::writePacks) once the
        packs' own folders are read and before their clips are: its clip counts are the clip
        folder's folders and loose clips, which the library's own may correct. prints, when
        given, receives every pack folder's share of the change check's fingerprint, each taken
        before the pack is read (left empty for a missing root). */
    Library scan (const std::string& rootPath,
                  const std::function<void (std::string)>& onPacks = {},
                  std::optional<LibraryChangeCheck::PackPrints>* prints = nullptr);

    /** The pack of one entry of the root (a name, not a path), read as scan() reads each:
        nothing when it is not a folder, begins with a full stop or has no valid pack name.
        For a library kept current one changed pack at a time. */
    std::optional<Pack> scanPackFolder (const std::string& rootPath, const std::string& folderName);

    /** How many pack folders every scanner of the process has read so far (scan() counts each
        candidate folder, scanPackFolder() its one): tests and benchmarks see what a change cost. */
    static std::int64_t getPackFoldersRead() noexcept;

    /** The threads a scan of so many pack folders reads them with. */
    static int threadsFor (std::size_t packFolders);

    /** Whether the last scan ended early because the stop flag was set. */
    bool wasStopped() const noexcept { return stopped; }

    /** The pack of a folder, or nothing when its name is not a valid pack name. */
    std::optional<Pack> parsePack (const juce::File& packFolder);

    /** Sets author, checkedBy and genre from the names of the pack's "_Key_Value.txt" files. */
    void readMetadata (const juce::File& packFolder, Pack& pack);

    /** The absolute path of the first image in "<packId>_Cover", or an empty string. */
    std::string findCover (const juce::File& packFolder, const std::string& packId);

    /** The clips of a pack's clip folder, sorted by name, with empty renders maps. */
    std::vector<Element> scanElements (const juce::File& clipFolder);

    /** Fills the elements' renders maps from the render folder's "*.ogg" files. */
    void mapRenders (const juce::File& renderFolder, const std::string& packId, std::vector<Element>& elements);

    /** The library JSON: the document of toJsonVar() as juce::JSON::toString writes it in
        its multi-line layout with at most 15 decimal places, as UTF-8. Reads only the
        record: touches no file, writes no log line. */
    static std::string toJson (const Library& library);

    /** The library JSON as a tree of juce::DynamicObject and juce::var values, members in
        their fixed order. toJson() writes the same text without building this tree. */
    static juce::var toJsonVar (const Library& library);

    /** (major, minor) of the host application, read from the information dictionary
        of the ".app" bundle that holds its executable; (0, 0) when there is none. */
    static std::pair<int, int> detectAbletonVersion();

    /** The same walk from a given executable: the nearest enclosing ".app" folder, its
        "Contents/Info.plist", "CFBundleShortVersionString", read as "%d.%d". */
    static std::pair<int, int> detectVersionOfBundleAround (const juce::File& executable);

    /** Reads "%d.%d" as sscanf would, except that a number too large for an int counts
        as unread; (major, minor) when at least the major was read, else (0, 0). */
    static std::pair<int, int> parseMajorMinor (const std::string& text);

private:
    // The scan works on paths as UTF-8 bytes; the juce::File operations above wrap these.
    std::optional<Pack> parsePackAt (const std::string& folderName, const std::string& folderPath);
    // The pack without its clips, and a count of its clip folder's candidates.
    std::optional<Pack>
        parsePackHeadAt (const std::string& folderName, const std::string& folderPath, std::size_t& clipGuess);
    // Its clips and their renders, and its SCAN_PACK_OK line.
    void readClipsAt (const std::string& folderPath, Pack& pack);
    // read (scanner, i) for every i below count on up to threadsFor (count) threads, each with a
    // scanner of its own; false when the stop flag ended it first.
    bool inParallel (std::size_t count, const std::function<void (LibraryScanner&, std::size_t)>& read);
    void readMetadataAt (const std::string& packPath, Pack& pack);
    std::string findCoverAt (const std::string& packPath, const std::string& packId);
    std::vector<Element> scanElementsAt (const std::string& clipFolderPath);
    void mapRendersAt (const std::string& renderFolderPath, const std::string& packId, std::vector<Element>& elements);
    std::vector<DirectoryListing::Entry>
        listUsable (const std::string& folder, DirectoryListing::Kind kind, const char* pattern = "*");
    void log (const std::string& message);

    bool clipFormatLogged = false;
    int linesSinceFlush = 0;
    const std::atomic<bool>* stopFlag = nullptr;
    bool stopped = false;
    std::vector<std::string>* keptLines = nullptr; // a helper's lines, written later in order

    JUCE_DECLARE_NON_COPYABLE (LibraryScanner)
};

} // namespace tarvelo
