/*
 * Reads single strings out of a macOS property list as optionals, so that an empty value stays
 * distinct from an absent one. Two tests hand text straight to the parser through find(), which
 * asks for the version key by default. The other two write Contents/Info.plist under a temporary
 * bundle folder and call getInfoString, so they cover finding and reading the file as well.
 */
#include "library/BundleInfo.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using tarvelo::BundleInfo;

namespace
{
std::optional<std::string> find (const juce::String& text, const char* key = "CFBundleShortVersionString")
{
    return BundleInfo::findStringInXmlPropertyList (text, key);
}
} // namespace

TEST (BundleInfo, ReadsStringsOfTheTopLevelDictionaryOnly)
{
    const juce::String plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                               "<plist version=\"1.0\"><dict>\n"
                               "  <!-- a comment -->\n"
                               "  <key>CFBundleDocumentTypes</key>\n"
                               "  <array><dict><key>Nested</key><string>inner</string></dict></array>\n"
                               "  <key>Flag</key><true/>\n"
                               "  <key>Sub</key><dict><key>Deep</key><string>deep</string></dict>\n"
                               "  <key>Number</key><integer>5</integer>\n"
                               "  <key>Empty</key><string/>\n"
                               "  <key>Amp</key><string>R&amp;D &lt;12&gt;</string>\n"
                               "  <key>CFBundleShortVersionString</key><string>12.1.10</string>\n"
                               "</dict></plist>\n";

    // This key comes last, so the lookup has to step over a comment, an array, a flag, a nested
    // dictionary and a number without losing its place.
    EXPECT_EQ (find (plist), "12.1.10");
    EXPECT_EQ (find (plist, "Amp"), "R&D <12>");
    // A self-closed string is present but empty, while a number or a flag counts as absent because
    // it is not a string.
    EXPECT_EQ (find (plist, "Empty"), "");
    EXPECT_EQ (find (plist, "Number"), std::nullopt);
    EXPECT_EQ (find (plist, "Flag"), std::nullopt);
    // Both keys do hold strings, but one sits in a dictionary inside an array and the other in a
    // sub-dictionary.
    EXPECT_EQ (find (plist, "Nested"), std::nullopt);
    EXPECT_EQ (find (plist, "Deep"), std::nullopt);
    EXPECT_EQ (find (plist, "Missing"), std::nullopt);
}

TEST (BundleInfo, AnythingButAnXmlPropertyListReadsAsAbsent)
{
    // In order: empty text, a binary list's header, a document cut short, a dictionary without its
    // plist root, an array at the top, and a key with no value.
    for (const auto& text : { juce::String(),
                              juce::String ("bplist00"),
                              juce::String ("<plist><dict><key>CFBundleShortVersionString</key>"),
                              juce::String ("<dict><key>CFBundleShortVersionString</key><string>1.0</string></dict>"),
                              juce::String ("<plist><array><string>1.0</string></array></plist>"),
                              juce::String ("<plist><dict><key>CFBundleShortVersionString</key></dict></plist>") })
        EXPECT_EQ (find (text), std::nullopt) << text;
}

TEST (BundleInfo, NeverReadsOtherFilesThroughEntities)
{
    tarvelo::test::TempFolder temp;
    const auto secret = temp.makeFile ("secret.txt", "7.7");
    const juce::String plist =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [ <!ENTITY x SYSTEM \"" + secret.getFullPathName()
        + "\"> ]>\n<plist><dict><key>CFBundleShortVersionString</key><string>&x;</string></dict></plist>";
    temp.makeFile ("Host.app/Contents/Info.plist", plist);

    const auto value = BundleInfo::getInfoString (temp / "Host.app", "CFBundleShortVersionString");
    // Either no value or one without the other file's text passes, so the parser is free to reject
    // the entity or to leave it out.
    EXPECT_TRUE (! value.has_value() || value->find ("7.7") == std::string::npos);
}

TEST (BundleInfo, ReadsTheBundleFileAndRefusesLongValues)
{
    tarvelo::test::TempFolder temp;
    const auto plistWith = [] (const juce::String& value)
    { return "<plist><dict><key>CFBundleShortVersionString</key><string>" + value + "</string></dict></plist>"; };

    // The limit lies between these two: 63 characters come back whole, 64 give no value rather
    // than a shortened one.
    temp.makeFile ("Fits.app/Contents/Info.plist", plistWith (juce::String::repeatedString ("1", 63)));
    temp.makeFile ("Long.app/Contents/Info.plist", plistWith (juce::String::repeatedString ("1", 64)));

    EXPECT_EQ (BundleInfo::getInfoString (temp / "Fits.app", "CFBundleShortVersionString"), std::string (63, '1'));
    EXPECT_EQ (BundleInfo::getInfoString (temp / "Long.app", "CFBundleShortVersionString"), std::nullopt);
    EXPECT_EQ (BundleInfo::getInfoString (temp / "Missing.app", "CFBundleShortVersionString"), std::nullopt);
}
