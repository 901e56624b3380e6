#include "library/LibraryPatch.h"

#include "core/DiagnosticLog.h"
#include "library/CompactLibraryJson.h"
#include "library/LibraryChangeCheck.h"
#include "library/LibraryJsonWriter.h"
#include "library/LibraryScanner.h"
#include "library/Utf8.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvelo
{

namespace
{
constexpr std::string_view kPacksOpen = "\r\n  \"packs\": [";
constexpr std::string_view kPackStart = "\r\n    {";
constexpr std::string_view kPackEnd = "\r\n    }";
constexpr std::string_view kPacksClose = "\r\n  ]\r\n}";
constexpr std::string_view kNoPacksClose = "]\r\n}";

/** A document cut into the text before its packs and each pack's object. */
struct SplitDocument
{
    std::string_view head; // up to and including the packs' "["
    std::vector<std::string_view> packs; // "{" to "}"
};

std::optional<SplitDocument> split (std::string_view text)
{
    SplitDocument document;
    const auto open = text.find (kPacksOpen);
    if (open == std::string_view::npos)
        return std::nullopt;
    auto at = open + kPacksOpen.size();
    document.head = text.substr (0, at);
    if (text.substr (at) == kNoPacksClose)
        return document;

    for (;;)
    {
        if (text.compare (at, kPackStart.size(), kPackStart) != 0)
            return std::nullopt;
        const auto begin = at + kPackStart.size() - 1;
        const auto end = text.find (kPackEnd, begin);
        if (end == std::string_view::npos)
            return std::nullopt;
        at = end + kPackEnd.size();
        document.packs.push_back (text.substr (begin, at - begin));
        if (at < text.size() && text[at] == ',')
        {
            ++at;
            continue;
        }
        if (text.substr (at) != kPacksClose)
            return std::nullopt;
        return document;
    }
}

/** The compact library text (CompactLibraryJson) cut into its first line, up to and including
    the packs' "[", and each pack's line, without its line break and comma. */
std::optional<SplitDocument> splitCompact (std::string_view text)
{
    SplitDocument document;
    auto at = text.find ('\n');
    if (at == std::string_view::npos || at == 0 || text[at - 1] != '[')
        return std::nullopt;
    document.head = text.substr (0, at);
    for (;;)
    {
        // text[at] is the line break before a line.
        if (text.substr (at) == "\n]}")
            return document;
        const auto next = text.find ('\n', at + 1);
        if (next == std::string_view::npos)
            return std::nullopt;
        auto line = text.substr (at + 1, next - at - 1);
        const bool last = text.substr (next) == "\n]}";
        if (! last)
        {
            if (line.empty() || line.back() != ',')
                return std::nullopt;
            line.remove_suffix (1);
        }
        if (line.size() < 2 || line.front() != '{' || line.back() != '}')
            return std::nullopt;
        document.packs.push_back (line);
        at = next;
    }
}

std::string joinCompact (const SplitDocument& document)
{
    std::size_t size = document.head.size() + 3;
    for (const auto& pack : document.packs)
        size += pack.size() + 2;
    std::string out;
    out.reserve (size);
    out += document.head;
    for (std::size_t i = 0; i < document.packs.size(); ++i)
    {
        out += '\n';
        out += document.packs[i];
        if (i + 1 < document.packs.size())
            out += ',';
    }
    out += "\n]}";
    return out;
}

/** The string value of a pack's member in its compact line (the text after `label`, which
    holds the member's name and `":"`), unescaped: the first such label is the pack's own, as
    "id" and "name" are its first members (no string holds `","` unescaped). */
std::optional<std::string> memberText (std::string_view pack, std::string_view label)
{
    const auto found = pack.find (label);
    if (found == std::string_view::npos)
        return std::nullopt;
    std::string out;
    if (LibraryJsonWriter::readString (pack, found + label.size() - 1, out) == std::string::npos)
        return std::nullopt;
    return out;
}

// The laid-out library JSON's length of so many packs whose own texts are so long together.
std::uint64_t layoutSize (std::size_t headSize, std::size_t packs, std::uint64_t packBytes)
{
    if (packs == 0)
        return headSize + kNoPacksClose.size();
    return headSize + packBytes + packs * (kPackStart.size() - 1) + (packs - 1) + kPacksClose.size();
}

std::string join (const SplitDocument& document)
{
    std::size_t size = document.head.size() + kPacksClose.size();
    for (const auto& pack : document.packs)
        size += pack.size() + kPackStart.size();
    std::string out;
    out.reserve (size);
    out += document.head;
    for (std::size_t i = 0; i < document.packs.size(); ++i)
    {
        if (i > 0)
            out += ',';
        out += kPackStart.substr (0, kPackStart.size() - 1);
        out += document.packs[i];
    }
    out += document.packs.empty() ? kNoPacksClose : kPacksClose;
    return out;
}

double millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

std::shared_ptr<const ScannedLibrary> LibraryPatch::apply (const std::shared_ptr<const ScannedLibrary>& baseLibrary,
                                                           const std::string& rootPath,
                                                           const std::set<std::string>& packFolders,
                                                           const std::atomic<bool>* stop)
{
    const auto& base = *baseLibrary;
    if (base.packPrints == nullptr || base.compactGzip == nullptr || base.packsJson == nullptr)
        return nullptr;
    // The compact text is all that is kept of the library: unpacked for the splice, freed after.
    const auto compact = base.compactJson();
    auto library = splitCompact (compact);
    auto summary = split (*base.packsJson);
    if (! library || ! summary || library->packs.size() != summary->packs.size())
    {
        diagLog ("[LIBRARY] the library's text is not as written, scanning the whole folder");
        return nullptr;
    }

    const auto started = std::chrono::steady_clock::now();
    auto result = std::make_shared<ScannedLibrary>();
    result->scanStarted = SharedLibrary::nextScanStamp();
    result->fingerprintTaken = started;
    auto prints = std::make_shared<LibraryChangeCheck::PackPrints> (*base.packPrints);

    // The names of the packs in the text, in its order: where a pack goes, and which one a
    // folder had.
    std::vector<std::string> ids, names;
    ids.reserve (library->packs.size());
    names.reserve (library->packs.size());
    for (const auto pack : library->packs)
    {
        auto id = pack.substr (0, 7) == "{\"id\":\"" ? memberText (pack, "{\"id\":\"") : std::nullopt;
        auto name = memberText (pack, ",\"name\":\"");
        if (! id || ! name)
        {
            diagLog ("[LIBRARY] the library's text is not as written, scanning the whole folder");
            return nullptr;
        }
        ids.push_back (std::move (*id));
        names.push_back (std::move (*name));
    }

    // The laid-out JSON's length, kept without its text: the packs' own share of it, less the
    // packs taken out, plus those put in.
    // (The head's layout ends with the line break and indent before a first pack.)
    const auto headSize = CompactLibraryJson::libraryJsonSize (library->head) - (kPackStart.size() - 1);
    const auto baseLayout = layoutSize (headSize, library->packs.size(), 0);
    if (base.jsonSize < baseLayout)
    {
        diagLog ("[LIBRARY] the library's text is not as written, scanning the whole folder");
        return nullptr;
    }
    std::uint64_t packBytes = base.jsonSize - baseLayout;

    std::deque<std::string> written; // the new packs' texts, which the documents point into
    LibraryScanner scanner;
    double scanning = 0.0;
    bool textChanged = false;
    for (const auto& folder : packFolders)
    {
        if (stop != nullptr && stop->load())
            return nullptr;
        const auto scanStart = std::chrono::steady_clock::now();
        if (auto print = LibraryChangeCheck::packPrint (rootPath, folder))
            (*prints)[folder] = *print;
        else
            prints->erase (folder);
        auto pack = scanner.scanPackFolder (rootPath, folder);
        scanning += millisecondsSince (scanStart);

        const auto old = std::find (ids.begin(), ids.end(), folder);
        if (pack && old != ids.end())
        {
            // Touched but read the same (a file's times set, a file the scanner ignores added).
            const auto at = (std::size_t) (old - ids.begin());
            if (library->packs[at] == CompactLibraryJson::packLine (LibraryJsonWriter::writePack (*pack))
                && names[at] == pack->name)
                continue;
        }
        textChanged = textChanged || pack.has_value() || old != ids.end();
        if (old != ids.end())
        {
            const auto at = (std::size_t) (old - ids.begin());
            packBytes -=
                std::min<std::uint64_t> (packBytes, CompactLibraryJson::libraryJsonSize (library->packs[at], 2));
            ids.erase (old);
            names.erase (names.begin() + (std::ptrdiff_t) at);
            library->packs.erase (library->packs.begin() + (std::ptrdiff_t) at);
            summary->packs.erase (summary->packs.begin() + (std::ptrdiff_t) at);
        }
        if (! pack)
            continue;

        const auto at = (std::size_t) (std::upper_bound (names.begin(), names.end(), pack->name) - names.begin());
        const auto laidOut = LibraryJsonWriter::writePack (*pack);
        packBytes += laidOut.size();
        const auto& packText = written.emplace_back (CompactLibraryJson::packLine (laidOut));
        const auto& summaryText = written.emplace_back (LibraryJsonWriter::writePackSummary (*pack));
        ids.insert (ids.begin() + (std::ptrdiff_t) at, pack->id);
        names.insert (names.begin() + (std::ptrdiff_t) at, pack->name);
        library->packs.insert (library->packs.begin() + (std::ptrdiff_t) at, packText);
        summary->packs.insert (summary->packs.begin() + (std::ptrdiff_t) at, summaryText);
    }

    juce::String list;
    for (const auto& folder : packFolders)
        list << (list.isEmpty() ? "" : ", ") << fromStd (folder);
    diagLog ("[LIBRARY] packs scanned again: " + juce::String ((int) packFolders.size()) + " of "
             + juce::String ((juce::int64) library->packs.size()) + " (" + list + "), scanning "
             + juce::String (scanning, 1) + " ms");
    result->packCount = (std::int64_t) library->packs.size();
    result->fingerprint = LibraryChangeCheck::fingerprintOf (*prints);
    result->packPrints = std::move (prints);
    if (! textChanged)
    {
        if (result->fingerprint == base.fingerprint)
            return baseLibrary;
        result->packsJson = base.packsJson;
        result->jsonSize = base.jsonSize;
        result->compactGzip = base.compactGzip;
        result->packCount = base.packCount;
        return result;
    }
    result->packsJson = std::make_shared<const std::string> (join (*summary));
    result->jsonSize = layoutSize (headSize, library->packs.size(), packBytes);
    if (stop != nullptr && stop->load())
        return nullptr;
    result->compactGzip = std::make_shared<const std::string> (CompactLibraryJson::gzipped (joinCompact (*library)));
    diagLog ("[LIBRARY] library made again around them in " + juce::String (millisecondsSince (started), 1) + " ms");

    return result;
}

} // namespace tarvelo
