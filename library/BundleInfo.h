#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace tarvelo
{

/**
    Reads values from an application bundle's information dictionary, the
    file "Contents/Info.plist" of a ".app" folder.

    On macOS the dictionary is read through CoreFoundation's bundle functions,
    which understand every property-list format. Elsewhere there is no
    CoreFoundation, so a small reader of our own handles XML property lists,
    the format in which applications ship the file on disk; a binary property
    list then reads as absent.

    Stateless; every operation may run on any thread. The XML reader never
    follows external entities or DTD references, so a crafted file can make it
    read nothing but its own text.
*/
class BundleInfo
{
public:
    /** Values of 64 bytes or more are not read, as CFStringGetCString into a
        64-byte buffer would refuse them on macOS. */
    static constexpr std::size_t kMaxValueBytes = 63;

    /** The string value of a key of the bundle's information dictionary, as UTF-8;
        nothing when the file, the key or a string value is missing, or the value
        is longer than kMaxValueBytes. Reads the file; not for the audio thread. */
    static std::optional<std::string> getInfoString (const juce::File& bundle, const juce::String& key);

    /** The XML property-list reader: the string value of a key of the top-level
        dictionary in the given text, or nothing. Values of nested dictionaries and
        non-string values are not matched. */
    static std::optional<std::string> findStringInXmlPropertyList (const juce::String& plistText,
                                                                   const juce::String& key);
};

} // namespace tarvelo
