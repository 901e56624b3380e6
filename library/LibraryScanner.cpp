#include "library/LibraryScanner.h"

#include "core/DiagnosticLog.h"
#include "library/BundleInfo.h"
#include "library/DirectoryListing.h"
#include "library/LibraryChangeCheck.h"
#include "library/LibraryJsonWriter.h"
#include "library/NameParser.h"
#include "library/Utf8.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <sys/stat.h>

namespace tarvelo
{

namespace
{
// The diagnostic log keeps 255 lines until its flush, which runs every 100 ms. A scan
// of a large library writes more than that in less time, so the scanner flushes every
// so many lines itself, on whatever thread it runs.
constexpr int kLinesPerFlush = 128;

std::string toStd (const juce::String& s) { return s.toStdString(); }

using Kind = DirectoryListing::Kind;

/** Seconds since 1970 of the path's last change (following links), or 0 if it cannot be read. */
std::int64_t modificationTime (const std::string& path)
{
    struct stat info
    {
    };
    return ::stat (path.c_str(), &info) == 0 ? (std::int64_t) info.st_mtime : 0;
}

std::string withoutExtension (const std::string& fileName)
{
    // Only the last dot counts, and not one in first place: "a.b.alc" gives "a.b", while ".alc"
    // stays as it is.
    const auto dot = fileName.rfind ('.');
    return dot != std::string::npos && dot > 0 ? fileName.substr (0, dot) : fileName;
}

// Whether the name ends in ".jpg", ".jpeg" or ".png", case ignored, as
// juce::File::hasFileExtension ("jpg;jpeg;png") decides.
bool isCoverImage (const std::string& fileName)
{
    for (std::string_view extension : { ".jpg", ".jpeg", ".png" })
    {
        if (fileName.size() < extension.size())
            continue;
        const auto offset = fileName.size() - extension.size();
        bool same = true;
        for (std::size_t i = 0; i < extension.size() && same; ++i)
        {
            const auto c = fileName[offset + i];
            // Only the file name is folded to lower case, so the extensions in the list above must
            // be written in lower case. The folding covers A to Z and does not depend on the
            // locale.
            same = (c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c) == extension[i];
        }
        if (same)
            return true;
    }
    return false;
}

// The text with every byte outside printable ASCII written as \xNN, so that a
// name that is not UTF-8 can be shown in the log as the bytes it is.
std::string escapedBytes (const std::string& text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const auto c : text)
    {
        const auto b = (unsigned char) c;
        // The backslash is escaped too, as \x5C, so that one in the output always starts an
        // escape. A byte 0xE9 is written as \xE9.
        if (b >= 0x20 && b < 0x7f && b != '\\')
            out += c;
        else
            out.append ({ '\\', 'x', hex[b >> 4], hex[b & 15] });
    }
    return out;
}

bool startsWithFullStop (const std::string& name) { return ! name.empty() && name[0] == '.'; }

bool hasClipExtension (const std::string& name)
{
    if (name.size() < 4)
        return false;
    const auto tail = name.substr (name.size() - 4);
    return tail[0] == '.' && (tail[1] | 0x20) == 'a' && (tail[2] | 0x20) == 'l' && (tail[3] | 0x20) == 'c';
}

std::atomic<std::int64_t> packFoldersRead { 0 };

template <typename Record>
void sortByName (std::vector<Record>& records)
{
    // std::string compares bytes as unsigned char: upper case before lower case, ASCII before UTF-8.
    std::sort (records.begin(), records.end(), [] (const Record& a, const Record& b) { return a.name < b.name; });
}

// Takes its arguments by value to move the strings on. The renders stay empty here; mapRendersAt
// fills them in later.
Element makeElement (NameParser::ElementNameInfo info, bool hasProjectFolder, std::string alcPath)
{
    Element element;
    element.name = std::move (info.name);
    element.category = std::move (info.category);
    element.subcategory = std::move (info.subcategory);
    element.key = std::move (info.key);
    element.bpm = info.bpm;
    element.device = std::move (info.device);
    element.hasProjectFolder = hasProjectFolder;
    element.alcPath = std::move (alcPath);
    return element;
}

// Reads one "%d" field as sscanf does: white space, an optional sign, digits.
bool scanInt (const std::string& text, std::size_t& pos, int& result)
{
    while (pos < text.size() && std::isspace ((unsigned char) text[pos]))
        ++pos;

    auto p = pos;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-'))
        negative = text[p++] == '-';

    const auto firstDigit = p;
    long long value = 0;
    bool tooLarge = false;
    for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p)
    {
        if (! tooLarge)
        {
            value = value * 10 + (text[p] - '0');
            // One more than INT_MAX is let through because it is the magnitude of INT_MIN; the
            // range check after the sign is applied rejects it for positive numbers. Once the flag
            // is set the remaining digits are only skipped, so value cannot overflow however long
            // the number is.
            tooLarge = value > (long long) INT_MAX + 1;
        }
    }

    if (p == firstDigit)
        return false;

    value = negative ? -value : value;
    if (tooLarge || value > INT_MAX || value < INT_MIN)
        return false;

    result = (int) value;
    pos = p;
    return true;
}
} // namespace

std::vector<DirectoryListing::Entry>
    LibraryScanner::listUsable (const std::string& folder, DirectoryListing::Kind kind, const char* pattern)
{
    // A name that is not UTF-8 cannot travel through the library JSON and come
    // back from the page as the same bytes: the path would name nothing, and
    // cover, play and drag would fail without a word. Such entries are left out.
    auto entries = DirectoryListing::list (folder, kind, pattern);
    // std::remove_if applies the predicate exactly once to each entry, so each skipped name is
    // logged once.
    entries.erase (std::remove_if (entries.begin(),
                                   entries.end(),
                                   [this] (const DirectoryListing::Entry& entry)
                                   {
                                       if (isWellFormedUtf8 (entry.name))
                                           return false;
                                       log ("SCAN_SKIP_NAME reason=not_utf8 path=" + escapedBytes (entry.path));
                                       return true;
                                   }),
                   entries.end());
    return entries;
}

int LibraryScanner::threadsFor (std::size_t packFolders)
{
    // Below a few dozen packs a thread costs more than it saves. A library not yet in the page
    // cache waits on the disk, which answers more listings at once the more are asked for: four
    // threads a core (eight at most) read 5,000 packs cold in three quarters of the time that
    // two a core did, and cost little once the folders are cached.
    if (packFolders < 32)
        return 1;
    return (int) std::clamp (4 * std::thread::hardware_concurrency(), 2u, 8u);
}

void LibraryScanner::log (const std::string& message)
{
    if (keptLines != nullptr)
    {
        keptLines->push_back (message);
        return;
    }
    diagLog (message.c_str());

    if (++linesSinceFlush >= kLinesPerFlush)
    {
        DiagnosticLog::getInstance().flush();
        linesSinceFlush = 0;
    }
}

Library LibraryScanner::scan (const std::string& rootPath,
                              const std::function<void (std::string)>& onPacks,
                              std::optional<LibraryChangeCheck::PackPrints>* prints)
{
    Library library;
    library.rootPath = rootPath;

    if (! clipFormatLogged)
    {
        clipFormatLogged = true;
        log ("SCAN_CLIP_FORMAT=_alc");
    }

    // A relative root would be resolved against whatever the host's working folder
    // is, and bytes that are not UTF-8 do not survive juce::File; either counts as a
    // missing folder.
    const auto rootText = fromStd (rootPath);
    const auto root =
        isWellFormedUtf8 (rootPath) && juce::File::isAbsolutePath (rootText) ? juce::File (rootText) : juce::File();
    if (! root.isDirectory())
    {
        log ("SCAN_DIR_NOT_FOUND path=" + rootPath);
        return library;
    }

    stopped = false;
    const auto rootFolder = toStd (root.getFullPathName());
    auto folders = listUsable (rootFolder, Kind::folders);
    folders.erase (std::remove_if (folders.begin(),
                                   folders.end(),
                                   [] (const DirectoryListing::Entry& f) { return startsWithFullStop (f.name); }),
                   folders.end());
    if (prints != nullptr)
    {
        // The change check counts the folders the scan leaves out for their names too.
        *prints = LibraryChangeCheck::PackPrints {};
        for (const auto& entry : DirectoryListing::list (rootFolder, Kind::folders))
            if (! startsWithFullStop (entry.name) && ! isWellFormedUtf8 (entry.name))
                if (const auto print = LibraryChangeCheck::packPrint (rootFolder, entry.name))
                    (**prints)[entry.name] = *print;
    }

    // The pack folders are read side by side: a scan waits on the kernel's listings (and, for a
    // library not in the page cache, on the disk), not on its own work. First each pack's own
    // folder, metadata, cover and clip folder (a few listings), from which the packs' summary is
    // written; then the clips' folders and the renders (most of the listings). Each thread's
    // scanner keeps its lines, written in the listing's order as one scan writes them.
    std::vector<std::optional<Pack>> packs (folders.size());
    std::vector<std::size_t> clipGuesses (folders.size());
    std::vector<std::optional<LibraryChangeCheck::PackPrint>> packPrints (prints != nullptr ? folders.size() : 0);
    std::vector<std::vector<std::string>> lines (folders.size());
    const auto stopAsked = [this] { return stopFlag != nullptr && stopFlag->load (std::memory_order_relaxed); };
    const auto heads = [&] (LibraryScanner& scanner, std::size_t i)
    {
        // Its share of the fingerprint first: a change while it is read shows at the next check.
        if (prints != nullptr)
            packPrints[i] = LibraryChangeCheck::packPrint (rootFolder, folders[i].name);
        scanner.keptLines = &lines[i];
        packs[i] = scanner.parsePackHeadAt (folders[i].name, folders[i].path, clipGuesses[i]);
    };
    const auto clips = [&] (LibraryScanner& scanner, std::size_t i)
    {
        scanner.keptLines = &lines[i];
        if (packs[i])
            scanner.readClipsAt (folders[i].path, *packs[i]);
    };
    if (! inParallel (folders.size(), heads))
    {
        stopped = true;
        log ("SCAN_STOPPED packs=0");
        return library;
    }

    if (onPacks)
    {
        // The summary in the order the library will have: std::sort gives the same order to the
        // same names in the same order.
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < folders.size(); ++i)
            if (packs[i])
                order.push_back (i);
        std::sort (
            order.begin(), order.end(), [&] (std::size_t a, std::size_t b) { return packs[a]->name < packs[b]->name; });
        Library summary;
        summary.rootPath = rootPath;
        std::vector<std::size_t> counts;
        for (const auto i : order)
        {
            summary.packs.push_back (*packs[i]);
            counts.push_back (clipGuesses[i]);
        }
        onPacks (LibraryJsonWriter::writePacks (summary, counts));
    }

    const bool complete = ! stopAsked() && inParallel (folders.size(), clips);
    for (std::size_t i = 0; i < folders.size(); ++i)
    {
        for (const auto& line : lines[i])
            log (line);
        if (packs[i])
            library.packs.push_back (std::move (*packs[i]));
        if (prints != nullptr && packPrints[i])
            (**prints)[folders[i].name] = *packPrints[i];
    }
    if (! complete)
    {
        // Whoever stops a scan throws its library away: no total line for a partial one.
        stopped = true;
        log ("SCAN_STOPPED packs=" + std::to_string (library.packs.size()));
        return library;
    }

    sortByName (library.packs);

    log ("SCAN_TOTAL_PACKS=" + std::to_string (library.packs.size()));
    return library;
}

std::optional<Pack> LibraryScanner::scanPackFolder (const std::string& rootPath, const std::string& folderName)
{
    if (! isWellFormedUtf8 (rootPath) || ! juce::File::isAbsolutePath (fromStd (rootPath)) || folderName.empty()
        || ! isWellFormedUtf8 (folderName) || startsWithFullStop (folderName)
        || folderName.find ('/') != std::string::npos)
        return std::nullopt;
    const auto root = toStd (juce::File (fromStd (rootPath)).getFullPathName());
    const auto path = DirectoryListing::join (root, folderName);
    if (! DirectoryListing::isFolder (path))
        return std::nullopt;
    return parsePackAt (folderName, path);
}

std::int64_t LibraryScanner::getPackFoldersRead() noexcept { return packFoldersRead.load(); }

// This and the four methods after it take a juce::File and pass its full path to the version that
// works on strings, which scan uses directly.
std::optional<Pack> LibraryScanner::parsePack (const juce::File& packFolder)
{
    return parsePackAt (toStd (packFolder.getFileName()), toStd (packFolder.getFullPathName()));
}

void LibraryScanner::readMetadata (const juce::File& packFolder, Pack& pack)
{
    readMetadataAt (toStd (packFolder.getFullPathName()), pack);
}

std::string LibraryScanner::findCover (const juce::File& packFolder, const std::string& packId)
{
    return findCoverAt (toStd (packFolder.getFullPathName()), packId);
}

std::vector<Element> LibraryScanner::scanElements (const juce::File& clipFolder)
{
    return scanElementsAt (toStd (clipFolder.getFullPathName()));
}

void LibraryScanner::mapRenders (const juce::File& renderFolder,
                                 const std::string& packId,
                                 std::vector<Element>& elements)
{
    mapRendersAt (toStd (renderFolder.getFullPathName()), packId, elements);
}

bool LibraryScanner::inParallel (std::size_t count, const std::function<void (LibraryScanner&, std::size_t)>& read)
{
    std::atomic<std::size_t> next { 0 };
    std::atomic<std::size_t> done { 0 };
    const auto work = [&] (LibraryScanner& scanner)
    {
        for (std::size_t i; (i = next++) < count;)
        {
            if (stopFlag != nullptr && stopFlag->load (std::memory_order_relaxed))
                return;
            read (scanner, i);
            ++done;
        }
    };
    std::vector<std::unique_ptr<LibraryScanner>> helpers;
    std::vector<std::thread> running;
    for (int t = 1; t < threadsFor (count); ++t)
    {
        try
        {
            helpers.push_back (std::make_unique<LibraryScanner>());
            running.emplace_back (work, std::ref (*helpers.back()));
        }
        catch (const std::system_error&)
        {
            break; // no thread to be had: the others do its share
        }
    }
    {
        LibraryScanner own;
        work (own);
    }
    for (auto& thread : running)
        thread.join();
    return done == count;
}

std::optional<Pack> LibraryScanner::parsePackAt (const std::string& folderName, const std::string& folderPath)
{
    std::size_t clipGuess = 0;
    auto pack = parsePackHeadAt (folderName, folderPath, clipGuess);
    if (pack)
        readClipsAt (folderPath, *pack);
    return pack;
}

std::optional<Pack> LibraryScanner::parsePackHeadAt (const std::string& folderName,
                                                     const std::string& folderPath,
                                                     std::size_t& clipGuess)
{
    ++packFoldersRead;
    auto info = NameParser::parsePack (folderName);

    if (info.name.empty() || info.bpm == 0)
    {
        log ("SCAN_PACK_SKIP folder=" + folderName + " reason=invalid_name");
        return std::nullopt;
    }

    Pack pack;
    pack.id = std::move (info.id);
    pack.name = std::move (info.name);
    pack.key = std::move (info.key);
    pack.bpm = info.bpm;
    pack.version = std::move (info.version);

    readMetadataAt (folderPath, pack);
    pack.coverPath = findCoverAt (folderPath, pack.id);
    pack.modified = modificationTime (folderPath);

    const auto clipFolderName = pack.id + "_alc";
    const auto clipFolder = DirectoryListing::join (folderPath, clipFolderName);
    clipGuess = 0;
    if (DirectoryListing::isFolder (clipFolder))
    {
        // Each folder of it and each loose clip: the clips, but for a folder without a clip
        // file or a loose clip named as a clip in a folder, which the clips' reading corrects.
        for (const auto& entry : DirectoryListing::list (clipFolder, Kind::foldersAndFiles))
            if (! startsWithFullStop (entry.name) && (entry.isFolder || hasClipExtension (entry.name)))
                ++clipGuess;
    }
    else
        log ("SCAN_PACK_NO_CLIPS dir=" + clipFolderName + " pack=" + folderName);
    return pack;
}

void LibraryScanner::readClipsAt (const std::string& folderPath, Pack& pack)
{
    const auto clipFolder = DirectoryListing::join (folderPath, pack.id + "_alc");
    if (DirectoryListing::isFolder (clipFolder))
        pack.elements = scanElementsAt (clipFolder);

    const auto renderFolder = DirectoryListing::join (folderPath, pack.id + "_Render");
    if (DirectoryListing::isFolder (renderFolder))
        mapRendersAt (renderFolder, pack.id, pack.elements);

    log ("SCAN_PACK_OK name=" + pack.name + " elements=" + std::to_string (pack.elements.size()));
}

// The information is in the file names; the files are not opened here. When two files give the
// same key, the later one in the listing wins, and unknown keys are ignored.
void LibraryScanner::readMetadataAt (const std::string& packPath, Pack& pack)
{
    for (const auto& file : listUsable (packPath, Kind::files, "*.txt"))
    {
        if (file.name.empty() || file.name[0] != '_')
            continue;

        auto [key, value] = NameParser::parseMetadataFile (file.name);
        if (key == "Author")
            pack.author = std::move (value);
        else if (key == "Genre")
            pack.genre = std::move (value);
        else if (key == "Checked")
            pack.checkedBy = value.compare (0, 3, "by ") == 0 ? value.substr (3) : std::move (value);
    }
}

// Returns the path of the first image in the listing's order, or an empty string when the folder
// or an image in it is missing.
std::string LibraryScanner::findCoverAt (const std::string& packPath, const std::string& packId)
{
    const auto coverFolder = DirectoryListing::join (packPath, packId + "_Cover");
    if (! DirectoryListing::isFolder (coverFolder))
        return {};

    for (auto& file : listUsable (coverFolder, Kind::files))
        if (isCoverImage (file.name))
            return std::move (file.path);

    return {};
}

// Collects clips in two passes: first one clip from each subfolder, then those lying directly in
// the clip folder. The order decides duplicates, since a loose clip is dropped when its name is
// already taken.
std::vector<Element> LibraryScanner::scanElementsAt (const std::string& clipFolderPath)
{
    std::vector<Element> elements;

    for (const auto& folder : listUsable (clipFolderPath, Kind::folders))
    {
        if (startsWithFullStop (folder.name))
            continue;

        auto clips = listUsable (folder.path, Kind::files, "*.alc");
        if (clips.empty())
            continue;

        // One element per subfolder: further clips in it are ignored. The element is named after
        // the clip file, not after the folder.
        auto& clip = clips.front();
        const bool hasProjectFolder = DirectoryListing::isFolder (DirectoryListing::join (folder.path, "Samples"));
        elements.push_back (makeElement (
            NameParser::parseElement (withoutExtension (clip.name)), hasProjectFolder, std::move (clip.path)));
    }

    for (auto& clip : listUsable (clipFolderPath, Kind::files, "*.alc"))
    {
        auto name = withoutExtension (clip.name);
        // Also sees the loose clips added earlier in this loop. It compares the file name without
        // extension with the parsed names. The search is linear, so its cost grows with the square
        // of the number of clips.
        const bool taken =
            std::any_of (elements.begin(), elements.end(), [&] (const Element& e) { return e.name == name; });
        if (! taken)
            elements.push_back (makeElement (NameParser::parseElement (name), false, std::move (clip.path)));
    }

    // The order matters to mapRendersAt as well, which resolves equal names by position.
    sortByName (elements);
    return elements;
}

void LibraryScanner::mapRendersAt (const std::string& renderFolderPath,
                                   const std::string& packId,
                                   std::vector<Element>& elements)
{
    // Of two elements with one name, the later one in sorted order gets the renders.
    std::unordered_map<std::string, std::size_t> indexByName;
    // The map holds positions, so elements must not be reordered or resized until the loop below
    // has finished.
    for (std::size_t i = 0; i < elements.size(); ++i)
        indexByName[elements[i].name] = i;

    for (auto& file : listUsable (renderFolderPath, Kind::files, "*.ogg"))
    {
        const auto base = NameParser::renderBaseName (file.name);
        // A render whose base name is the pack's id belongs to no single clip, so it is left out
        // before the lookup.
        if (base == packId)
            continue;

        const auto bpm = NameParser::parseRenderBpm (file.name);
        // A negative tempo means that none was found in the name; 0 would be accepted as a key.
        if (bpm < 0)
            continue;

        const auto found = indexByName.find (base);
        // Two files for the same element and tempo leave only the later one. A render without a
        // matching element is dropped without a log line.
        if (found != indexByName.end())
            elements[found->second].renders[bpm] = std::move (file.path);
    }
}

std::string LibraryScanner::toJson (const Library& library) { return LibraryJsonWriter::write (library); }

juce::var LibraryScanner::toJsonVar (const Library& library)
{
    struct Keys
    {
        const juce::Identifier rootPath { "rootPath" }, packs { "packs" }, id { "id" }, name { "name" }, key { "key" },
            bpm { "bpm" }, version { "version" }, author { "author" }, checkedBy { "checkedBy" }, genre { "genre" },
            coverPath { "coverPath" }, modified { "modified" }, elements { "elements" }, category { "category" },
            subcategory { "subcategory" }, device { "device" }, hasProjectFolder { "hasProjectFolder" },
            alcPath { "alcPath" }, renders { "renders" };
    };
    static const Keys k;

    const auto text = [] (const std::string& s) { return juce::var (fromStd (s)); };
    const auto optionalText = [&] (const std::optional<std::string>& s) { return s ? text (*s) : juce::var(); };

    juce::Array<juce::var> packs;
    packs.ensureStorageAllocated ((int) library.packs.size());

    for (const auto& pack : library.packs)
    {
        juce::Array<juce::var> elements;
        elements.ensureStorageAllocated ((int) pack.elements.size());

        for (const auto& element : pack.elements)
        {
            juce::DynamicObject::Ptr renders (new juce::DynamicObject());
            for (const auto& [bpm, path] : element.renders)
                renders->setProperty (juce::String (bpm), text (path));

            juce::DynamicObject::Ptr e (new juce::DynamicObject());
            e->setProperty (k.name, text (element.name));
            e->setProperty (k.category, text (element.category));
            e->setProperty (k.subcategory, text (element.subcategory));
            e->setProperty (k.key, optionalText (element.key));
            e->setProperty (k.bpm, (int) element.bpm);
            e->setProperty (k.device, text (element.device));
            e->setProperty (k.hasProjectFolder, element.hasProjectFolder);
            e->setProperty (k.alcPath, text (element.alcPath));
            e->setProperty (k.renders, juce::var (renders.get()));
            elements.add (juce::var (e.get()));
        }

        juce::DynamicObject::Ptr p (new juce::DynamicObject());
        p->setProperty (k.id, text (pack.id));
        p->setProperty (k.name, text (pack.name));
        p->setProperty (k.key, optionalText (pack.key));
        p->setProperty (k.bpm, (int) pack.bpm);
        p->setProperty (k.version, text (pack.version));
        p->setProperty (k.author, text (pack.author));
        p->setProperty (k.checkedBy, text (pack.checkedBy));
        p->setProperty (k.genre, text (pack.genre));
        p->setProperty (k.coverPath, text (pack.coverPath));
        p->setProperty (k.elements, std::move (elements));
        p->setProperty (k.modified, (juce::int64) pack.modified);
        packs.add (juce::var (p.get()));
    }

    juce::DynamicObject::Ptr root (new juce::DynamicObject());
    root->setProperty (k.rootPath, text (library.rootPath));
    root->setProperty (k.packs, std::move (packs));

    return juce::var (root.get());
}

std::pair<int, int> LibraryScanner::detectAbletonVersion()
{
    return detectVersionOfBundleAround (juce::File::getSpecialLocation (juce::File::hostApplicationPath));
}

// Climbs from the executable to the enclosing bundle: /Apps/Host.app/Contents/MacOS/Host reaches
// Host.app after three steps. The result is { 0, 0 } whenever no bundle or version text is found,
// as on systems without such bundles.
std::pair<int, int> LibraryScanner::detectVersionOfBundleAround (const juce::File& executable)
{
    if (executable.getFullPathName().isEmpty())
        return { 0, 0 };

    auto f = executable;
    while (f.exists() && ! f.getFileName().endsWith (".app"))
    {
        const auto parent = f.getParentDirectory();
        // The top folder is its own parent, so without this test the loop would never end for an
        // executable outside a bundle.
        if (parent == f)
            break;
        f = parent;
    }

    // The loop also ends at a path that does not exist or at the top folder, so the name has to be
    // tested again.
    if (! f.getFileName().endsWith (".app") || ! f.getChildFile ("Contents/Info.plist").existsAsFile())
        return { 0, 0 };

    if (const auto version = BundleInfo::getInfoString (f, "CFBundleShortVersionString"))
        return parseMajorMinor (*version);
    return { 0, 0 };
}

// Reads the first two numbers and ignores the rest: "11.3.4" gives { 11, 3 }, "12" and "12.x" give
// { 12, 0 }, and text that does not start with a number gives { 0, 0 }.
std::pair<int, int> LibraryScanner::parseMajorMinor (const std::string& text)
{
    int major = 0, minor = 0;
    std::size_t pos = 0;

    if (! scanInt (text, pos, major))
        return { 0, 0 };

    if (pos < text.size() && text[pos] == '.')
    {
        ++pos;
        if (! scanInt (text, pos, minor))
            minor = 0;
    }
    return { major, minor };
}

} // namespace tarvelo
