/*
 * Builds the folder trees that the scanner tests read, and reads back the log lines a scan wrote.
 * The fixture makes the library root, and each PackBuilder call puts an entry below one pack's
 * folder through the fixture's file() or folderAt(), then returns the builder so that calls can be
 * chained. Files are empty by default, since the entries' names and places are what these builders
 * set up.
 */
#include "library/LibraryFixture.h"

namespace tarvelo::test
{

// The lines that are kept stay in the log's order, so a test can compare the whole list.
std::vector<std::string> messagesSince (juce::int64 offset)
{
    std::vector<std::string> result;
    // The library's watcher writes its one line on a thread of its own, at no set point
    // among the scan's lines.
    for (auto& m : logMessagesSince (offset))
        if (! m.startsWith ("[LIBRARY] watching the library folder")
            && ! m.startsWith ("[LIBRARY] not watching the library folder"))
            result.push_back (m.toStdString());
    return result;
}

LibraryFixture::LibraryFixture() { root().createDirectory(); }

juce::File LibraryFixture::file (const juce::String& relative, const juce::String& content) const
{
    return temp.makeFile ("Library/" + relative, content);
}

juce::File LibraryFixture::folderAt (const juce::String& relative) const
{
    auto dir = root().getChildFile (relative);
    dir.createDirectory();
    return dir;
}

// The pack's folder exists from here on, so a builder with no further call leaves an empty pack.
// The builder holds a reference to its fixture and must not outlive it.
LibraryFixture::PackBuilder::PackBuilder (const LibraryFixture& ownerToUse, const juce::String& idToUse) :
    owner (ownerToUse), id (idToUse), packFolder (ownerToUse.folderAt (idToUse))
{
}

LibraryFixture::PackBuilder& LibraryFixture::PackBuilder::metadata (const juce::String& fileName)
{
    owner.file (id + "/" + fileName);
    return *this;
}

LibraryFixture::PackBuilder& LibraryFixture::PackBuilder::cover (const juce::String& fileName)
{
    owner.file (id + "/" + id + "_Cover/" + fileName);
    return *this;
}

LibraryFixture::PackBuilder& LibraryFixture::PackBuilder::clipFolder()
{
    owner.folderAt (id + "/" + id + "_alc");
    return *this;
}

LibraryFixture::PackBuilder& LibraryFixture::PackBuilder::clipInFolder (const juce::String& folder,
                                                                        const juce::String& clipName,
                                                                        bool withSamples)
{
    const auto base = id + "/" + id + "_alc/" + folder;
    owner.file (base + "/" + clipName + ".alc");
    if (withSamples)
        owner.folderAt (base + "/Samples");
    return *this;
}

LibraryFixture::PackBuilder& LibraryFixture::PackBuilder::looseClip (const juce::String& clipName)
{
    owner.file (id + "/" + id + "_alc/" + clipName + ".alc");
    return *this;
}

LibraryFixture::PackBuilder& LibraryFixture::PackBuilder::render (const juce::String& fileName)
{
    owner.file (id + "/" + id + "_Render/" + fileName);
    return *this;
}

} // namespace tarvelo::test
