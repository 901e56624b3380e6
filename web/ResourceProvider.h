#pragma once

#include "library/ContentProvider.h"

#include <cstdint>

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvelo
{

class LibraryAnalysis;

/**
    Answers every request of the plug-in's web view: a small JSON interface under
    "api/" (the library, system information, global settings with the host tempo,
    waveform peaks, covers and preview audio) and the files of the web interface
    in the bundle's "Resources/ui" folder, with "index.html" for paths that name
    no file and a built-in page when the interface has no "index.html".

    The provider owns no state of its own but the requests it answers later:
    everything dynamic is reached through the callbacks, called anew on every
    request, so it always sees the processor's current objects. Nothing is cached
    here between requests; the library JSON is the content provider's kept text,
    so a repeated request costs one copy of it. A library route asked for while
    the library is still loading (see ContentProvider::isLibraryReady) is, inside
    the web view's request, taken to be answered later (JUCE patch 0012) and kept
    until answerWaitingRequests() finds the library ready; elsewhere it waits.

    Request paths come from outside (the page, or any document the web view
    shows), so a path never reads a file outside the interface folder: the
    resolved file, with every symbolic link followed, must lie inside the
    resolved interface folder. Covers and audio are confined to the library
    folder by the content provider.

    Threads: message thread only (the web view calls getResource there and
    waits for the answer). No lock is taken. Nothing here is for the audio thread:
    every request allocates, and most read files.
*/
class ResourceProvider
{
public:
    /** The functions through which the provider reaches the processor. The first five
        must be set: they are called without being tested; getAnalysis may be left empty. */
    struct Callbacks
    {
        /** The waveform peaks of the preview loaded last; empty before any. */
        std::function<std::vector<float>()> getWaveformPeaks;
        /** A new global-settings object. */
        std::function<juce::var()> getGlobalSettings;
        /** The host tempo rounded to whole beats per minute. */
        std::function<int()> getCurrentHostBpm;
        /** The system-information object. */
        std::function<juce::var()> getSystemInfo;
        /** The processor's current content provider, which also keeps the library JSON
            (its first use scans the library). */
        std::function<ContentProvider&()> getContentProvider;
        /** The library's analysis (similar sounds, waveforms), or nullptr; the analysis
            routes answer empty without it. */
        std::function<LibraryAnalysis*()> getAnalysis;
    };

    /** Takes the callbacks over. Nothing else happens; the interface folder is
        located, on every request, next to the plug-in's binary. */
    explicit ResourceProvider (Callbacks callbacks);

    /** The same with a fixed interface folder instead of the one next to the binary.
        Only for the tests and the development server, whose binaries do not sit in a
        plug-in bundle; the plug-in's editor uses the constructor above. */
    ResourceProvider (Callbacks callbacks, const juce::File& uiFolder);

    /** Answers one request path (the URL's path part, beginning with "/"): a resource
        to be served with status 200, or nothing (404). Message thread. */
    std::optional<juce::WebBrowserComponent::Resource> getResource (const juce::String& path);

    /** Answers the requests kept while the library was loading, or while the clip a similar
        sounds request names was being analysed, those that can be answered now. Message
        thread; cheap when none waits. */
    void answerWaitingRequests();

    /** How many requests wait for the library or an analysis. */
    size_t getNumWaitingRequests() const noexcept { return waiting.size(); }

    /** One file of the interface folder (relativePath may name a subfolder's file),
        or the built-in page for a missing "index.html", or nothing. A path that
        leads outside the interface folder in any way gets nothing. Message thread. */
    std::optional<juce::WebBrowserComponent::Resource> loadUiFile (const juce::String& relativePath);

    /** The interface folder: the fixed one given at construction, or else the first
        existing candidate next to the plug-in's binary (see locateUiResourceDir). */
    juce::File getUiResourceDir() const;

    /** The interface folder for a plug-in binary: the first existing directory of
        the binary's parent's parent (the bundle's "Contents"), its fifth ancestor
        and its fourth ancestor (the folder holding the bundle), each with the child
        "Resources/ui"; the first candidate when none exists. */
    static juce::File locateUiResourceDir (const juce::File& executableFile);

    /** The bytes of text, unchanged (UTF-8 stays UTF-8). */
    static std::vector<std::byte> toBytes (const std::string& text);

    /** The page served for "index.html" when the interface folder has none: it shows
        the pack and element counts of the library and the start of its JSON. */
    static const char* const kBuiltInPage;

    /** The largest "limit" api/similar.json accepts, and the one it takes without one. */
    static constexpr int kMaxSimilarLimit = 1000, kDefaultSimilarLimit = 50;
    /** The most clips api/waveforms.json answers for in one request. */
    static constexpr int kMaxWaveformsPerRequest = 200;

private:
    // The answer to api/similar.json, or nothing while its clip is being analysed (when
    // mayWait is false; else it waits for that here).
    std::optional<juce::WebBrowserComponent::Resource> similarAnswer (const juce::String& query, bool mayWait);

    struct WaitingRequest
    {
        juce::String path;
        std::function<void (std::optional<juce::WebBrowserComponent::Resource>)> answer;
    };

    Callbacks callbacks;
    juce::File fixedUiFolder;
    std::vector<WaitingRequest> waiting;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResourceProvider)
};

} // namespace tarvelo
