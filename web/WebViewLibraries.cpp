#include "web/WebViewLibraries.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

#if defined(__linux__)
    #include <cstring>
    #include <dlfcn.h>
    #include <elf.h>
    #include <fcntl.h>
    #include <link.h>
    #include <set>
    #include <string>
    #include <sys/mman.h>
    #include <sys/stat.h>
    #include <unistd.h>
    #include <vector>
#endif

namespace tarvelo
{

namespace
{
#if defined(__linux__)
// Each group is loaded from the first name that loads, in the order JUCE tries them:
// the versioned names the run-time packages install, then the development names.
// WebKitGTK 4.1 and 4.0 each come with their own JavaScriptCore and libsoup.
constexpr const char* kGtk[] = { "libgtk-3.so.0", "libgtk-3.so" };
constexpr const char* kGlib[] = { "libglib-2.0.so.0", "libglib-2.0.so" };
constexpr const char* kWebKit[][3] = {
    { "libwebkit2gtk-4.1.so.0", "libjavascriptcoregtk-4.1.so.0", "libsoup-3.0.so.0" },
    { "libwebkit2gtk-4.1.so", "libjavascriptcoregtk-4.1.so", "libsoup-3.0.so" },
    { "libwebkit2gtk-4.0.so.37", "libjavascriptcoregtk-4.0.so.18", "libsoup-2.4.so.1" },
    { "libwebkit2gtk-4.0.so", "libjavascriptcoregtk-4.0.so", "libsoup-2.4.so" },
};

// RTLD_NOW, as JUCE opens them: every relocation is done here, none later on the message
// thread. The handles are never closed (RTLD_NODELETE keeps them loaded regardless).
void* openKept (const char* name) { return dlopen (name, RTLD_LOCAL | RTLD_NOW | RTLD_NODELETE); }

// Every offset read from the file is checked against its size.
std::vector<std::string> readNeeded (const std::string& path)
{
    std::vector<std::string> needed;
    const auto fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return needed;
    struct stat info
    {
    };
    const auto size = ::fstat (fd, &info) == 0 ? (std::size_t) info.st_size : 0;
    auto* mapped = size >= sizeof (ElfW (Ehdr)) ? ::mmap (nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    ::close (fd);
    if (mapped == MAP_FAILED)
        return needed;

    const auto* bytes = static_cast<const unsigned char*> (mapped);
    const auto within = [size] (std::size_t offset, std::size_t length)
    { return offset <= size && length <= size - offset; };
    const auto* header = reinterpret_cast<const ElfW (Ehdr)*> (bytes);
    const auto ok = std::memcmp (header->e_ident, ELFMAG, SELFMAG) == 0
                    && header->e_ident[EI_CLASS] == (sizeof (void*) == 8 ? ELFCLASS64 : ELFCLASS32)
                    && header->e_phentsize == sizeof (ElfW (Phdr)) && header->e_phoff % alignof (ElfW (Phdr)) == 0
                    && within (header->e_phoff, (std::size_t) header->e_phnum * sizeof (ElfW (Phdr)));
    if (ok)
    {
        const auto* segments = reinterpret_cast<const ElfW (Phdr)*> (bytes + header->e_phoff);
        const ElfW (Phdr)* dynamicSegment = nullptr;
        for (int i = 0; i < header->e_phnum; ++i)
            if (segments[i].p_type == PT_DYNAMIC && segments[i].p_offset % alignof (ElfW (Dyn)) == 0
                && within (segments[i].p_offset, segments[i].p_filesz))
                dynamicSegment = segments + i;

        // The string table is given as an address once loaded: its place in the file is
        // found through the loadable segment that holds it.
        const auto fileOffsetOf = [&] (ElfW (Addr) address) -> std::size_t
        {
            for (int i = 0; i < header->e_phnum; ++i)
                if (segments[i].p_type == PT_LOAD && address >= segments[i].p_vaddr
                    && address - segments[i].p_vaddr < segments[i].p_filesz)
                    return (std::size_t) (address - segments[i].p_vaddr + segments[i].p_offset);
            return size;
        };

        if (dynamicSegment != nullptr)
        {
            const auto* entries = reinterpret_cast<const ElfW (Dyn)*> (bytes + dynamicSegment->p_offset);
            const auto count = dynamicSegment->p_filesz / sizeof (ElfW (Dyn));
            std::size_t strings = size;
            for (std::size_t i = 0; i < count && entries[i].d_tag != DT_NULL; ++i)
                if (entries[i].d_tag == DT_STRTAB)
                    strings = fileOffsetOf (entries[i].d_un.d_ptr);

            for (std::size_t i = 0; i < count && entries[i].d_tag != DT_NULL && strings < size; ++i)
            {
                if (entries[i].d_tag != DT_NEEDED || ! within (strings, entries[i].d_un.d_val))
                    continue;
                const auto* name = reinterpret_cast<const char*> (bytes + strings + entries[i].d_un.d_val);
                needed.emplace_back (name, ::strnlen (name, size - strings - entries[i].d_un.d_val));
            }
        }
    }
    ::munmap (mapped, size);
    return needed;
}

/** The folder of a loaded library, from its handle. */
std::string folderOf (void* handle)
{
    link_map* map = nullptr;
    if (handle == nullptr || dlinfo (handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
        return {};
    const std::string path (map->l_name);
    const auto slash = path.rfind ('/');
    return slash == std::string::npos ? std::string() : path.substr (0, slash);
}

bool isLoadedAlready (const std::string& name)
{
    auto* handle = dlopen (name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose (handle);
    return handle != nullptr;
}

bool existsIn (const std::string& folder, const char* name)
{
    return ::access ((folder + '/' + name).c_str(), F_OK) == 0;
}

/** GTK and WebKitGTK, by the first of their names found in the folder. */
std::vector<std::string> targetsIn (const std::string& folder)
{
    std::vector<std::string> targets;
    for (const auto* name : kGtk)
    {
        if (existsIn (folder, name))
        {
            targets.emplace_back (name);
            break;
        }
    }
    for (const auto& group : kWebKit)
    {
        if (existsIn (folder, group[0]))
        {
            targets.insert (targets.end(), std::begin (group), std::end (group));
            break;
        }
    }
    return targets;
}

/**
    Loads GTK and WebKitGTK with every library they need that is not loaded yet, each after
    the ones it needs (from their DT_NEEDED entries, looked for in the folder GLib came
    from, the system's library folder; one not found there is left to the library that
    needs it), a few steps at a time on the message thread: a step reads one library's list
    or loads one library. dlopen holds the dynamic loader's lock for everything it
    loads in one call: WebKitGTK and its 150 dependencies in one call held it for 100-200 ms.
    One library per call holds it (and the thread) 25 ms at most, and the host's messages
    run between two timer ticks. On the message thread, not a thread of its own: a thread still inside
    dlopen when the host unloads the plug-in could be neither waited for (the unload holds
    the loader's lock) nor left running code that is being unloaded.
*/
class Loader
{
public:
    void start()
    {
        ++wanted;
        if (started.exchange (true))
        {
            resume();
            return;
        }
        // On the message thread (a window being made) the steps start here: a message posted
        // for it would wait in the plug-in's queue, which must be empty whenever the host
        // may drop the plug-in (see TarveloProcessor's constructor).
        if (juce::MessageManager::existsAndIsCurrentThread())
            stepper = new Stepper (*this);
        else if (! juce::MessageManager::callAsync ([this] { stepper = new Stepper (*this); }))
            done = true; // no message loop: JUCE loads them itself when it needs them
    }

    // Message thread only.
    void pause()
    {
        if (--wanted == 0 && stepper != nullptr)
            stepper->pause();
    }

    void resume()
    {
        if (stepper != nullptr && juce::MessageManager::existsAndIsCurrentThread())
            stepper->resume();
    }

    bool isDone() const noexcept { return done.load(); }

private:
    /** Takes steps on timer ticks, a few milliseconds' worth at a time: a timer's callback
        returns to the host's event loop, where messages posted from a message would all be
        handled in one go. The next tick falls due well after a tick's steps: were it due
        during them (a 1 ms timer), the plug-in's queue would hold a message nearly all the
        time, and a JUCE host that drops the plug-in from a message of its own in the same
        turn of its loop would call the plug-in's handler on its freed run loop. Deletes
        itself when the steps are done. */
    class Stepper : private juce::Timer
    {
    public:
        explicit Stepper (Loader& loaderToRun) : loader (loaderToRun) { startTimer (kTickMs); }

        // While no window waits for the libraries, nothing ticks: a host closes a window
        // and may then drop the plug-in at any moment.
        void pause() { stopTimer(); }
        void resume() { startTimer (kTickMs); }

    private:
        static constexpr int kTickMs = 10;
        static constexpr double kStepsMs = 4.0;

        void timerCallback() override
        {
            const auto began = juce::Time::getMillisecondCounterHiRes();
            while (juce::Time::getMillisecondCounterHiRes() - began < kStepsMs)
            {
                if (! loader.step())
                {
                    stopTimer();
                    loader.done = true;
                    loader.stepper = nullptr;
                    delete this;
                    return;
                }
            }
        }

        Loader& loader;
    };

    struct Library
    {
        std::string name;
        std::vector<std::string> needed;
        bool read = false;
        std::size_t next = 0;
    };

    // One step; false once there is nothing left to do.
    bool step()
    {
        if (folder.empty())
        {
            // GLib first: small, and it tells where the system keeps its libraries.
            void* glib = nullptr;
            for (const auto* name : kGlib)
                if (glib == nullptr)
                    glib = openKept (name);
            folder = folderOf (glib);
            targets = folder.empty() ? std::vector<std::string>() : targetsIn (folder);
            return ! targets.empty();
        }
        if (path.empty())
        {
            while (nextTarget < targets.size() && ! enter (targets[nextTarget]))
                ++nextTarget;
            if (nextTarget == targets.size())
                return false;
            ++nextTarget;
            return true;
        }
        auto& top = path.back();
        if (! top.read)
        {
            top.needed = readNeeded (folder + '/' + top.name);
            top.read = true;
            return true;
        }
        while (top.next < top.needed.size())
        {
            const auto name = top.needed[top.next++]; // a copy: entering it may move top
            if (enter (name))
                return true;
        }
        openKept (top.name.c_str());
        path.pop_back();
        return true;
    }

    // Puts a library on the path to load, unless it was seen or is loaded already.
    bool enter (const std::string& name)
    {
        if (name.find ('/') != std::string::npos || ! visited.insert (name).second || isLoadedAlready (name))
            return false;
        path.push_back ({ name });
        return true;
    }

    // Message thread only, one step at a time.
    std::string folder;
    std::vector<std::string> targets;
    std::size_t nextTarget = 0;
    std::vector<Library> path; // from a target to the library in hand
    std::set<std::string> visited;

    Stepper* stepper = nullptr; // message thread only; deletes itself when done
    std::atomic<int> wanted { 0 }; // windows waiting for the libraries
    std::atomic<bool> started { false }, done { false };
};

Loader& loader()
{
    static Loader instance;
    return instance;
}
#endif
} // namespace

void WebViewLibraries::startLoading()
{
#if defined(__linux__)
    loader().start();
#endif
}

void WebViewLibraries::pauseLoading()
{
#if defined(__linux__)
    loader().pause();
#endif
}

std::vector<std::string> WebViewLibraries::neededBy (const std::string& path)
{
#if defined(__linux__)
    return readNeeded (path);
#else
    (void) path;
    return {};
#endif
}

bool WebViewLibraries::isLoaded() noexcept
{
#if defined(__linux__)
    return loader().isDone();
#else
    return true;
#endif
}

} // namespace tarvelo
