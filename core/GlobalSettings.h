#pragma once

#include <juce_core/juce_core.h>

namespace tarvelo
{

/**
    The per-user preferences of the web interface that outlive a plug-in
    instance: onboarding done, sidebar side, theme, language, and whether
    previews keep their key at any host tempo, and how much room the loops
    prepared for drags may take in the cache folder. They live in
    "VokelPluginBeta/settings.json" in the user's application-data folder
    ("~/Library" on macOS, "~/.config" on Linux), shared by every instance in
    every host. The three texts are passed through unchecked; the page gives
    them their meaning.

    Each processor owns one copy, read once at construction; a save by one
    instance is seen only by instances created afterwards.

    Threads: no lock. Constructed on the thread that creates the processor;
    save() and toVar() run on the message thread. Never used on the audio
    thread (both read or write the file, or allocate).
*/
class GlobalSettings
{
public:
    /** Sets the defaults and the file location, then reads the file. */
    GlobalSettings();

    /** "VokelPluginBeta/settings.json" under the user's application-data folder. */
    static juce::File getSettingsFile();

    /** Reads the file into the members. A missing file, or one that is not JSON, changes
        nothing; a missing key gives its default; a scalar value of another type is
        converted (a number becomes its decimal text); an object or array value counts as
        missing. Called by the constructor. */
    void load();

    /** Writes the six settings to the file, creating its folder: a JSON object in the
        multi-line layout, UTF-8 without byte-order mark, CR LF line breaks. Failures are
        not reported; the values in memory stay. Message thread. */
    void save();

    /** A new object holding "onboardingCompleted", "sidebarSide", "theme", "language",
        "keepKey" and "preparedLoopsMegabytes", in this order; the caller may add properties
        to it. Message thread. */
    juce::var toVar() const;

    bool onboardingCompleted = false;
    juce::String sidebarSide = "right";
    juce::String theme = "dark";
    juce::String language = "en";
    bool keepKey = true;
    /** The cache of loops prepared for drags stays within this many megabytes (0: none are
        kept beyond the one a drag needs). A hand-edited file may set it; the default suits
        a few hundred loops. */
    juce::int64 preparedLoopsMegabytes = 1024;
    static constexpr juce::int64 kMaxPreparedLoopsMegabytes = juce::int64 (1) << 30;
    juce::File settingsFile;
};

} // namespace tarvelo
