#include "plugin/DragPreparer.h"

#include "core/DiagnosticLog.h"
#include "preview/LoopExporter.h"

namespace tarvelo
{

DragPreparer::DragPreparer (Confine confine, juce::File folder) :
    libraryFile (std::move (confine)), audioFolder (std::move (folder))
{
}

DragPreparer::~DragPreparer()
{
    if (pool != nullptr)
        pool->removeAllJobs (true, 10000);
}

juce::File DragPreparer::defaultAudioFolder()
{
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("Tarvelo/Drag Audio");
}

juce::String DragPreparer::fileUri (const juce::String& absolutePath)
{
    static const char* const hex = "0123456789ABCDEF";
    juce::String uri ("file://");
    const auto utf8 = absolutePath.toUTF8();
    for (auto* p = utf8.getAddress(); *p != 0; ++p)
    {
        const auto c = (unsigned char) *p;
        if (juce::CharacterFunctions::isLetterOrDigit ((char) c) && c < 0x80)
            uri << (char) c;
        else if (c == '/' || c == '-' || c == '.' || c == '_' || c == '~')
            uri << (char) c;
        else
            uri << '%' << hex[c >> 4] << hex[c & 15];
    }
    return uri;
}

juce::File DragPreparer::packFolderOf (const juce::File& clip)
{
    // A clip lies in "<pack>/<pack>_alc/..." (see LibraryScanner).
    for (auto folder = clip.getParentDirectory(); ! folder.isRoot(); folder = folder.getParentDirectory())
        if (folder.getFileName().endsWith ("_alc"))
            return folder.getParentDirectory();
    return {};
}

juce::var DragPreparer::answer (const juce::StringArray& files)
{
    juce::Array<juce::var> paths, uris;
    for (const auto& file : files)
    {
        answered.insert (file);
        paths.add (file);
        uris.add (fileUri (file));
    }
    auto* result = new juce::DynamicObject();
    result->setProperty ("files", paths);
    result->setProperty ("uris", uris);
    result->setProperty ("pageDrag", pageDrags());
    return juce::var (result);
}

void DragPreparer::prepare (const juce::var& request, double bpm, Done done)
{
    const auto* elements = request.getProperty ("elements", {}).getArray();
    const auto as = request.getProperty ("as", "clip").toString();
    if (elements == nullptr || (as != "clip" && as != "audio"))
    {
        diagLog ("[DRAG] prepare ignored, expected { elements: [...], as: \"clip\" | \"audio\" }");
        done (answer ({}));
        return;
    }

    // Paths are checked here, on the message thread, where the library's folder is known.
    std::vector<Item> items;
    for (const auto& element : *elements)
    {
        const auto path = element.getProperty ("alcPath", {});
        const auto clip = path.isString() ? libraryFile (path.toString()) : std::nullopt;
        if (! clip || ! clip->existsAsFile())
        {
            diagLog ("[DRAG] file not found: " + path.toString());
            continue;
        }

        Item item { *clip, {} };
        if (auto* renders = element.getProperty ("renders", {}).getDynamicObject(); renders != nullptr && as == "audio")
            for (const auto& property : renders->getProperties())
                if (property.value.isString() && libraryFile (property.value.toString()))
                    item.renders[property.name.toString().getIntValue()] = property.value.toString().toStdString();
        items.push_back (std::move (item));
    }

    if (as == "clip" || items.empty())
    {
        juce::StringArray files;
        for (const auto& item : items)
            files.add (item.clip.getFullPathName());
        diagLog ("[DRAG] prepared as clip: " + files.joinIntoString (", "));
        done (answer (files));
        return;
    }

    juce::WeakReference<DragPreparer> self (this);
    if (pool == nullptr)
        pool = std::make_unique<juce::ThreadPool> (1);
    pool->addJob (
        [self, items = std::move (items), bpm, folder = audioFolder, done = std::move (done)]() mutable
        {
            juce::StringArray files;
            for (const auto& item : items)
            {
                const auto pack = packFolderOf (item.clip);
                const auto target = pack == juce::File() ? folder : folder.getChildFile (pack.getFileName());
                const auto wav =
                    LoopExporter::exportLoop (item.renders, bpm, target, item.clip.getFileNameWithoutExtension());
                files.add (wav ? wav->getFullPathName() : item.clip.getFullPathName());
            }
            diagLog ("[DRAG] prepared as audio: " + files.joinIntoString (", "));

            juce::MessageManager::callAsync (
                [self, files, done = std::move (done)]
                {
                    if (auto* preparer = self.get())
                        done (preparer->answer (files));
                });
        });
}

std::optional<juce::File> DragPreparer::draggableFile (const juce::String& path) const
{
    if (answered.count (path) > 0)
        return juce::File (path);
    return libraryFile (path);
}

} // namespace tarvelo
