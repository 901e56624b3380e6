#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace tarvelo
{

/**
    The per-user preferences of the web interface that outlive a plug-in
    instance: onboarding done, sidebar side, theme, language, and whether
    previews keep their key at any host tempo. They live in
    "VokelPluginBeta/settings.json" in the user's application-data folder
    ("~/Library" on macOS, "~/.config" on Linux), shared by every instance in
    every host. The three texts are passed through unchecked; the page gives
    them their meaning.

    One store per process: every processor holds the one shared() gives, so a
    change made in one instance's window is seen at once by every other
    instance and told to each through Listener (an open window passes it on to
    its page). The store reads the file when it is made, by the first instance
    of the process (or the first after all had gone).

    Changes are written as changes, as UserDataStore writes the page's: under
    the OS lock on "settings.json.lock" the file is read as it is on disk, only
    the changed key is replaced, and the result goes to a temporary file of
    this writer's own that is renamed over the old one. So what an instance in
    another host changed meanwhile survives, and no reader sees half a file.
    The file keeps its layout: the six keys in their order (one it lacks
    written with this store's value), then any others it held, multi-line, CR
    LF, UTF-8 without byte-order mark.

    Threads: construction, the setters, toVar() and the listeners run on the
    message thread (a processor made on another thread only reads). The writes
    run in order on the user-data thread (WorkerThread::userData()), which takes
    nothing from the store but the change and the values to fill in, so a store
    may go while its writes are still waiting. Never on the audio thread (the
    file, allocation).
*/
class GlobalSettings
{
public:
    /** Told of every change made through a setter, after the store holds it. Message thread. */
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void globalSettingsChanged (const GlobalSettings& settings) = 0;
    };

    /** The process's one store on getSettingsFile(): made (and the file read) for the
        first caller, gone with the last holder. */
    static std::shared_ptr<GlobalSettings> shared();

    /** A store on the given file, read now. The processors share shared(); a second store
        on one file acts as another host's instance would. */
    explicit GlobalSettings (juce::File file = getSettingsFile());

    /** "VokelPluginBeta/settings.json" under the user's application-data folder. */
    static juce::File getSettingsFile();

    bool isOnboardingCompleted() const noexcept { return onboardingCompleted; }
    const juce::String& getSidebarSide() const noexcept { return sidebarSide; }
    const juce::String& getTheme() const noexcept { return theme; }
    const juce::String& getLanguage() const noexcept { return language; }
    bool keepsKey() const noexcept { return keepKey; }
    /** Whether previews play at one loudness (the dragged files are left as they are). */
    bool playsEvenLoudness() const noexcept { return evenLoudness; }

    /** How many megabytes the loops prepared for drags may take in the cache: the file's
        "preparedLoopsMegabytes", for a user who edits it (0 keeps only the loop a drag
        needs); not sent to the page. */
    juce::int64 getPreparedLoopsMegabytes() const noexcept { return preparedLoopsMegabytes; }
    static constexpr juce::int64 kDefaultPreparedLoopsMegabytes = 1024;
    static constexpr juce::int64 kMaxPreparedLoopsMegabytes = juce::int64 (1) << 30;

    /** Each sets one value, tells the listeners and writes that key to the file (see
        above). A failed write is logged; the value stays in memory. Message thread. */
    void setOnboardingCompleted (bool completed);
    void setKeepKey (bool keep);
    void setEvenLoudness (bool even);

    /** A new object holding "onboardingCompleted", "sidebarSide", "theme", "language",
        "keepKey" and "evenLoudness", in this order; the caller may add properties to it. */
    juce::var toVar() const;

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    const juce::File& getFile() const noexcept { return settingsFile; }

private:
    /** Reads the file into the members. A missing file, or one that is not JSON, changes
        nothing; a missing key gives its default; a scalar value of another type is
        converted (a number becomes its decimal text); an object or array value counts as
        missing. */
    void load();
    void change (const juce::Identifier& key, const juce::var& value);
    static void writeChange (const juce::File& file,
                             const juce::Identifier& key,
                             const juce::var& value,
                             const juce::var& current);

    bool onboardingCompleted = false;
    juce::String sidebarSide = "right";
    juce::String theme = "dark";
    juce::String language = "en";
    bool keepKey = true;
    bool evenLoudness = true;
    juce::int64 preparedLoopsMegabytes = kDefaultPreparedLoopsMegabytes;
    const juce::File settingsFile;
    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;

    JUCE_DECLARE_NON_COPYABLE (GlobalSettings)
};

} // namespace tarvelo
