#include "web/ResourceProvider.h"

#include "analysis/LibraryAnalysis.h"
#include "core/DiagnosticLog.h"
#include "library/LibraryJsonWriter.h"
#include "library/LocalContentProvider.h"
#include "library/PreparedBytes.h"
#include "library/Utf8.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if ! JUCE_WINDOWS
    #include <sys/stat.h>
#endif

#if JUCE_LINUX
namespace juce
{
// Added by scripts/juce-patches/0012-webview-resource-answered-later.patch; weak, so that a
// JUCE without the patch still links (and the library routes wait, as before).
std::function<void (std::optional<WebBrowserComponent::Resource>)> takeResourceRequestForLaterAnswer()
    __attribute__ ((weak));
} // namespace juce
#endif

namespace tarvelo
{

const char* const ResourceProvider::kBuiltInPage = R"page(
<!DOCTYPE html>
<html lang="en">
<head>
    <meta charset="UTF-8">
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <title>Tarvelo</title>
    <style>
        * { margin: 0; padding: 0; box-sizing: border-box; }
        body {
            font-family: Inter, -apple-system, sans-serif;
            background: #151517;
            color: #EDECEC;
            display: flex;
            flex-direction: column;
            align-items: center;
            justify-content: center;
            height: 100vh;
            -webkit-font-smoothing: antialiased;
        }
        h1 { font-size: 18px; font-weight: 650; letter-spacing: -1px; margin-bottom: 8px; }
        p { font-size: 13px; color: #828293; letter-spacing: -0.2px; }
        .status { color: #9DDDF0; margin-top: 16px; font-size: 12px; }
        .json-preview {
            margin-top: 24px;
            background: #222224;
            border: 1px solid #303032;
            border-radius: 8px;
            padding: 16px;
            max-width: 380px;
            max-height: 400px;
            overflow: auto;
            font-family: monospace;
            font-size: 11px;
            color: #B7B7C0;
            white-space: pre-wrap;
            word-break: break-all;
        }
    </style>
</head>
<body>
    <h1>Tarvelo</h1>
    <p>Angular UI not built yet — showing library index</p>
    <div class="status" id="status">Loading library...</div>
    <div class="json-preview" id="jsonPreview"></div>
    <script>
        fetch('/api/library.json')
            .then(response => response.json())
            .then(data => {
                const packs = data.packs || [];
                const elements = packs.reduce((sum, pack) => sum + (pack.elements || []).length, 0);
                document.getElementById('status').textContent =
                    packs.length + ' packs, ' + elements + ' elements indexed';
                document.getElementById('jsonPreview').textContent =
                    JSON.stringify(data, null, 2).substring(0, 3000);
            })
            .catch(error => {
                document.getElementById('status').textContent = 'No library found';
                document.getElementById('jsonPreview').textContent = error.message;
            });
    </script>
</body>
</html>
)page";

namespace
{
using Resource = juce::WebBrowserComponent::Resource;

constexpr const char* kCoversPrefix = "api/covers/";
constexpr const char* kAudioPrefix = "api/audio/";

Resource makeResource (std::vector<std::byte> data, const juce::String& mimeType)
{
    Resource resource;
    resource.data = std::move (data);
    resource.mimeType = mimeType;
    return resource;
}

// The multi-line JSON layout with up to 15 decimal places, as UTF-8.
Resource jsonAnswer (const juce::var& value)
{
    return makeResource (ResourceProvider::toBytes (juce::JSON::toString (value, false, 15).toStdString()),
                         "application/json");
}

std::string peaksText (const std::vector<float>& peaks)
{
    std::string text = "[";
    for (size_t i = 0; i < peaks.size(); ++i)
    {
        if (i > 0)
            text += ",";
        text += std::isfinite (peaks[i]) ? std::to_string (peaks[i]) : std::string ("0");
    }
    return text + "]";
}

// A cover or audio key: the rest of the path, unescaped; nothing when the bytes it
// decodes to are not text.
std::optional<std::string> decodedKey (const juce::String& escaped)
{
    auto key = juce::URL::removeEscapeChars (escaped).toStdString();
    if (! isWellFormedUtf8 (key))
        return std::nullopt;
    return key;
}

// A path that names something outside the folder it is taken relative to, whatever
// is on disk: an absolute or home-relative path, or one with a ".." segment.
bool leadsOutsideAsWritten (const juce::String& relativePath)
{
    if (juce::File::isAbsolutePath (relativePath))
        return true;

    juce::StringArray segments;
    segments.addTokens (relativePath, "/\\", {});
    return segments.contains ("..");
}

enum class UiLookup
{
    found,
    missing,
    outside
};

#if ! JUCE_WINDOWS
// The path with every symbolic link, "." and ".." resolved; nothing when it does not exist.
std::optional<std::string> realPathOf (const juce::String& path)
{
    char buffer[PATH_MAX];
    if (realpath (path.toRawUTF8(), buffer) == nullptr)
        return std::nullopt;
    return std::string (buffer);
}
#endif

// Finds relativePath in the interface folder. The file to read is returned in resolved:
// with every link followed, so that the file read is the one that was checked.
UiLookup lookUpUiFile (const juce::File& dir, const juce::String& relativePath, juce::File& resolved)
{
    if (relativePath.isEmpty() || ! isWellFormedUtf8 (relativePath.toStdString())
        || leadsOutsideAsWritten (relativePath))
        return UiLookup::outside;

    const auto file = dir.getChildFile (relativePath);
    if (! file.isAChildOf (dir))
        return UiLookup::outside;

#if JUCE_WINDOWS
    if (! file.existsAsFile())
        return UiLookup::missing;
    resolved = file;
    return UiLookup::found;
#else
    const auto realDir = realPathOf (dir.getFullPathName());
    const auto realFile = realPathOf (file.getFullPathName());
    if (! realDir || ! realFile)
        return UiLookup::missing;

    // A symbolic link inside the folder may lead anywhere.
    const auto prefix = *realDir == "/" ? *realDir : *realDir + "/";
    if (realFile->size() <= prefix.size() || realFile->compare (0, prefix.size(), prefix) != 0)
        return UiLookup::outside;

    // Only regular files: a folder has no data, and a FIFO or device would block the
    // message thread or never end.
    struct stat info;
    if (stat (realFile->c_str(), &info) != 0 || ! S_ISREG (info.st_mode))
        return UiLookup::missing;

    resolved = juce::File (juce::String::fromUTF8 (realFile->data(), (int) realFile->size()));
    return UiLookup::found;
#endif
}
} // namespace

namespace
{
// How long a request for the similar sounds of a clip waits for its analysis where it
// cannot be answered later (the development server, the tests).
constexpr int kSimilarWaitMilliseconds = 20000;

// A query's values of one name, %XX decoded ("+" stays "+": the page escapes with
// encodeURIComponent); a value that decodes to malformed text is left out.
std::vector<std::string> queryValues (const juce::String& query, const char* name)
{
    std::vector<std::string> values;
    juce::StringArray pairs;
    pairs.addTokens (query, "&", {});
    for (const auto& pair : pairs)
    {
        if (pair.upToFirstOccurrenceOf ("=", false, false) != name)
            continue;
        const auto raw = pair.fromFirstOccurrenceOf ("=", false, false).toStdString();
        std::string value;
        for (std::size_t i = 0; i < raw.size(); ++i)
        {
            const auto hex = [&raw] (std::size_t at)
            {
                return at < raw.size()
                           ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) raw[at])
                           : -1;
            };
            if (raw[i] == '%' && hex (i + 1) >= 0 && hex (i + 2) >= 0)
            {
                value += (char) (hex (i + 1) * 16 + hex (i + 2));
                i += 2;
            }
            else
                value += raw[i];
        }
        if (isWellFormedUtf8 (value) && value.find ('\0') == std::string::npos)
            values.push_back (std::move (value));
    }
    return values;
}

juce::String shown (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) std::min<std::size_t> (text.size(), 300));
}

void appendCounts (std::string& out, const LibraryAnalysis* analysis)
{
    const auto progress = analysis != nullptr ? analysis->getProgress() : LibraryAnalysis::Progress {};
    out += "\"analysed\": " + std::to_string (progress.analysed) + ", \"total\": " + std::to_string (progress.total);
}

Resource emptySimilar (const LibraryAnalysis* analysis)
{
    std::string out = "{\"elements\": [], ";
    appendCounts (out, analysis);
    out += "}";
    return makeResource (ResourceProvider::toBytes (out), "application/json");
}

std::function<void (std::optional<Resource>)> takeRequestForLaterAnswer()
{
#if JUCE_LINUX
    if (&juce::takeResourceRequestForLaterAnswer != nullptr)
        return juce::takeResourceRequestForLaterAnswer();
#endif
    return {};
}

// Whether a library route (a path without its leading "/") would be answered without a
// wait; nothing for any other path.
std::optional<bool> libraryRouteReady (ContentProvider& content, const juce::String& p)
{
    if (p == "api/library.json")
        return content.isLibraryReady();
    if (p == "api/library-compact.json.gz")
        return content.isCompactLibraryReady();
    if (p == "api/library-packs.json")
        return content.arePacksReady();
    return std::nullopt;
}
} // namespace

ResourceProvider::ResourceProvider (Callbacks callbacksToUse) : callbacks (std::move (callbacksToUse)) {}

ResourceProvider::ResourceProvider (Callbacks callbacksToUse, const juce::File& uiFolder) :
    callbacks (std::move (callbacksToUse)), fixedUiFolder (uiFolder)
{
}

void ResourceProvider::answerWaitingRequests()
{
    if (waiting.empty())
        return;

    auto& content = callbacks.getContentProvider();
    for (auto it = waiting.begin(); it != waiting.end();)
    {
        const auto p = it->path.startsWithChar ('/') ? it->path.substring (1) : it->path;
        if (p.upToFirstOccurrenceOf ("?", false, false) == "api/similar.json")
        {
            // Answered once its clip is analysed; never waited for here.
            if (auto answer = similarAnswer (p.fromFirstOccurrenceOf ("?", false, false), false))
            {
                auto request = std::move (*it);
                it = waiting.erase (it);
                request.answer (std::move (answer));
            }
            else
                ++it;
            continue;
        }
        if (libraryRouteReady (content, p).value_or (true))
        {
            auto request = std::move (*it);
            it = waiting.erase (it);
            request.answer (getResource (request.path));
        }
        else
            ++it;
    }
}

std::optional<Resource> ResourceProvider::getResource (const juce::String& path)
{
    // Malformed text is no path at all (see isWellFormedUtf8).
    if (! isWellFormedUtf8 (path.toStdString()))
        return std::nullopt;

    const auto p = path.startsWithChar ('/') ? path.substring (1) : path;
    // Only the analysis routes take a query; every other path is matched whole, as it comes.
    const auto route = p.upToFirstOccurrenceOf ("?", false, false);
    const auto query = p.fromFirstOccurrenceOf ("?", false, false);

    if (route == "api/similar.json")
    {
        if (auto answer = similarAnswer (query, false))
            return answer;
        if (auto later = takeRequestForLaterAnswer())
        {
            waiting.push_back ({ path, std::move (later) });
            return std::nullopt;
        }
        return similarAnswer (query, true);
    }

    if (route == "api/analysis.json")
    {
        std::string out = "{";
        appendCounts (out, callbacks.getAnalysis ? callbacks.getAnalysis() : nullptr);
        return makeResource (toBytes (out + "}"), "application/json");
    }

    if (route == "api/waveforms.json")
    {
        auto* analysis = callbacks.getAnalysis ? callbacks.getAnalysis() : nullptr;
        auto paths = queryValues (query, "alcPath");
        if ((int) paths.size() > kMaxWaveformsPerRequest)
        {
            diagLog ("[SIMILAR] waveforms asked for " + juce::String ((int) paths.size())
                     + " clips, answering the first " + juce::String (kMaxWaveformsPerRequest));
            paths.resize ((std::size_t) kMaxWaveformsPerRequest);
        }
        std::string out = "{\"waveforms\": [";
        bool first = true;
        for (const auto& alcPath : paths)
        {
            const auto peaks = analysis != nullptr ? analysis->getWaveform (alcPath) : std::nullopt;
            if (! peaks)
                continue;
            out += first ? "{\"alcPath\": " : ", {\"alcPath\": ";
            LibraryJsonWriter::appendString (out, alcPath);
            out += ", \"peaks\": [";
            for (std::size_t i = 0; i < peaks->size(); ++i)
                out += (i > 0 ? "," : "") + std::to_string ((int) (*peaks)[i]);
            out += "]}";
            first = false;
        }
        return makeResource (toBytes (out + "]}"), "application/json");
    }

    if (p == "api/global-settings.json")
    {
        auto settings = callbacks.getGlobalSettings();
        if (auto* object = settings.getDynamicObject())
        {
            // A copy, so that the object behind the callback is never changed here.
            auto copy = std::make_unique<juce::DynamicObject>();
            for (const auto& property : object->getProperties())
                copy->setProperty (property.name, property.value);
            copy->setProperty ("currentHostBpm", callbacks.getCurrentHostBpm());
            settings = juce::var (copy.release());
        }
        return jsonAnswer (settings);
    }

    if (p == "api/system-info.json")
        return jsonAnswer (callbacks.getSystemInfo());

    // The library is still loading: the request is answered when it is ready (see
    // answerWaitingRequests), where the web view lets it wait without the message thread.
    if (! libraryRouteReady (callbacks.getContentProvider(), p).value_or (true))
        if (auto answer = takeRequestForLaterAnswer())
        {
            diagLog ("API_WAITING " + p + " until the library is loaded");
            waiting.push_back ({ path, std::move (answer) });
            return std::nullopt;
        }

    if (p == "api/library.json")
    {
        diagLog ("API_REQUEST /api/library.json");
        // The kept text, as bytes the resource owns: usually copied ahead of time.
        auto bytes = callbacks.getContentProvider().takeLibraryJsonBytes();
        diagLog ("API_RESPONSE library.json size=" + juce::String ((juce::int64) bytes.size()));
        return makeResource (std::move (bytes), "application/json");
    }

    // The same document in the page's compact form, gzipped (see CompactLibraryJson).
    if (p == "api/library-compact.json.gz")
    {
        diagLog ("API_REQUEST /api/library-compact.json.gz");
        auto bytes = callbacks.getContentProvider().takeCompactLibraryBytes();
        diagLog ("API_RESPONSE library-compact.json.gz size=" + juce::String ((juce::int64) bytes.size()));
        return makeResource (std::move (bytes), "application/gzip");
    }

    // The packs alone, small enough to show a large library's pack list at once.
    if (p == "api/library-packs.json")
        return makeResource (toBytes (callbacks.getContentProvider().getLibraryPacksJson()), "application/json");

    if (p == "api/waveform-peaks")
        return makeResource (toBytes (peaksText (callbacks.getWaveformPeaks())), "application/json");

    // Cover and audio keys are the absolute paths of the library JSON, possibly escaped.
    // A key that finds nothing (missing, or outside the library folder) falls through
    // to the interface files below.
    if (p.startsWith (kCoversPrefix))
        if (const auto key = decodedKey (p.substring ((int) std::strlen (kCoversPrefix))))
            if (auto cover = callbacks.getContentProvider().getCoverData (*key))
                return cover;

    if (p.startsWith (kAudioPrefix))
        if (const auto key = decodedKey (p.substring ((int) std::strlen (kAudioPrefix))))
            if (auto audio = callbacks.getContentProvider().getAudioFileData (*key))
                return audio;

    if (p.isEmpty() || p == "index.html")
        return loadUiFile ("index.html");

    if (auto file = loadUiFile (p))
        return file;

    // Paths with an extension are files that do not exist; the others are the page's
    // own routes and get the start page. A path that leads out of the interface folder
    // is neither and gets nothing.
    if (p.containsChar ('.'))
        return std::nullopt;

    juce::File resolved;
    if (lookUpUiFile (getUiResourceDir(), p, resolved) == UiLookup::outside)
        return std::nullopt;

    return loadUiFile ("index.html");
}

std::optional<Resource> ResourceProvider::similarAnswer (const juce::String& query, bool mayWait)
{
    auto* analysis = callbacks.getAnalysis ? callbacks.getAnalysis() : nullptr;
    const auto paths = queryValues (query, "alcPath");
    if (paths.empty())
    {
        diagLog ("[SIMILAR] no clip named: " + query.substring (0, 300));
        return emptySimilar (analysis);
    }
    const auto& alcPath = paths.front();

    int limit = kDefaultSimilarLimit;
    if (const auto limits = queryValues (query, "limit"); ! limits.empty())
    {
        const auto& text = limits.front();
        const bool digits = ! text.empty() && text.size() <= 4
                            && std::all_of (text.begin(), text.end(), [] (char c) { return c >= '0' && c <= '9'; });
        limit = digits ? std::stoi (text) : 0;
        if (limit < 1 || limit > kMaxSimilarLimit)
        {
            diagLog ("[SIMILAR] limit out of range (1 to " + juce::String (kMaxSimilarLimit) + "): " + shown (text));
            return emptySimilar (analysis);
        }
    }
    if (analysis == nullptr)
    {
        diagLog ("[SIMILAR] no analysis of the library: " + shown (alcPath));
        return emptySimilar (analysis);
    }

    auto answer = analysis->findSimilar (alcPath, limit);
    if (answer.status == LibraryAnalysis::Status::pending)
    {
        if (! mayWait)
            return std::nullopt;
        (void) analysis->waitUntilAnalysed (alcPath, kSimilarWaitMilliseconds);
        answer = analysis->findSimilar (alcPath, limit);
    }
    if (answer.status != LibraryAnalysis::Status::answered)
    {
        diagLog (juce::String ("[SIMILAR] ")
                 + (answer.status == LibraryAnalysis::Status::unknown      ? "unknown clip: "
                    : answer.status == LibraryAnalysis::Status::unreadable ? "clip cannot be analysed: "
                                                                           : "clip not analysed in time: ")
                 + shown (alcPath));
        return emptySimilar (analysis);
    }

    std::string out = "{\"elements\": [";
    char number[32];
    for (std::size_t i = 0; i < answer.elements.size(); ++i)
    {
        out += i > 0 ? ", {\"alcPath\": " : "{\"alcPath\": ";
        LibraryJsonWriter::appendString (out, answer.elements[i].first);
        const auto distance = answer.elements[i].second;
        std::snprintf (number, sizeof (number), "%.6g", std::isfinite (distance) ? (double) distance : 1.0e30);
        out += ", \"distance\": ";
        out += number;
        out += "}";
    }
    out += "], ";
    out += "\"analysed\": " + std::to_string (answer.progress.analysed)
           + ", \"total\": " + std::to_string (answer.progress.total) + "}";
    return makeResource (toBytes (out), "application/json");
}

std::optional<Resource> ResourceProvider::loadUiFile (const juce::String& relativePath)
{
    const auto dir = getUiResourceDir();

    juce::File resolved;
    if (lookUpUiFile (dir, relativePath, resolved) == UiLookup::found)
    {
        if (auto resource = LocalContentProvider::loadFileData (resolved))
        {
            // The type follows the name asked for, not that of a link's target.
            resource->mimeType = getMimeType (dir.getChildFile (relativePath).getFullPathName());
            return resource;
        }
    }

    if (relativePath == "index.html")
    {
        diagLog ("UI_FALLBACK index.html not found in " + dir.getFullPathName());
        return makeResource (toBytes (kBuiltInPage), "text/html");
    }

    return std::nullopt;
}

juce::File ResourceProvider::getUiResourceDir() const
{
    if (fixedUiFolder != juce::File())
        return fixedUiFolder;
    return locateUiResourceDir (juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}

juce::File ResourceProvider::locateUiResourceDir (const juce::File& executableFile)
{
    auto ancestor = [&executableFile] (int generations)
    {
        auto folder = executableFile;
        for (int i = 0; i < generations; ++i)
            folder = folder.getParentDirectory();
        return folder;
    };

    const juce::File candidates[] = { ancestor (2).getChildFile ("Resources/ui"),
                                      ancestor (5).getChildFile ("Resources/ui"),
                                      ancestor (4).getChildFile ("Resources/ui") };
    for (const auto& candidate : candidates)
        if (candidate.isDirectory())
            return candidate;
    return candidates[0];
}

std::vector<std::byte> ResourceProvider::toBytes (const std::string& text) { return PreparedBytes::copyOf (text); }

} // namespace tarvelo
