#pragma once

#include "support/TestSupport.h"

#include <string>
#include <vector>

namespace tarvelo::test
{

/** The log's messages written after offset, as std::string for gtest matchers, without the
    library watcher's (see LibraryWatcher), which come at any time. */
std::vector<std::string> messagesSince (juce::int64 offset);

/**
    Builds library trees of folders and empty files in a temporary folder
    ("<temp>/Library"), in the layout the scanner reads.
*/
class LibraryFixture
{
public:
    /** One pack folder; every call adds entries below it and returns the builder. */
    class PackBuilder
    {
    public:
        PackBuilder (const LibraryFixture& owner, const juce::String& id);

        PackBuilder& metadata (const juce::String& fileName);
        PackBuilder& cover (const juce::String& fileName);
        /** An empty "<id>_alc" folder (a pack with clips gets one anyway). */
        PackBuilder& clipFolder();
        /** "<id>_alc/<folder>/<clip>.alc", with a "Samples" folder beside it when asked. */
        PackBuilder& clipInFolder (const juce::String& folder, const juce::String& clipName, bool withSamples = false);
        /** "<id>_alc/<clip>.alc". */
        PackBuilder& looseClip (const juce::String& clipName);
        /** "<id>_Render/<fileName>". */
        PackBuilder& render (const juce::String& fileName);

        juce::File folder() const { return packFolder; }
        juce::String path (const juce::String& relative) const
        {
            return packFolder.getChildFile (relative).getFullPathName();
        }

    private:
        const LibraryFixture& owner;
        juce::String id;
        juce::File packFolder;
    };

    LibraryFixture();

    PackBuilder pack (const juce::String& id) const { return PackBuilder (*this, id); }

    juce::File root() const { return temp / "Library"; }
    std::string rootPath() const { return root().getFullPathName().toStdString(); }
    const TempFolder& folder() const { return temp; }

    /** A file (and its folders) under the library root. */
    juce::File file (const juce::String& relative, const juce::String& content = {}) const;
    juce::File folderAt (const juce::String& relative) const;

private:
    TempFolder temp;
};

/** A juce::String from UTF-8 bytes written in the source. */
inline juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

} // namespace tarvelo::test
