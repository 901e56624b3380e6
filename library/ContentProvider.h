#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvelo
{

/**
    The one door through which the rest of the plug-in reads the library: the
    library JSON, and the bytes of the cover images and preview renders that it
    names. The processor owns one provider at a time.

    Threads: message thread only, except where a member says otherwise (a
    rescan runs on a thread of the provider's own).
*/
class ContentProvider
{
public:
    virtual ~ContentProvider() = default;

    /** The library JSON text, kept by the provider: the reference stays valid, and the text
        unchanged, until takeFinishedRescan() installs a new library (both on the message
        thread). May scan the library on first use (message thread). */
    virtual const std::string& getLibraryJson() = 0;

    /** The library JSON as bytes the caller owns (a web view resource). */
    virtual std::vector<std::byte> takeLibraryJsonBytes() = 0;

    /** The library JSON in the page's compact form, in gzip's format (see CompactLibraryJson),
        as bytes the caller owns. */
    virtual std::vector<std::byte> takeCompactLibraryBytes() = 0;

    /** The packs without their clips (see LibraryJsonWriter::writePacks), kept like the
        library JSON and valid as long. */
    virtual const std::string& getLibraryPacksJson() = 0;

    /** Whether takeLibraryJsonBytes() would answer at once: the library has loaded and
        its bytes for the page need not be copied now. Message thread; cheap. */
    virtual bool isLibraryReady() { return true; }

    /** The same for takeCompactLibraryBytes(). Message thread; cheap. */
    virtual bool isCompactLibraryReady() { return isLibraryReady(); }

    /** Whether getLibraryPacksJson() would answer without waiting. Message thread; cheap. */
    virtual bool arePacksReady() { return true; }

    /** A cover image named by the library JSON, or nothing. Reads the file. */
    virtual std::optional<juce::WebBrowserComponent::Resource> getCoverData (const std::string& path) = 0;

    /** An audio file named by the library JSON, or nothing. Reads the file. */
    virtual std::optional<juce::WebBrowserComponent::Resource> getAudioFileData (const std::string& path) = 0;

    /** The library folder the provider reads. */
    virtual std::string getRootPath() const = 0;

    /** Whether the library has been scanned and its folder looks different since
        (see LibraryChangeCheck); false before the first scan. A stat of every folder the
        scanner reads (tenths of a second for thousands of packs): the system itself runs
        it only away from the message thread (rescanIfChanged); tests and benchmarks call it. */
    virtual bool hasChangedSinceScan() { return false; }

    /** Compares the library folder with the last scan away from the message thread (see
        hasChangedSinceScan) and rescans there when it differs, as startRescan does. Nothing
        before the first scan. Message thread; returns at once. */
    virtual void rescanIfChanged() {}

    /** Starts a full scan away from the message thread; the JSON in use stays until
        takeFinishedRescan(). A rescan asked for while one runs is run after it.
        Message thread. */
    virtual void startRescan() {}

    /** Installs a finished rescan: true when a new library JSON is now in use.
        Message thread; never waits for a running scan. */
    virtual bool takeFinishedRescan() { return false; }
};

} // namespace tarvelo
