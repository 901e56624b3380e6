#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>
#include <string>

namespace tarvelo
{

/**
    The one door through which the rest of the plug-in reads the library: the
    library JSON, and the bytes of the cover images and preview renders that it
    names. The processor owns one provider at a time.

    Threads: message thread only; implementations take no lock.
*/
class ContentProvider
{
public:
    virtual ~ContentProvider() = default;

    /** The library JSON text, kept by the provider: the reference stays valid, and the text
        unchanged, for the provider's life. May scan the library on first use (message thread). */
    virtual const std::string& getLibraryJson() = 0;

    /** A cover image named by the library JSON, or nothing. Reads the file. */
    virtual std::optional<juce::WebBrowserComponent::Resource> getCoverData (const std::string& path) = 0;

    /** An audio file named by the library JSON, or nothing. Reads the file. */
    virtual std::optional<juce::WebBrowserComponent::Resource> getAudioFileData (const std::string& path) = 0;

    /** The library folder the provider reads. */
    virtual std::string getRootPath() const = 0;
};

} // namespace tarvelo
