#include "core/GlobalSettings.h"

#include "core/DiagnosticLog.h"
#include "core/ExclusiveFileLock.h"
#include "core/FileReplacement.h"
#include "core/WorkerThread.h"

#include <atomic>
#include <mutex>
#include <unistd.h>

namespace tarvelo
{

namespace
{
// The keys the file always holds, in the order it holds them.
const char* const kKeys[] = { "onboardingCompleted", "sidebarSide", "theme", "language", "keepKey", "evenLoudness" };

bool isKnownKey (const juce::Identifier& name)
{
    for (const auto* key : kKeys)
        if (name.toString() == key)
            return true;
    return false;
}
// A temporary of this writer's own: named after the process and the write, so that two
// hosts that write at once without the lock never write into one file.
juce::File temporaryOf (const juce::File& file)
{
    static std::atomic<int> writes { 0 };
    return file.getSiblingFile ("." + file.getFileName() + "." + juce::String ((int) getpid()) + "-"
                                + juce::String (++writes) + ".tmp");
}
} // namespace

std::shared_ptr<GlobalSettings> GlobalSettings::shared()
{
    static std::mutex mutex;
    static std::weak_ptr<GlobalSettings> current;

    const std::lock_guard<std::mutex> lock (mutex);
    auto store = current.lock();
    if (store == nullptr)
    {
        store = std::make_shared<GlobalSettings>();
        current = store;
    }
    return store;
}

GlobalSettings::GlobalSettings (juce::File file) : settingsFile (std::move (file)) { load(); }

juce::File GlobalSettings::getSettingsFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("VokelPluginBeta")
        .getChildFile ("settings.json");
}

void GlobalSettings::load()
{
    if (! settingsFile.existsAsFile())
        return;

    const auto parsed = juce::JSON::parse (settingsFile);
    if (parsed.isVoid())
    {
        diagLog ("[SETTINGS] " + settingsFile.getFullPathName() + " is not JSON; using the defaults");
        return;
    }

    // getProperty gives the default for anything that is not an object (an array, a
    // number, a string) as well as for a missing key. A value of any scalar type is
    // taken as juce::var converts it; an object or array value counts as missing, as
    // its text would be "[Array]" or "Object 0x" and a memory address.
    const auto read = [&parsed] (const char* key, const juce::var& fallback)
    {
        const auto value = parsed.getProperty (key, fallback);
        return value.isObject() || value.isArray() ? fallback : value;
    };

    onboardingCompleted = (bool) read ("onboardingCompleted", false);
    sidebarSide = read ("sidebarSide", "right").toString();
    theme = read ("theme", "dark").toString();
    language = read ("language", "en").toString();
    keepKey = (bool) read ("keepKey", true);
    evenLoudness = (bool) read ("evenLoudness", true);
    // A size, not a text: anything that is not a number keeps the default; a number is
    // bounded before it becomes an integer.
    if (const auto megabytes = read ("preparedLoopsMegabytes", {});
        megabytes.isInt() || megabytes.isInt64() || megabytes.isDouble())
        preparedLoopsMegabytes =
            (juce::int64) juce::jlimit (0.0, (double) kMaxPreparedLoopsMegabytes, (double) megabytes);
}

void GlobalSettings::setOnboardingCompleted (bool completed)
{
    onboardingCompleted = completed;
    change ("onboardingCompleted", completed);
}

void GlobalSettings::setKeepKey (bool keep)
{
    keepKey = keep;
    change ("keepKey", keep);
}

void GlobalSettings::setEvenLoudness (bool even)
{
    evenLoudness = even;
    change ("evenLoudness", even);
}

void GlobalSettings::change (const juce::Identifier& key, const juce::var& value)
{
    // Written even when the value is the one in memory: another host may have written
    // another value since this store read the file, and the user's choice now is this one.
    WorkerThread::userData().post ([file = settingsFile, key, value, current = toVar()]
                                   { writeChange (file, key, value, current); });
    listeners.call ([this] (Listener& listener) { listener.globalSettingsChanged (*this); });
}

void GlobalSettings::writeChange (const juce::File& file,
                                  const juce::Identifier& key,
                                  const juce::var& value,
                                  const juce::var& current)
{
    if (! file.getParentDirectory().createDirectory())
    {
        diagLog ("[SETTINGS] could not create the folder " + file.getParentDirectory().getFullPathName() + ", "
                 + key.toString() + " not written");
        return;
    }

    // Without the lock the change is still written (the temporary is this writer's own,
    // so the file never tears); only a change another host writes at the same moment
    // could be lost, which is less than losing this one.
    const ExclusiveFileLock lock (file.getSiblingFile (file.getFileName() + ".lock"));
    if (! lock.isLocked())
        diagLog ("[SETTINGS] could not lock " + file.getFullPathName() + ", writing without the lock");

    // What is on disk now; a file that is not a JSON object holds nothing worth keeping.
    const auto onDisk = file.existsAsFile() ? juce::JSON::parse (file) : juce::var();
    const auto* stored = onDisk.isArray() ? nullptr : onDisk.getDynamicObject();

    auto* next = new juce::DynamicObject();
    for (const auto* name : kKeys)
    {
        // The changed key as changed; the others as the file has them, else as this store has them.
        auto kept = current.getProperty (name, {});
        if (stored != nullptr && stored->hasProperty (name))
            kept = stored->getProperty (name);
        next->setProperty (name, key == juce::Identifier (name) ? value : kept);
    }
    if (stored != nullptr)
        for (const auto& property : stored->getProperties())
            if (! isKnownKey (property.name))
                next->setProperty (property.name, property.value);

    // juce::JSON writes CR LF already; said here, since the file's layout depends on it.
    const auto text = juce::JSON::toString (juce::var (next), false, 15).replace ("\r\n", "\n").replace ("\n", "\r\n");
    replaceFileAtomically (file, text, temporaryOf (file), "[SETTINGS]");
}

juce::var GlobalSettings::toVar() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("onboardingCompleted", onboardingCompleted);
    object->setProperty ("sidebarSide", sidebarSide);
    object->setProperty ("theme", theme);
    object->setProperty ("language", language);
    object->setProperty ("keepKey", keepKey);
    object->setProperty ("evenLoudness", evenLoudness);
    return juce::var (object);
}

} // namespace tarvelo
