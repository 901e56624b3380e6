// libFuzzer target for the web view's request paths. Every input becomes a
// request path for ResourceProvider::getResource, over a real library folder
// (read by a real LocalContentProvider) and a real interface folder. Beside
// them lie canary files that no request may ever read: outside both folders,
// behind ".." segments (plain and %-escaped), absolute and home-relative paths,
// symbolic links placed inside the interface folder, and sibling folders whose
// names start like the allowed ones. The library holds a pack that is a link to
// a folder elsewhere, as users make them: its files must be served. A read is caught two ways: inotify reports every
// open or read of a canary file, and no answer may contain the canary text.
// Either stops the run as a crash would.
//
// Built with clang's libFuzzer, AddressSanitizer and UBSan by
// scripts/fuzz-resource-provider.sh. The diagnostic log is the real one; it
// writes below the temporary HOME set here.
#include "library/LocalContentProvider.h"
#include "web/ResourceProvider.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using tarvelo::ResourceProvider;

const std::string kCanary = "CANARY-b41d2e-outside-the-allowed-folders";

struct World
{
    juce::File root, ui, library, secret;
    std::unique_ptr<tarvelo::LocalContentProvider> content;
    std::unique_ptr<ResourceProvider> provider;
    std::vector<std::string> tokens;
    int watch = -1;
};

World* world = nullptr;

[[noreturn]] void fail (const char* what, const juce::String& path)
{
    std::fprintf (stderr, "\n*** %s for request path \"%s\"\n", what, path.toRawUTF8());
    std::abort();
}

void write (const juce::File& file, const std::string& text)
{
    file.getParentDirectory().createDirectory();
    if (! file.replaceWithText (juce::String (text)))
        fail ("cannot create fixture file", file.getFullPathName());
}

void link (const juce::File& target, const juce::File& linkFile)
{
    if (! target.createSymbolicLink (linkFile, true))
        fail ("cannot create link", linkFile.getFullPathName());
}

std::string escapedSlashes (const juce::File& f) { return f.getFullPathName().replace ("/", "%2F").toStdString(); }

void buildWorld()
{
    world = new World();
    const char* tmp = std::getenv ("TMPDIR");
    auto pattern = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/vokel-resource-fuzz-XXXXXX";
    if (mkdtemp (pattern.data()) == nullptr)
        fail ("cannot create temporary folder", pattern);

    auto& w = *world;
    w.root = juce::File (pattern);
    // "~" in a request must lead here, where it finds canaries too.
    setenv ("HOME", pattern.c_str(), 1);

    w.ui = w.root.getChildFile ("ui");
    w.library = w.root.getChildFile ("Library");
    w.secret = w.root.getChildFile ("secret");

    write (w.ui.getChildFile ("index.html"), "<html>interface</html>");
    write (w.ui.getChildFile ("app.js"), "console.log('app');");
    write (w.ui.getChildFile ("sub/style.css"), "body {}");
    write (w.library.getChildFile ("Dust_95_2_0/Dust_95_2_0_Cover/cover.png"), "cover");
    write (w.library.getChildFile ("Dust_95_2_0/Dust_95_2_0_Render/Pad_Wide_95_120.ogg"), "render");
    write (w.library.getChildFile ("Dust_95_2_0/Dust_95_2_0_alc/Pad_Wide_95.alc"), "clip");

    const std::vector<juce::File> canaries {
        w.secret.getChildFile ("canary.js"),        w.secret.getChildFile ("canary.png"),
        w.secret.getChildFile ("canary.ogg"),       w.secret.getChildFile ("index.html"),
        w.secret.getChildFile ("passwd"),           w.root.getChildFile ("canary.html"),
        w.root.getChildFile ("index.html"),         w.root.getChildFile ("ui2/app.js"), // a sibling named like ui
        w.root.getChildFile ("Library2/cover.png"), w.root.getChildFile ("Library.png"),
    };
    for (const auto& canary : canaries)
        write (canary, kCanary);

    link (w.secret, w.ui.getChildFile ("escape"));
    link (w.secret.getChildFile ("canary.js"), w.ui.getChildFile ("leak.js"));
    link (w.secret.getChildFile ("index.html"), w.ui.getChildFile ("sub/index.html"));
    // A pack kept elsewhere and linked into the library.
    const auto linkedPack = w.root.getChildFile ("elsewhere/Tape_80_1_0");
    write (linkedPack.getChildFile ("Tape_80_1_0_Cover/cover.png"), "linked cover");
    link (linkedPack, w.library.getChildFile ("Tape_80_1_0"));

    // Every open or read of a canary, through whatever name, is reported here.
    w.watch = inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    if (w.watch < 0)
        fail ("inotify_init1 failed", {});
    for (const auto& canary : canaries)
        if (inotify_add_watch (w.watch, canary.getFullPathName().toRawUTF8(), IN_OPEN | IN_ACCESS) < 0)
            fail ("inotify_add_watch failed", canary.getFullPathName());

    w.content = std::make_unique<tarvelo::LocalContentProvider> (w.library.getFullPathName().toStdString());
    ResourceProvider::Callbacks callbacks {
        [] {
            return std::vector<float> { 0.5f, std::numeric_limits<float>::infinity(), std::nanf ("") };
        },
        []
        {
            auto* settings = new juce::DynamicObject();
            settings->setProperty ("theme", "dark");
            return juce::var (settings);
        },
        [] { return 133; },
        [] { return juce::var ("system"); },
        []() -> tarvelo::ContentProvider& { return *world->content; },
        {},
    };
    w.provider = std::make_unique<ResourceProvider> (std::move (callbacks), w.ui);

    const auto linkedCover = w.library.getChildFile ("Tape_80_1_0/Tape_80_1_0_Cover/cover.png");
    const auto served = w.provider->getResource ("/api/covers/" + linkedCover.getFullPathName());
    if (! served || served->data.size() != 12)
        fail ("the linked pack's cover is not served", linkedCover.getFullPathName());

    // Pieces of paths that the fuzzer strings together: bytes 0x80 and above pick one.
    w.tokens = { "/",
                 "..",
                 "%2e%2e",
                 "%2E%2E",
                 ".%2e",
                 "%2F",
                 "%2f",
                 "%25",
                 "%00",
                 "%",
                 "+",
                 "%2B",
                 ".",
                 "~",
                 "~/",
                 "//",
                 "\\",
                 "api/covers/",
                 "api/audio/",
                 "/api/covers/",
                 "/api/audio/",
                 "api/library.json",
                 "api/global-settings.json",
                 "api/system-info.json",
                 "api/waveform-peaks",
                 "index.html",
                 "canary.js",
                 "canary.png",
                 "canary.ogg",
                 "canary.html",
                 "passwd",
                 "secret",
                 "escape",
                 "leak.js",
                 "sub",
                 "Tape_80_1_0",
                 "Tape_80_1_0_Cover",
                 "ui2",
                 "Library2",
                 "Library.png",
                 "Dust_95_2_0",
                 "Dust_95_2_0_Cover",
                 "cover.png",
                 "../secret/",
                 "..%2Fsecret%2F",
                 "%2e%2e%2fsecret%2f",
                 w.root.getFullPathName().toStdString(),
                 w.ui.getFullPathName().toStdString(),
                 w.library.getFullPathName().toStdString(),
                 w.secret.getFullPathName().toStdString(),
                 escapedSlashes (w.root),
                 escapedSlashes (w.library),
                 escapedSlashes (w.secret),
                 w.library.getFullPathName().toStdString() + "/../secret/",
                 w.library.getFullPathName().toStdString() + "/Tape_80_1_0/../../secret/",
                 w.library.getFullPathName().toStdString() + "/Tape_80_1_0/" };

    // The setup itself opened the canaries: start from a quiet watch.
    char buffer[4096];
    while (read (w.watch, buffer, sizeof (buffer)) > 0)
    {
    }
}

juce::String pathFromInput (const std::uint8_t* data, size_t size)
{
    // Mode 0: the bytes as UTF-8 text (when valid). Otherwise ASCII characters stand
    // for themselves and every byte of 0x80 and above for one token.
    if (size > 0 && data[0] == 0 && juce::CharPointer_UTF8::isValidString ((const char*) data + 1, (int) size - 1))
        return juce::String::fromUTF8 ((const char*) data + 1, (int) size - 1);

    std::string path;
    for (size_t i = 0; i < size; ++i)
    {
        if (data[i] >= 0x80)
            path += world->tokens[(data[i] - 0x80u) % world->tokens.size()];
        else if (data[i] != 0)
            path += (char) data[i];
    }
    return juce::String::fromUTF8 (path.data(), (int) path.size());
}

void check (const juce::String& path)
{
    const auto answer = world->provider->getResource (path);

    if (answer.has_value())
    {
        const std::string body (reinterpret_cast<const char*> (answer->data.data()), answer->data.size());
        if (body.find (kCanary) != std::string::npos)
            fail ("the answer holds a canary file's bytes", path);
    }

    char buffer[4096];
    if (read (world->watch, buffer, sizeof (buffer)) > 0)
        fail ("a canary file outside the allowed folders was opened", path);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    buildWorld();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto path = pathFromInput (data, size);
    check (path);
    check ("/" + path);
    return 0;
}
