#include "web/WebViewLibraries.h"

#include <atomic>
#include <mutex>
#include <thread>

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

/**
    Loads libraries one at a time, each after the ones it needs. dlopen holds the dynamic
    loader's lock for everything it loads in one call: WebKitGTK and its 150 dependencies
    in one call held it for 100-200 ms, and the host's message thread waits for that lock
    in its own dlopen and dlsym calls (creating a window does both). One library per call
    holds it for 25 ms at most. Dependencies are looked for in the folder of the first
    library (the system's library folder); one not found there is loaded with the library
    that needs it, as dlopen would.
*/
class LeavesFirst
{
public:
    explicit LeavesFirst (std::string folderIn) : folder (std::move (folderIn)) {}

    bool load (const char* name)
    {
        loadDependenciesOf (name);
        return openKept (name) != nullptr;
    }

private:
    void loadDependenciesOf (const std::string& name)
    {
        if (name.find ('/') != std::string::npos || ! visited.insert (name).second)
            return;
        for (const auto& dependency : readNeeded (folder + '/' + name))
        {
            if (! visited.count (dependency) && dlopen (dependency.c_str(), RTLD_LAZY | RTLD_NOLOAD) == nullptr)
            {
                loadDependenciesOf (dependency);
                openKept (dependency.c_str());
            }
        }
    }

    const std::string folder;
    std::set<std::string> visited;
};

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

template <std::size_t N>
void* openFirstOf (const char* const (&names)[N])
{
    for (const auto* name : names)
        if (auto* handle = openKept (name))
            return handle;
    return nullptr;
}

void loadAll()
{
    // GLib first: small, and it tells where the system keeps its libraries.
    LeavesFirst libraries (folderOf (openFirstOf (kGlib)));
    for (const auto* name : kGtk)
        if (libraries.load (name))
            break;
    for (const auto& group : kWebKit)
        if (libraries.load (group[0]) && libraries.load (group[1]) && libraries.load (group[2]))
            return;
}

class Loader
{
public:
    void start()
    {
        std::call_once (started,
                        [this]
                        {
                            thread = std::thread (
                                [this]
                                {
                                    loadAll();
                                    done = true;
                                });
                        });
    }

    bool isDone() const noexcept { return done.load(); }

    // At the library's unload (or the process's end) the loading code must not be running.
    ~Loader()
    {
        if (thread.joinable())
            thread.join();
    }

private:
    std::once_flag started;
    std::thread thread;
    std::atomic<bool> done { false };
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
