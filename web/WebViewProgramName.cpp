#include "web/WebViewProgramName.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX || JUCE_BSD
    #include <cstring>
    #include <dlfcn.h>
    #include <unistd.h>
#endif

namespace tarvelo
{

namespace
{
#if JUCE_LINUX || JUCE_BSD
// The file name of this process's executable, as the kernel knows it.
bool executableNameIsTemporaryHelper()
{
    char path[4096];
    const auto length = ::readlink ("/proc/self/exe", path, sizeof (path) - 1);
    if (length <= 0)
        return false;
    path[length] = '\0';

    const char* name = std::strrchr (path, '/');
    name = name != nullptr ? name + 1 : path;

    static constexpr const char prefix[] = "temp_";
    static constexpr const char suffix[] = "_juce_linux_subprocess";
    const auto nameLength = std::strlen (name);
    return nameLength > sizeof (prefix) + sizeof (suffix) - 2 && std::strncmp (name, prefix, sizeof (prefix) - 1) == 0
           && std::strcmp (name + nameLength - (sizeof (suffix) - 1), suffix) == 0;
}

// Runs when the library is loaded: in the host it only reads one link. In the helper it
// runs before JUCE's child entry starts GTK, whose own naming leaves a set name alone.
__attribute__ ((constructor)) void nameTheWebViewChild()
{
    if (! executableNameIsTemporaryHelper())
        return;

    // The same GLib that GTK and WebKit load later (one copy per process).
    if (void* glib = ::dlopen ("libglib-2.0.so.0", RTLD_NOW | RTLD_GLOBAL))
        if (auto* setName = reinterpret_cast<void (*) (const char*)> (::dlsym (glib, "g_set_prgname")))
            setName (webViewProgramName());
}
#endif
} // namespace

const char* webViewProgramName() noexcept { return "VokelPluginBeta"; }

} // namespace tarvelo
