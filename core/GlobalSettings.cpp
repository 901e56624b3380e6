#include "core/GlobalSettings.h"

namespace tarvelo
{

GlobalSettings::GlobalSettings() : settingsFile (getSettingsFile()) { load(); }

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
        return;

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
    // A size, not a text: anything that is not a number keeps the default; a number is
    // bounded before it becomes an integer.
    if (const auto megabytes = read ("preparedLoopsMegabytes", {});
        megabytes.isInt() || megabytes.isInt64() || megabytes.isDouble())
        preparedLoopsMegabytes =
            (juce::int64) juce::jlimit (0.0, (double) kMaxPreparedLoopsMegabytes, (double) megabytes);
}

void GlobalSettings::save()
{
    settingsFile.getParentDirectory().createDirectory();
    const auto text = juce::JSON::toString (toVar(), false, 15);
    settingsFile.replaceWithText (text, false, false, "\r\n");
}

juce::var GlobalSettings::toVar() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("onboardingCompleted", onboardingCompleted);
    object->setProperty ("sidebarSide", sidebarSide);
    object->setProperty ("theme", theme);
    object->setProperty ("language", language);
    object->setProperty ("keepKey", keepKey);
    object->setProperty ("preparedLoopsMegabytes", preparedLoopsMegabytes);
    return juce::var (object);
}

} // namespace tarvelo
