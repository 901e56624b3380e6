#include "plugin/DragPreparer.h"

#include "core/DiagnosticLog.h"

namespace tarvelo
{

DragPreparer::DragPreparer (Confine confine, juce::File folder) :
    libraryFile (std::move (confine)), audioFolder (std::move (folder))
{
}

DragPreparer::~DragPreparer()
{
    // Every export of this window is stale now: the one running stops between two of its
    // pieces, on the process's export thread, and the window closes without waiting for it.
    ++*generation;
    answers.close();
}

juce::ThreadPool& DragPreparer::exportThread()
{
    static juce::ThreadPool pool (1);
    return pool;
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

juce::String DragPreparer::exportFolderOf (const juce::File& clip)
{
    // A clip lies in "<pack>/<pack>_alc/<folders...>/<clip>" (see LibraryScanner). Its loops
    // go to "<pack>/<folders...>", so that clips of one name in two folders of a pack
    // never share a file.
    for (auto folder = clip.getParentDirectory(); ! folder.isRoot(); folder = folder.getParentDirectory())
        if (folder.getFileName().endsWith ("_alc"))
        {
            const auto pack = folder.getParentDirectory().getFileName();
            const auto inside = clip.getParentDirectory().getRelativePathFrom (folder);
            return inside == "." ? pack : pack + "/" + inside;
        }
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

void DragPreparer::prepare (const juce::var& request, const LoopExporter::Fit& fit, Done done)
{
    // Every request makes the ones before it stale: the selection has moved on.
    const auto mine = ++*generation;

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

        Item item { *clip, {}, 0, {} };
        if (const auto semitones = element.getProperty ("semitones", 0); semitones.isInt() || semitones.isDouble())
            item.semitones = juce::jlimit (-6, 6, (int) semitones);
        if (const auto key = element.getProperty ("key", {}); key.isString())
            item.keyName = key.toString().substring (0, 16);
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
    exportThread().addJob (
        [self, items = std::move (items), fit, folder = audioFolder, done = std::move (done), generation = generation, mine, answers = answers]() mutable
        {
            const auto stale = [&generation, mine] { return generation->load() != mine; };
            juce::StringArray files;
            for (const auto& item : items)
            {
                if (stale())
                    break;
                const auto sub = exportFolderOf (item.clip);
                const auto target = sub.isEmpty() ? folder : folder.getChildFile (sub);
                auto itemFit = fit;
                itemFit.semitones = item.semitones;
                itemFit.keyName = item.keyName;
                const auto wav = LoopExporter::exportFitted (
                    item.renders, itemFit, target, item.clip.getFileNameWithoutExtension(), stale);
                files.add (wav ? wav->getFullPathName() : item.clip.getFullPathName());
            }
            if (stale())
            {
                // A newer request (or the window's closing) made this one stale: no files,
                // so the page asks again should it still want them.
                diagLog ("[DRAG] audio export dropped, a newer request came");
                files.clear();
            }
            else
                diagLog ("[DRAG] prepared as audio: " + files.joinIntoString (", "));

            answers.post (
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
