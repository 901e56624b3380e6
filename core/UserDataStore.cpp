/*
 * Keeps one JSON object in a file that several stores may read and change at once. read and update
 * take a lock on a sibling file, then go through readUnlocked, which turns a missing, oversized or
 * malformed file into an empty object. update merges the changes into what it has just read and
 * hands the result to writeUnlocked, all under the same lock, so no other writer holding it can
 * slip in between. The functions named Unlocked take no lock themselves and leave that to the
 * caller.
 */
#include "core/UserDataStore.h"

#include "core/DiagnosticLog.h"
#include "core/ExclusiveFileLock.h"
#include "core/FileReplacement.h"
#include "core/GlobalSettings.h"

namespace tarvelo
{

namespace
{
// The lock sits on a file of its own because a write renames a new file over the data file: a lock
// on the replaced one would not exclude anyone opening the new one.
juce::File lockFileOf (const juce::File& file) { return file.getSiblingFile (file.getFileName() + ".lock"); }

juce::var emptyObject() { return juce::var (new juce::DynamicObject()); }

// Copies the top level only: nested arrays and objects stay shared with content. A caller
// therefore replaces a member with setProperty and must not edit its value in place.
juce::var copyOf (const juce::var& content)
{
    auto* object = new juce::DynamicObject();
    if (auto* source = content.getDynamicObject())
        for (const auto& property : source->getProperties())
            object->setProperty (property.name, property.value);
    return juce::var (object);
}

// The strings of a list value; anything else gives none.
juce::StringArray stringsOf (const juce::var& value)
{
    juce::StringArray strings;
    if (const auto* list = value.getArray())
        for (const auto& entry : *list)
            if (entry.isString())
                strings.add (entry.toString());
    return strings;
}

juce::var listOf (const juce::StringArray& strings)
{
    juce::Array<juce::var> list;
    for (const auto& s : strings)
        list.add (s);
    return list;
}

void logSkipped (const juce::String& operation, const juce::String& key)
{
    diagLog ("[USERDATA] skipped " + operation + " of \"" + key + "\": not a list of strings");
}
} // namespace

UserDataStore::UserDataStore (juce::File f) : file (std::move (f)) {}

juce::File UserDataStore::getDefaultFile()
{
    return GlobalSettings::getSettingsFile().getSiblingFile ("userData.json");
}

juce::var UserDataStore::read() const
{
    // Without the folder there is no file to read and no place for a lock file; reading does not
    // create it.
    if (! file.getParentDirectory().isDirectory())
        return emptyObject();

    const ExclusiveFileLock lock (lockFileOf (file));
    if (! lock.isLocked())
        diagLog ("[USERDATA] could not lock " + lockFileOf (file).getFullPathName() + ", reading without the lock");
    return readUnlocked();
}

juce::var UserDataStore::update (const juce::var& changes) const
{
    if (changes.getDynamicObject() == nullptr)
    {
        diagLog ("[USERDATA] update ignored, not an object: " + juce::JSON::toString (changes, true));
        // read() takes the lock itself, so it may be called only before the lock below is held: a
        // second lock in this process would wait for the first forever.
        return read();
    }

    if (! file.getParentDirectory().createDirectory())
    {
        diagLog ("[USERDATA] cannot create the folder " + file.getParentDirectory().getFullPathName());
        return emptyObject();
    }

    const ExclusiveFileLock lock (lockFileOf (file));
    if (! lock.isLocked())
    {
        // Writing without the lock could lose another instance's entries: refuse.
        diagLog ("[USERDATA] could not lock " + lockFileOf (file).getFullPathName() + ", update not written");
        return readUnlocked();
    }

    bool readable = true;
    // An unopenable file also comes back as an empty object, and only the flag tells it from a
    // missing one.
    const auto current = readUnlocked (&readable);
    if (! readable)
    {
        diagLog ("[USERDATA] update not written: the file could not be read");
        return current;
    }
    const auto next = applyChanges (current, changes);
    return writeUnlocked (next) ? next : current;
}

juce::var UserDataStore::readUnlocked (bool* readable) const
{
    if (readable != nullptr)
        *readable = true;
    if (! file.existsAsFile())
        return emptyObject();

    // Checked before loading, which bounds the memory used: 1048576 bytes still pass, 1048577 do
    // not.
    if (file.getSize() > kMaxFileBytes)
    {
        setAside ("larger than " + juce::String (kMaxFileBytes) + " bytes");
        return emptyObject();
    }

    // A file that cannot be opened (permissions, a full descriptor table) says nothing about
    // its content: it is left where it is, and an update is not written over it.
    juce::FileInputStream in (file);
    if (! in.openedOk())
    {
        diagLog ("[USERDATA] could not read " + file.getFullPathName() + ": " + in.getStatus().getErrorMessage());
        if (readable != nullptr)
            *readable = false;
        return emptyObject();
    }

    juce::var parsed;
    const auto result = juce::JSON::parse (in.readEntireStreamAsString(), parsed);
    // (juce::var counts an array as an object too.)
    if (result.failed() || parsed.getDynamicObject() == nullptr)
    {
        setAside (result.failed() ? "not JSON (" + result.getErrorMessage() + ")" : juce::String ("not a JSON object"));
        return emptyObject();
    }
    return parsed;
}

bool UserDataStore::writeUnlocked (const juce::var& content) const
{
    const auto text = juce::JSON::toString (content, true);
    const auto bytes = (juce::int64) text.getNumBytesAsUTF8();
    // Refused here because readUnlocked would set aside a file above the same limit at the next
    // read, and the page would start empty.
    if (bytes > kMaxFileBytes)
    {
        diagLog ("[USERDATA] update refused: " + juce::String (bytes) + " bytes is above the limit of "
                 + juce::String (kMaxFileBytes));
        return false;
    }

    // Only the lock's holder writes, so one temporary name serves every instance.
    return replaceFileAtomically (file, text, file.getSiblingFile (file.getFileName() + ".tmp"), "[USERDATA]");
}

void UserDataStore::setAside (const juce::String& why) const
{
    const auto aside =
        file.getSiblingFile ("userData.corrupt-" + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S") + "-"
                             + juce::String (juce::Time::currentTimeMillis() % 1000) + ".json");
    // getNonexistentSibling picks another name if this one is taken, so a file set aside earlier
    // is not overwritten.
    const bool moved = file.moveFileTo (aside.getNonexistentSibling());
    diagLog ("[USERDATA] " + file.getFullPathName() + " is " + why
             + (moved ? ", set aside as " + aside.getFileName() : juce::String (", and could not be set aside"))
             + "; starting empty");
}

// The operations run in a fixed order, set, add, remove, limit, whatever their order in changes.
// From a list [a, b], add [b, c] gives [b, a] and then [c, b, a]; remove [a] leaves [c, b], and a
// limit of 1 leaves [c]. A string both added and removed in one update ends up out.
juce::var UserDataStore::applyChanges (const juce::var& content, const juce::var& changes)
{
    auto result = copyOf (content);
    auto* object = result.getDynamicObject();

    if (auto* set = changes.getProperty ("set", {}).getDynamicObject())
        for (const auto& property : set->getProperties())
            object->setProperty (property.name, property.value);

    // "add" and "remove": each member names a list and gives the strings to put in or take out.
    const auto editLists = [&] (const char* operation, auto&& edit)
    {
        if (auto* lists = changes.getProperty (operation, {}).getDynamicObject())
            for (const auto& property : lists->getProperties())
            {
                if (! property.value.isArray())
                {
                    logSkipped (operation, property.name.toString());
                    continue;
                }
                // A missing key or a value that is not a list starts as an empty list, so even
                // remove leaves a list under that key; entries that are not strings are dropped.
                auto list = stringsOf (object->getProperty (property.name));
                for (const auto& entry : stringsOf (property.value))
                    edit (list, entry);
                object->setProperty (property.name, listOf (list));
            }
    };

    // Added in the order given, each to the front: the last given ends up first.
    editLists ("add",
               [] (juce::StringArray& list, const juce::String& entry)
               {
                   list.removeString (entry);
                   list.insert (0, entry);
               });
    editLists ("remove", [] (juce::StringArray& list, const juce::String& entry) { list.removeString (entry); });

    if (auto* limit = changes.getProperty ("limit", {}).getDynamicObject())
        for (const auto& property : limit->getProperties())
        {
            const auto existing = object->getProperty (property.name);
            if (! existing.isArray()
                || ! (property.value.isInt() || property.value.isInt64() || property.value.isDouble()))
                continue;
            // A negative number counts as 0 and empties the list; a fraction is cut, 2.9 to 2.
            const auto cap = juce::jmax (0, (int) property.value);
            auto list = stringsOf (existing);
            // Cuts from the end, as additions go to the front: 53 entries with a cap of 50 lose
            // the 3 from index 50 on.
            if (list.size() > cap)
                list.removeRange (cap, list.size() - cap);
            object->setProperty (property.name, listOf (list));
        }

    return result;
}

} // namespace tarvelo
