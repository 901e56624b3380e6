#include "library/LibraryScanner.h"

#include "core/DiagnosticLog.h"
#include "library/BundleInfo.h"
#include "library/NameParser.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <unordered_map>

namespace tarvelo
{

namespace
{
// The diagnostic log keeps 255 lines until its flush, which runs on the message
// thread. A scan of a large library on that thread writes more than that before
// the flush timer can run, so the scanner flushes every so many lines itself.
constexpr int kLinesPerFlush = 128;

std::string toStd (const juce::String& s) { return s.toStdString(); }

juce::String fromStd (const std::string& s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); }

// The child named by a folder or file name read from the library. Unlike
// File::getChildFile, it gives names beginning with "~" or "." no special meaning.
juce::File childOf (const juce::File& folder, const std::string& name)
{
    return juce::File::createFileWithoutCheckingPath (juce::File::addTrailingSeparator (folder.getFullPathName())
                                                      + fromStd (name));
}

// One level deep, symbolic links followed; hidden entries are not filtered here.
juce::Array<juce::File> listFolders (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::yes);
}

juce::Array<juce::File> listFiles (const juce::File& folder, const juce::String& pattern)
{
    return folder.findChildFiles (juce::File::findFiles, false, pattern, juce::File::FollowSymlinks::yes);
}

bool startsWithFullStop (const std::string& name) { return ! name.empty() && name[0] == '.'; }

template <typename Record>
void sortByName (std::vector<Record>& records)
{
    // std::string compares bytes as unsigned char: upper case before lower case, ASCII before UTF-8.
    std::sort (records.begin(), records.end(), [] (const Record& a, const Record& b) { return a.name < b.name; });
}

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

void LibraryScanner::log (const std::string& message)
{
    diagLog (message.c_str());

    if (++linesSinceFlush >= kLinesPerFlush && juce::MessageManager::existsAndIsCurrentThread())
    {
        DiagnosticLog::getInstance().flush();
        linesSinceFlush = 0;
    }
}

Library LibraryScanner::scan (const std::string& rootPath)
{
    Library library;
    library.rootPath = rootPath;

    if (! clipFormatLogged)
    {
        clipFormatLogged = true;
        log ("SCAN_CLIP_FORMAT=_alc");
    }

    // A relative root would be resolved against whatever the host's working folder
    // is; it counts as a missing folder instead.
    const auto rootText = fromStd (rootPath);
    const auto root = juce::File::isAbsolutePath (rootText) ? juce::File (rootText) : juce::File();
    if (! root.isDirectory())
    {
        log ("SCAN_DIR_NOT_FOUND path=" + rootPath);
        return library;
    }

    for (const auto& folder : listFolders (root))
    {
        if (startsWithFullStop (toStd (folder.getFileName())))
            continue;
        if (auto pack = parsePack (folder))
            library.packs.push_back (std::move (*pack));
    }

    sortByName (library.packs);

    log ("SCAN_TOTAL_PACKS=" + std::to_string (library.packs.size()));
    return library;
}

std::optional<Pack> LibraryScanner::parsePack (const juce::File& packFolder)
{
    const auto folderName = toStd (packFolder.getFileName());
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

    readMetadata (packFolder, pack);
    pack.coverPath = findCover (packFolder, pack.id);

    const auto clipFolderName = pack.id + "_alc";
    const auto clipFolder = childOf (packFolder, clipFolderName);
    if (clipFolder.isDirectory())
        pack.elements = scanElements (clipFolder);
    else
        log ("SCAN_PACK_NO_CLIPS dir=" + clipFolderName + " pack=" + folderName);

    const auto renderFolder = childOf (packFolder, pack.id + "_Render");
    if (renderFolder.isDirectory())
        mapRenders (renderFolder, pack.id, pack.elements);

    log ("SCAN_PACK_OK name=" + pack.name + " elements=" + std::to_string (pack.elements.size()));
    return pack;
}

void LibraryScanner::readMetadata (const juce::File& packFolder, Pack& pack)
{
    for (const auto& file : listFiles (packFolder, "*.txt"))
    {
        const auto fileName = toStd (file.getFileName());
        if (fileName.empty() || fileName[0] != '_')
            continue;

        auto [key, value] = NameParser::parseMetadataFile (fileName);
        if (key == "Author")
            pack.author = std::move (value);
        else if (key == "Genre")
            pack.genre = std::move (value);
        else if (key == "Checked")
            pack.checkedBy = value.compare (0, 3, "by ") == 0 ? value.substr (3) : std::move (value);
    }
}

std::string LibraryScanner::findCover (const juce::File& packFolder, const std::string& packId)
{
    const auto coverFolder = childOf (packFolder, packId + "_Cover");
    if (! coverFolder.isDirectory())
        return {};

    for (const auto& file : listFiles (coverFolder, "*"))
        if (file.hasFileExtension ("jpg;jpeg;png"))
            return toStd (file.getFullPathName());

    return {};
}

std::vector<Element> LibraryScanner::scanElements (const juce::File& clipFolder)
{
    std::vector<Element> elements;

    for (const auto& folder : listFolders (clipFolder))
    {
        if (startsWithFullStop (toStd (folder.getFileName())))
            continue;

        const auto clips = listFiles (folder, "*.alc");
        if (clips.isEmpty())
            continue;

        const auto& clip = clips.getReference (0);
        const bool hasProjectFolder = childOf (folder, "Samples").isDirectory();
        elements.push_back (makeElement (NameParser::parseElement (toStd (clip.getFileNameWithoutExtension())),
                                         hasProjectFolder,
                                         toStd (clip.getFullPathName())));
    }

    for (const auto& clip : listFiles (clipFolder, "*.alc"))
    {
        const auto name = toStd (clip.getFileNameWithoutExtension());
        const bool taken =
            std::any_of (elements.begin(), elements.end(), [&] (const Element& e) { return e.name == name; });
        if (! taken)
            elements.push_back (makeElement (NameParser::parseElement (name), false, toStd (clip.getFullPathName())));
    }

    sortByName (elements);
    return elements;
}

void LibraryScanner::mapRenders (const juce::File& renderFolder,
                                 const std::string& packId,
                                 std::vector<Element>& elements)
{
    // Of two elements with one name, the later one in sorted order gets the renders.
    std::unordered_map<std::string, std::size_t> indexByName;
    for (std::size_t i = 0; i < elements.size(); ++i)
        indexByName[elements[i].name] = i;

    for (const auto& file : listFiles (renderFolder, "*.ogg"))
    {
        const auto fileName = toStd (file.getFileName());

        const auto base = NameParser::renderBaseName (fileName);
        if (base == packId)
            continue;

        const auto bpm = NameParser::parseRenderBpm (fileName);
        if (bpm < 0)
            continue;

        const auto found = indexByName.find (base);
        if (found != indexByName.end())
            elements[found->second].renders[bpm] = toStd (file.getFullPathName());
    }
}

std::string LibraryScanner::toJson (const Library& library)
{
    struct Keys
    {
        const juce::Identifier rootPath { "rootPath" }, packs { "packs" }, id { "id" }, name { "name" }, key { "key" },
            bpm { "bpm" }, version { "version" }, author { "author" }, checkedBy { "checkedBy" }, genre { "genre" },
            coverPath { "coverPath" }, elements { "elements" }, category { "category" }, subcategory { "subcategory" },
            device { "device" }, hasProjectFolder { "hasProjectFolder" }, alcPath { "alcPath" }, renders { "renders" };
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
        packs.add (juce::var (p.get()));
    }

    juce::DynamicObject::Ptr root (new juce::DynamicObject());
    root->setProperty (k.rootPath, text (library.rootPath));
    root->setProperty (k.packs, std::move (packs));

    return toStd (juce::JSON::toString (juce::var (root.get()), false, 15));
}

std::pair<int, int> LibraryScanner::detectAbletonVersion()
{
    return detectVersionOfBundleAround (juce::File::getSpecialLocation (juce::File::hostApplicationPath));
}

std::pair<int, int> LibraryScanner::detectVersionOfBundleAround (const juce::File& executable)
{
    if (executable.getFullPathName().isEmpty())
        return { 0, 0 };

    auto f = executable;
    while (f.exists() && ! f.getFileName().endsWith (".app"))
    {
        const auto parent = f.getParentDirectory();
        if (parent == f)
            break;
        f = parent;
    }

    if (! f.getFileName().endsWith (".app") || ! f.getChildFile ("Contents/Info.plist").existsAsFile())
        return { 0, 0 };

    if (const auto version = BundleInfo::getInfoString (f, "CFBundleShortVersionString"))
        return parseMajorMinor (*version);
    return { 0, 0 };
}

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
