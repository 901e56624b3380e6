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
    // number, a string) as well as for a missing key.
    onboardingCompleted = (bool) parsed.getProperty ("onboardingCompleted", false);
    sidebarSide = parsed.getProperty ("sidebarSide", "right").toString();
    theme = parsed.getProperty ("theme", "dark").toString();
    language = parsed.getProperty ("language", "en").toString();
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
    return juce::var (object);
}

} // namespace tarvelo
