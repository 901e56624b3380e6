/*
 * Looks up one string in a bundle's information dictionary. On macOS CoreFoundation reads the
 * bundle; elsewhere Contents/Info.plist is loaded as text and searched by
 * findStringInXmlPropertyList. Either way getInfoString gives no value when the key is missing,
 * its value is not a string, or the text is longer than kMaxValueBytes.
 */
#include "library/BundleInfo.h"

#if JUCE_MAC
    #include <CoreFoundation/CoreFoundation.h>
#endif

namespace tarvelo
{

namespace
{
// An information dictionary is a few kilobytes; anything far larger is not one.
constexpr juce::int64 kMaxPlistBytes = 4 * 1024 * 1024;

std::optional<std::string> limited (std::string value)
{
    if (value.size() > BundleInfo::kMaxValueBytes)
        return std::nullopt;
    return value;
}
} // namespace

std::optional<std::string> BundleInfo::findStringInXmlPropertyList (const juce::String& plistText,
                                                                    const juce::String& key)
{
    // Parsed from text, without an input source, so that DTD and entity references
    // cannot make the parser open other files.
    juce::XmlDocument document (plistText);
    const auto root = document.getDocumentElement();
    if (root == nullptr || ! root->hasTagName ("plist"))
        return std::nullopt;

    const auto* dict = root->getFirstChildElement();
    if (dict == nullptr || ! dict->hasTagName ("dict"))
        return std::nullopt;

    // A dictionary is a flat run of <key> elements, each followed by its value element.
    for (const auto* child = dict->getFirstChildElement(); child != nullptr; child = child->getNextElement())
    {
        if (! child->hasTagName ("key"))
            continue;

        const auto* value = child->getNextElement();
        if (child->getAllSubText() == key)
        {
            // The first match decides: a key with a value of another type ends the search instead
            // of looking for a later duplicate.
            if (value == nullptr || ! value->hasTagName ("string"))
                return std::nullopt;
            return value->getAllSubText().toStdString();
        }

        // Steps over the value, so the loop goes on with the next key. If another key follows
        // directly, it is not skipped: in key A, key B, string x, B is still found with x.
        if (value != nullptr && ! value->hasTagName ("key"))
            child = value;
    }

    return std::nullopt;
}

std::optional<std::string> BundleInfo::getInfoString (const juce::File& bundle, const juce::String& key)
{
#if JUCE_MAC
    std::optional<std::string> result;

    const auto path = bundle.getFullPathName();
    auto pathRef = CFStringCreateWithCString (kCFAllocatorDefault, path.toRawUTF8(), kCFStringEncodingUTF8);
    auto keyRef = CFStringCreateWithCString (kCFAllocatorDefault, key.toRawUTF8(), kCFStringEncodingUTF8);
    if (pathRef != nullptr && keyRef != nullptr)
    {
        if (auto url = CFURLCreateWithFileSystemPath (kCFAllocatorDefault, pathRef, kCFURLPOSIXPathStyle, true))
        {
            auto cfBundle = CFBundleCreate (kCFAllocatorDefault, url);
            CFRelease (url);

            if (cfBundle != nullptr)
            {
                auto value = CFBundleGetValueForInfoDictionaryKey (cfBundle, keyRef);
                // One byte more than the limit, for the terminating zero. CFStringGetCString fails
                // when the text does not fit, so an overlong value gives nothing rather than a cut
                // one.
                char buffer[kMaxValueBytes + 1] = {};
                if (value != nullptr && CFGetTypeID (value) == CFStringGetTypeID()
                    && CFStringGetCString ((CFStringRef) value, buffer, sizeof (buffer), kCFStringEncodingUTF8))
                    result = std::string (buffer);
                // value belongs to the bundle and was not retained, so its text is copied into
                // result before this release.
                CFRelease (cfBundle);
            }
        }
    }
    // CFRelease must not be given null, and either string may have failed alone.
    if (pathRef != nullptr)
        CFRelease (pathRef);
    if (keyRef != nullptr)
        CFRelease (keyRef);
    return result;
#else
    const auto plist = bundle.getChildFile ("Contents").getChildFile ("Info.plist");
    if (! plist.existsAsFile() || plist.getSize() > kMaxPlistBytes)
        return std::nullopt;

    if (auto value = findStringInXmlPropertyList (plist.loadFileAsString(), key))
        return limited (std::move (*value));
    return std::nullopt;
#endif
}

} // namespace tarvelo
