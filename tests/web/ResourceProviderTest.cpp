/*
 * Drives ResourceProvider over real folders and checks which request paths give a file, a JSON
 * body, the start page or no answer. WebFixture holds a library, an interface folder and a folder
 * of secrets, and its callbacks hand the provider the fixture's current state. The route table
 * sends one request per row through a fresh provider; the later tests take up settings, logging,
 * folder lookup, links, malformed text and the built-in page. A provider calls back into its
 * fixture, so the fixture is declared first and outlives it. Log checks take the log's size before
 * a request and compare the lines written after it.
 */
#include "web/ResourceProvider.h"

#include "core/GlobalSettings.h"
#include "library/CompactLibraryJson.h"
#include "library/LibraryFixture.h"
#include "library/LibraryJsonWriter.h"
#include "library/LibraryScanner.h"
#include "library/LocalContentProvider.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <sys/stat.h>

using namespace tarvelo;
using tarvelo::test::LibraryFixture;

namespace
{
std::string str (const juce::String& s) { return s.toStdString(); }

// Builds the string from pointer and length, so a zero byte inside the data does not cut it short.
// This matters for the gzip answer, which is compared as text like the others.
std::string textOf (const std::vector<std::byte>& data)
{
    return std::string (reinterpret_cast<const char*> (data.data()), data.size());
}

// The offset is a logFileSize() taken just before the calls under test. The lines keep their
// order, so callers can compare the whole list and notice an extra message as well as an absent
// one.
std::vector<std::string> messagesSince (juce::int64 offset)
{
    // Without the library watcher's line, which its own thread writes at no set point.
    std::vector<std::string> result;
    for (auto& m : test::logMessagesSince (offset))
        if (! m.startsWith ("[LIBRARY] watching the library folder")
            && ! m.startsWith ("[LIBRARY] not watching the library folder"))
            result.push_back (str (m));
    return result;
}

/** Every "/" of a path written as %2F, as the page's encodeURIComponent does. */
juce::String slashesEscaped (const juce::String& path) { return path.replace ("/", "%2F"); }

// Each file in the secrets folder has this as its whole content. Finding it in an answer therefore
// proves that a file outside the two served folders was read, whichever file it was.
constexpr const char* kCanary = "CANARY-7f3a9c-must-never-be-served";

/**
    A library (real files, scanned by a real LocalContentProvider), an interface
    folder, and beside them a folder of secrets that hold the canary text and are
    reachable only by escaping: through "..", absolute paths or symbolic links
    placed inside the interface folder and the library.
*/
struct WebFixture
{
    // Each served file gets its own content, so an answer's body tells which file was read and not
    // merely that some file was.
    WebFixture()
    {
        cover = library.file ("Dust_95_2_0/Dust_95_2_0_Cover/cover.png", "dust cover");
        plusCover = library.file ("Dust_95_2_0/Dust_95_2_0_Cover/a+b.png", "plus cover");
        accentCover = library.file (test::utf8 ("Dust_95_2_0/Dust_95_2_0_Cover/caf\xc3\xa9.png"), "accent cover");
        // The neighbour that "a+b.png" turns into when "+" is decoded as a space. Because it
        // exists, the unescaped request gets "space cover" and the one with %2B gets "plus cover";
        // without it the first would only show that nothing was found.
        library.file ("Dust_95_2_0/Dust_95_2_0_Cover/a b.png", "space cover");
        render = library.file ("Dust_95_2_0/Dust_95_2_0_Render/Pad_Wide_95_120.ogg", "dust render");
        library.pack ("Dust_95_2_0").looseClip ("Pad_Wide_95");

        ui.makeFile ("index.html", "<html>the interface</html>");
        ui.makeFile ("app.js", "console.log('app');");
        ui.makeFile ("sub/style.css", "body {}");
        // The upper-case extension checks that the type is chosen without regard to case:
        // "logo.PNG" must still be image/png. The next two files cover an unlisted extension and a
        // name with no extension, which both become application/octet-stream.
        ui.makeFile ("logo.PNG", "png bytes");
        ui.makeFile ("data.bin", "bin bytes");
        ui.makeFile ("assets/readme", "no extension");

        // The names give each kind of route a target that really exists, so a refusal can't be
        // mistaken for a file that was not there. "passwd" has no dot, which matters because
        // dotless paths may otherwise fall back to the start page.
        for (auto name : { "canary.js", "canary.png", "canary.ogg", "index.html", "passwd" })
            secrets.makeFile ("secret/" + juce::String (name), kCanary);
        secretDir = secrets / "secret";

        // Links inside the interface folder that lead out of it. (Links inside the
        // library are the user's own and are followed: see LocalContentProvider.)
        (secretDir).createSymbolicLink (ui / "escape", false);
        secretDir.getChildFile ("canary.js").createSymbolicLink (ui / "leak.js", false);
        // Opening a FIFO for reading waits until something opens it for writing, and nothing here
        // does. A provider that opened it before checking the file's kind would hang the test
        // instead of failing it.
        mkfifo (str ((ui / "pipe.js").getFullPathName()).c_str(), 0600);
    }

    /** The provider's callbacks, over the fixture's state at the time of each call. */
    ResourceProvider::Callbacks callbacks()
    {
        // The lambdas capture the fixture itself, so a change to peaks, settings or hostBpm is
        // seen by a provider that already exists. The content provider is returned by reference:
        // providers made from one fixture share it, and with it the result of its scan.
        return { [this] { return peaks; },
                 [this] { return settings; },
                 [this] { return hostBpm; },
                 [this] { return systemInfo; },
                 [this]() -> ContentProvider& { return content; },
                 {} };
    }

    juce::String secretPath (const juce::String& name) const { return secretDir.getChildFile (name).getFullPathName(); }

    /** The secret folder as reached with ".." from the interface folder. */
    juce::String secretFromUi() const { return "../" + secrets.get().getFileName() + "/secret"; }

    /** The secret folder as reached with ".." from the library folder. */
    juce::String secretFromLibrary() const
    {
        // The path starts with the library's own root, so a check that compared only the leading
        // text would accept it. The two steps up presume that the library root lies one folder
        // deeper than the secrets folder does.
        return library.root().getFullPathName() + "/../../" + secrets.get().getFileName() + "/secret";
    }

    LibraryFixture library;
    test::TempFolder ui, secrets;
    juce::File cover, plusCover, accentCover, render, secretDir;
    // Must stay below library, since members are initialised in declaration order and this one
    // needs the root path. It exists before the constructor body writes the files, so the scan has
    // to wait for a later request.
    LocalContentProvider content { library.rootPath() };

    std::vector<float> peaks;
    // The default is a plain settings object without currentHostBpm. The provider adds that key
    // from hostBpm, which is why 133 appears in the expected JSON of the route table.
    juce::var settings = GlobalSettings().toVar();
    int hostBpm = 133;
    juce::var systemInfo;
};

// What a route should give. Held in an optional, where an empty one means that the provider must
// give no answer at all, which is different from an answer with an empty body.
struct Answer
{
    juce::String mimeType;
    std::string body;
};

// How the interface folder looks during one request: as the fixture made it, with index.html moved
// away for the moment, or not there because the provider is pointed at a path that was never
// created.
enum class UiFolder
{
    complete,
    withoutIndex,
    missing
};

} // namespace

// Runs the table of request paths. A failed ASSERT_TRUE inside the loop ends the whole test, so
// the rows after it are not tried; a failed EXPECT lets the loop go on.
TEST (ResourceProvider, RoutesEveryRequestPath)
{
    WebFixture f;
    const auto lib = f.library.root().getFullPathName();
    const auto coverPath = f.cover.getFullPathName();
    const auto plusCoverPath = f.plusCover.getFullPathName();
    // The expected bodies come from a separate provider and scanner over the same folder, not from
    // f.content, so they do not depend on the object under test. They can only be made once the
    // fixture has written its files.
    const auto libraryJson = LocalContentProvider (f.library.rootPath()).getLibraryJson();
    const auto packsJson = LibraryJsonWriter::writePacks (LibraryScanner().scan (f.library.rootPath()));

    const Answer index { "text/html", "<html>the interface</html>" };
    const Answer builtIn { "text/html", ResourceProvider::kBuiltInPage };
    const Answer dustCover { "image/png", "dust cover" };
    const std::optional<Answer> nothing;
    const auto json = [] (std::string body) { return Answer { "application/json", std::move (body) }; };

    auto systemInfo = std::make_unique<juce::DynamicObject>();
    systemInfo->setProperty ("abletonVersion", "unknown");
    systemInfo->setProperty ("cpu", "x86_64");
    // juce::var counts references to the object and deletes it with the last one. The unique_ptr
    // has to let go here, or the object would be deleted twice.
    const juce::var systemInfoObject (systemInfo.release());

    juce::var array;
    array.append (1);
    array.append ("two");

    // One request with the state it runs under; fields left out take the defaults. For settings,
    // an empty optional means the default settings, while an optional holding juce::var() means a
    // void value, which must be written as "null".
    struct Route
    {
        juce::String path;
        std::optional<Answer> expected;
        // Written with six decimals, so 0.5 and 0.25 become [0.500000,0.250000]. JSON has no
        // infinity or NaN, so those values are expected as a bare 0, keeping the number and
        // position of the peaks.
        std::vector<float> peaks = {};
        std::optional<juce::var> settings = {};
        std::optional<juce::var> systemInfo = {};
        UiFolder ui = UiFolder::complete;
    };

    // A path that matches nothing is judged by whether it holds a dot anywhere.
    // "/library/pack-view" has none and gets the start page, as a route inside the interface;
    // "/missing.js" has one and gets no answer, and so does ".../ar%D0Y.j/A", whose dot is not in
    // the last part. Paths that try to leave the folder are refused even without a dot, such as
    // "/~root" or "/escape".
    const Route routes[] = {
        // The interface's start page and its files.
        { "/", index },
        { "", index },
        { "/index.html", index },
        { "/library/pack-view", index },
        { "/assets", index }, // a folder is no file
        { "/missing.js", nothing },
        { "/app.js", Answer { "application/javascript", "console.log('app');" } },
        { "/sub/style.css", Answer { "text/css", "body {}" } },
        { "/./app.js", Answer { "application/javascript", "console.log('app');" } },
        { "/logo.PNG", Answer { "image/png", "png bytes" } },
        { "/data.bin", Answer { "application/octet-stream", "bin bytes" } },
        { "/assets/readme", Answer { "application/octet-stream", "no extension" } },
        { "/pipe.js", nothing }, // not a regular file: would block
        { "/API/library.json", nothing },
        { "/api/library.json?x=1", nothing },

        // The built-in page, when the interface has no start page.
        { "/", builtIn, {}, {}, {}, UiFolder::missing },
        { "/index.html", builtIn, {}, {}, {}, UiFolder::missing },
        { "/library/pack-view", builtIn, {}, {}, {}, UiFolder::missing },
        { "/missing.js", nothing, {}, {}, {}, UiFolder::missing },
        { "/", builtIn, {}, {}, {}, UiFolder::withoutIndex },
        { "/app.js", Answer { "application/javascript", "console.log('app');" }, {}, {}, {}, UiFolder::withoutIndex },

        // The JSON interface.
        { "/api/library.json", json (libraryJson) },
        { "api/library.json", json (libraryJson) },
        { "//api/library.json", nothing }, // only one "/" is removed
        { "/api/library-packs.json", json (packsJson) },
        { "/api/library-packs.json/", nothing },
        { "/api/library-compact.json.gz",
          Answer { "application/gzip", CompactLibraryJson::gzippedFromLibraryJson (libraryJson) } },
        { "/api/waveform-peaks", json ("[]") },
        { "/api/waveform-peaks", json ("[0.500000,0.250000]"), { 0.5f, 0.25f } },
        { "/api/waveform-peaks",
          json ("[0,1.000000,0,0]"),
          { std::numeric_limits<float>::infinity(),
            1.0f,
            -std::numeric_limits<float>::infinity(),
            std::numeric_limits<float>::quiet_NaN() } },
        // JUCE's multi-line JSON layout breaks its lines with CR LF.
        { "/api/global-settings.json",
          json (
              "{\r\n  \"onboardingCompleted\": false,\r\n  \"sidebarSide\": \"right\",\r\n  \"theme\": \"dark\",\r\n"
              "  \"language\": \"en\",\r\n  \"keepKey\": true,\r\n  \"evenLoudness\": true,\r\n  \"currentHostBpm\": 133\r\n}") },
        { "/api/global-settings.json", json ("\"plain text\""), {}, juce::var ("plain text") },
        { "/api/global-settings.json", json ("null"), {}, juce::var() },
        { "/api/global-settings.json", json (str (juce::JSON::toString (array, false, 15))), {}, array },
        { "/api/system-info.json",
          json ("{\r\n  \"abletonVersion\": \"unknown\",\r\n  \"cpu\": \"x86_64\"\r\n}"),
          {},
          {},
          systemInfoObject },
        { "/api/system-info.json", json ("7"), {}, {}, juce::var (7) },
        { "/api/system-info.json", json ("null") },

        // Covers and audio, by the absolute paths of the library JSON.
        { "/api/covers/" + coverPath, dustCover },
        { "/api/covers/" + slashesEscaped (coverPath), dustCover },
        { "/api/covers/" + plusCoverPath, Answer { "image/png", "space cover" } }, // "+" is a space
        { "/api/covers/" + plusCoverPath.replace ("+", "%2B"), Answer { "image/png", "plus cover" } },
        { "/api/audio/" + f.render.getFullPathName(), Answer { "audio/ogg", "dust render" } },
        { "/api/audio/" + slashesEscaped (f.render.getFullPathName()), Answer { "audio/ogg", "dust render" } },
        { "/api/covers/" + slashesEscaped (lib) + "%2FDust_95_2_0%2FDust_95_2_0_Cover%2Fcaf%C3%A9.png",
          Answer { "image/png", "accent cover" } },
        { "/api/covers/" + f.accentCover.getFullPathName(), Answer { "image/png", "accent cover" } },
        { "/api/covers/" + lib + "/Dust_95_2_0/missing.png", nothing },
        // Escapes that decode to malformed UTF-8 never reach a file lookup.
        { "/api/covers/" + slashesEscaped (lib) + "%2Fa%D0Y", index },
        { "/api/covers/" + slashesEscaped (lib) + "%2Far%D0Y.j%2FA", nothing },
        { "/api/covers/" + lib + "/ar%D0Y.j/A", nothing },
        { "/api/covers/" + slashesEscaped (lib) + "%2Fa%D0%2F.png", nothing },
        { "/api/audio/" + slashesEscaped (lib) + "%2F%C0%AE%C0%AE%2Fx.ogg", nothing }, // an overlong "."
        { "/api/audio/%ED%A0%80", index }, // a lone surrogate
        { test::utf8 ("/caf\xc3\xa9"), index },
        { "/api/audio/" + lib + "/Dust_95_2_0", index }, // a folder, and no dot: the page
        { "/api/covers/" + f.secretPath ("canary.png"), nothing }, // outside the library
        { "/api/audio/" + f.secretPath ("canary.ogg"), nothing },

        // Escapes: none of them reads a file outside the two folders.
        { "/" + f.secretFromUi() + "/canary.js", nothing },
        { "/" + f.secretFromUi() + "/passwd", nothing },
        { "/sub/../" + f.secretFromUi() + "/canary.js", nothing },
        { "/sub/../index.html", nothing }, // ".." is refused even where it stays inside
        { "/" + f.secretFromUi().replace ("..", "%2e%2e") + "/canary.js", nothing },
        { "/" + slashesEscaped (f.secretFromUi()) + "%2Fcanary.js", nothing },
        { "/" + f.secretPath ("canary.js"), nothing }, // an absolute path after the one "/"
        { "/" + f.secretPath ("passwd"), nothing }, // absolute, without a dot in its name
        { "/..", nothing },
        { "/sub/..", nothing },
        { "/~/secret", nothing },
        { "/~root", nothing },
        { "/escape", nothing }, // a link to a folder outside
        { "/escape/canary.js", nothing },
        { "/escape/passwd", nothing },
        { "/leak.js", nothing }, // a link to a file outside
        { "/api/covers/" + f.secretFromLibrary() + "/canary.png", nothing },
        { "/api/covers/" + slashesEscaped (f.secretFromLibrary() + "/canary.png"), nothing },
        { "/api/covers/" + f.secretFromLibrary().replace ("..", "%2e%2e") + "/canary.png", nothing },
        { "/api/covers/" + f.secretFromLibrary().replace ("..", "%2E%2E").replace ("/", "%2f") + "%2fcanary.png",
          nothing },
        { "/api/audio/" + f.secretFromLibrary() + "/passwd", nothing },
        { "/api/covers/" + slashesEscaped (f.secretFromUi()) + "%2Fcanary.png", nothing },
        { "/api/covers/" + slashesEscaped (f.secretPath ("passwd")), index }, // a page route, never the file
    };

    for (const auto& route : routes)
    {
        SCOPED_TRACE (str (route.path));
        // All three values are set again for each row, so nothing from the row before carries over
        // and rows can be added or moved freely.
        f.peaks = route.peaks;
        f.settings = route.settings.value_or (GlobalSettings().toVar());
        f.systemInfo = route.systemInfo.value_or (juce::var());

        // Renamed instead of deleted, so the same file can be put back for the next row.
        if (route.ui == UiFolder::withoutIndex)
            (f.ui / "index.html").moveFileTo (f.ui / "index.off");

        const auto uiFolder = route.ui == UiFolder::missing ? f.ui / "absent" : f.ui.get();
        // A new provider per row, as the interface folder is fixed at construction. The scanned
        // library is still shared through f.content.
        ResourceProvider provider (f.callbacks(), uiFolder);
        const auto answer = provider.getResource (route.path);

        // Put back before any check, because the continue and the ASSERT_TRUE below would both
        // skip a later restore. The answer already holds its own bytes by now.
        if (route.ui == UiFolder::withoutIndex)
            (f.ui / "index.off").moveFileTo (f.ui / "index.html");

        if (! route.expected)
        {
            // The text after << is evaluated only when the check fails, which is when there is an
            // answer, so reading answer->data here never touches an empty optional.
            EXPECT_FALSE (answer.has_value()) << "answered " << textOf (answer->data);
            continue;
        }

        ASSERT_TRUE (answer.has_value());
        EXPECT_EQ (answer->mimeType, route.expected->mimeType);
        EXPECT_EQ (textOf (answer->data), route.expected->body);
        EXPECT_EQ (textOf (answer->data).find (kCanary), std::string::npos);
    }
}

// The tempo must come from the callback at request time and must be added to a copy of the
// settings.
TEST (ResourceProvider, SettingsGetTheHostTempoWithoutChangingTheCallersObject)
{
    WebFixture f;
    // Differs from the fixture's 133, so the value checked below can't be a leftover default.
    f.hostBpm = 120;
    ResourceProvider provider (f.callbacks(), f.ui.get());

    const auto parsed =
        juce::JSON::parse (juce::String (textOf (provider.getResource ("/api/global-settings.json")->data)));
    auto* object = parsed.getDynamicObject();
    ASSERT_NE (object, nullptr);

    // The keys are joined in their stored order, which pins the tempo as the last one, after the
    // settings' own keys, and shows a lost or doubled key at once.
    juce::StringArray keys;
    for (const auto& property : object->getProperties())
        keys.add (property.name.toString());
    EXPECT_EQ (keys.joinIntoString (","),
               "onboardingCompleted,sidebarSide,theme,language,keepKey,evenLoudness,currentHostBpm");
    EXPECT_EQ ((int) parsed["currentHostBpm"], 120);
    // Copying a juce::var that holds an object copies only the reference. If the provider set the
    // tempo on the value it was given, the key would show up here in the fixture's settings.
    EXPECT_FALSE (f.settings.hasProperty ("currentHostBpm"));
}

// The first request scans the folder and the second is answered from the kept result. The log is
// the evidence, since both answers have the same bytes.
TEST (ResourceProvider, LibraryRequestsAreLoggedAndScanOnce)
{
    WebFixture f;
    ResourceProvider provider (f.callbacks(), f.ui.get());

    auto before = test::logFileSize();
    const auto first = provider.getResource ("/api/library.json");
    ASSERT_TRUE (first.has_value());
    const auto size = std::to_string (first->data.size());

    auto messages = messagesSince (before);
    // Request, scan start, at least one further line and response. Only the first two and the last
    // are pinned, so the scan may log more in between; the assertion also guards the indexing
    // below.
    ASSERT_GE (messages.size(), 4u);
    EXPECT_EQ (messages.front(), "API_REQUEST /api/library.json");
    EXPECT_EQ (messages[1], "SCAN_START rootPath=" + f.library.rootPath());
    EXPECT_EQ (messages.back(), "API_RESPONSE library.json size=" + size);

    before = test::logFileSize();
    const auto second = provider.getResource ("/api/library.json");
    // The whole list is compared: two lines and no SCAN_START means that no second scan took
    // place.
    EXPECT_EQ (
        messagesSince (before),
        (std::vector<std::string> { "API_REQUEST /api/library.json", "API_RESPONSE library.json size=" + size }));
    EXPECT_EQ (second->data, first->data);
}

// The fallback is decided anew for each request, not remembered, and each use leaves one log line.
TEST (ResourceProvider, AMissingStartPageIsReplacedByTheBuiltInPageEveryTime)
{
    WebFixture f;
    const auto missing = f.ui / "absent";
    ResourceProvider provider (f.callbacks(), missing);
    EXPECT_EQ (provider.getUiResourceDir(), missing);

    const auto before = test::logFileSize();
    for (auto path : { "/", "/index.html", "/library/pack-view" })
        EXPECT_EQ (textOf (provider.getResource (path)->data), ResourceProvider::kBuiltInPage);
    // An ordinary file that can't be found gives no answer and logs nothing, so the list below
    // stays at three lines.
    EXPECT_FALSE (provider.loadUiFile ("app.js").has_value());

    // The line names index.html even for "/library/pack-view", as that is the file looked for in
    // the end.
    const auto line = "UI_FALLBACK index.html not found in " + str (missing.getFullPathName());
    EXPECT_EQ (messagesSince (before), (std::vector<std::string> { line, line, line }));
}

// With no folder passed in, the provider must use the one that locateUiResourceDir finds for the
// running binary, here the test program itself.
TEST (ResourceProvider, WithoutAFixedFolderTheInterfaceIsLookedUpBesideTheBinary)
{
    WebFixture f;
    ResourceProvider provider (f.callbacks());
    const auto expected =
        ResourceProvider::locateUiResourceDir (juce::File::getSpecialLocation (juce::File::currentExecutableFile));
    EXPECT_EQ (provider.getUiResourceDir(), expected);

    // Where a real interface is found, "/" would serve it and the fallback can't be observed. The
    // folder lookup above has been checked by then.
    if (expected.getChildFile ("index.html").existsAsFile())
        GTEST_SKIP() << "an interface is installed at " << str (expected.getFullPathName());

    const auto before = test::logFileSize();
    EXPECT_EQ (textOf (provider.getResource ("/")->data), ResourceProvider::kBuiltInPage);
    EXPECT_EQ (
        messagesSince (before),
        (std::vector<std::string> { "UI_FALLBACK index.html not found in " + str (expected.getFullPathName()) }));
}

// Three places are tried in a fixed order, and only a folder that exists counts. If none does, the
// place inside the bundle is returned all the same, so the caller gets a path that may not exist.
TEST (ResourceProvider, TheInterfaceFolderIsFoundInTheBundleOrBesideIt)
{
    // A plug-in binary in a Linux VST3 bundle: <holder>/<Name>.vst3/Contents/x86_64-linux/<Name>.so
    test::TempFolder temp;
    const auto holder = temp / "a/b/plugins";
    const auto binary = temp.makeFile ("a/b/plugins/Vokel Plugin Beta.vst3/Contents/x86_64-linux/Vokel Plugin Beta.so");
    const auto inBundle = holder.getChildFile ("Vokel Plugin Beta.vst3/Contents/Resources/ui");
    // Counting up from the binary: x86_64-linux, Contents, the .vst3 folder, plugins, then a/b as
    // the fifth. The folder beside the bundle hangs from the fourth, plugins.
    const auto fifthAncestor = temp / "a/b/Resources/ui";
    const auto besideBundle = holder.getChildFile ("Resources/ui");

    // The flags say which of the three folders exist while the row runs.
    struct Layout
    {
        bool inBundle, fifthAncestor, besideBundle;
        juce::File expected;
    };
    // The first three rows take away the winner one at a time, which shows the order: bundle,
    // fifth ancestor, beside the bundle. The last row has no folder at all and expects the bundle
    // path as the default.
    const Layout layouts[] = {
        { true, true, true, inBundle },       { false, true, true, fifthAncestor },
        { false, false, true, besideBundle }, { false, true, false, fifthAncestor },
        { true, false, false, inBundle },     { false, false, false, inBundle },
    };

    for (const auto& layout : layouts)
    {
        SCOPED_TRACE (testing::Message() << layout.inBundle << layout.fifthAncestor << layout.besideBundle);
        // Each folder is created or removed in every row, so a row does not depend on what the one
        // before left. The casts to void give both branches one type, as the two calls return
        // different ones.
        for (auto [folder, present] : { std::pair { inBundle, layout.inBundle },
                                        std::pair { fifthAncestor, layout.fifthAncestor },
                                        std::pair { besideBundle, layout.besideBundle } })
            present ? (void) folder.createDirectory() : (void) folder.deleteRecursively();

        EXPECT_EQ (ResourceProvider::locateUiResourceDir (binary), layout.expected);
    }

    // A file of that name is not a folder.
    inBundle.deleteRecursively();
    fifthAncestor.deleteRecursively();
    besideBundle.deleteRecursively();
    // Ensures that the parent exists, since the file written next takes the place of its "ui"
    // folder.
    besideBundle.getParentDirectory().createDirectory();
    besideBundle.replaceWithText ("not a folder");
    // The file sits at the last of the three places, so a lookup that asked only whether the name
    // exists would return besideBundle here.
    EXPECT_EQ (ResourceProvider::locateUiResourceDir (binary), inBundle);
}

// Links are judged by where they really lead, while "..", "~" and absolute paths are refused by
// their text alone. The steps add links to the interface folder as they go, and the last one
// replaces its index.html, so it has to stay at the end.
TEST (ResourceProvider, LoadUiFileAnswersOnlyForFilesInsideTheInterfaceFolder)
{
    WebFixture f;
    ResourceProvider provider (f.callbacks(), f.ui.get());

    const auto app = provider.loadUiFile ("app.js");
    ASSERT_TRUE (app.has_value());
    EXPECT_EQ (app->mimeType, "application/javascript");
    EXPECT_EQ (provider.loadUiFile ("sub/style.css")->mimeType, "text/css");

    // A link that stays inside is followed; its type is that of the name asked for.
    ASSERT_TRUE ((f.ui / "app.js").createSymbolicLink (f.ui / "alias.css", false));
    const auto alias = provider.loadUiFile ("alias.css");
    ASSERT_TRUE (alias.has_value());
    EXPECT_EQ (alias->mimeType, "text/css");
    EXPECT_EQ (textOf (alias->data), "console.log('app');");

    // A folder reached through a link is fine as long as it really lies inside.
    ASSERT_TRUE ((f.ui / "sub").createSymbolicLink (f.ui / "linkedSub", false));
    EXPECT_TRUE (provider.loadUiFile ("linkedSub/style.css").has_value());

    // The interface folder itself may be a link (a development checkout, say).
    const auto linkedUi = f.secrets / "linkedUi";
    ASSERT_TRUE (f.ui.get().createSymbolicLink (linkedUi, false));
    ResourceProvider throughLink (f.callbacks(), linkedUi);
    EXPECT_TRUE (throughLink.loadUiFile ("app.js").has_value());
    // The folder's link is resolved before the comparison, so files inside the real folder count
    // as inside, while leak.js still leads out.
    EXPECT_FALSE (throughLink.loadUiFile ("leak.js").has_value());

    // The empty path and "." name the interface folder itself, and "sub" a folder within it; none
    // is a regular file. "sub/../app.js" would end at a file that may be served, yet is refused
    // for its "..".
    for (auto path : { "",
                       ".",
                       "..",
                       "../secret/canary.js",
                       "leak.js",
                       "escape/canary.js",
                       "escape",
                       "sub",
                       "pipe.js",
                       "sub/../app.js",
                       "~/x",
                       "/etc/passwd" })
        EXPECT_FALSE (provider.loadUiFile (path).has_value()) << path;
    // JUCE's getChildFile takes an absolute path as it stands and ignores the parent folder, so
    // joining such a path to the interface folder would not confine it. This file exists, so the
    // refusal is not just a failed lookup.
    EXPECT_FALSE (provider.loadUiFile (f.secretPath ("canary.js")).has_value());

    // An "index.html" that leads outside is not served; the built-in page is.
    ASSERT_TRUE ((f.ui / "index.html").deleteFile());
    // The target holds the canary text, so the comparison below would fail if the link were
    // followed. Unlike other names, index.html gets the built-in page instead of no answer.
    ASSERT_TRUE (f.secretDir.getChildFile ("index.html").createSymbolicLink (f.ui / "index.html", false));
    EXPECT_EQ (textOf (provider.loadUiFile ("index.html")->data), ResourceProvider::kBuiltInPage);
}

// Covers a lead byte without its continuation, in the middle and at the end, overlong forms of
// "/", a surrogate and a value past U+10FFFF: F4 90 80 80 decodes to 0x110000. Even a dotless path
// such as "/a\xd0Y" gets no answer, whereas the same byte written as %D0 is plain ASCII in the
// request and may reach the start page.
TEST (ResourceProvider, MalformedTextIsNoPath)
{
    // juce::String keeps such bytes as given; JUCE's path operations cannot handle them.
    WebFixture f;
    ResourceProvider provider (f.callbacks(), f.ui.get());
    for (auto bytes : { "/eccape/can/ar\xd0Y.j/A",
                        "/a\xd0Y",
                        "/app.js\xd0",
                        "/\xc0\xaf",
                        "/\xed\xa0\x80",
                        "/\xf4\x90\x80\x80",
                        "a\xe0\x80\xaf" })
    {
        const auto path = juce::String (juce::CharPointer_UTF8 (bytes));
        // Makes sure the bytes got into the string unaltered. Had they been repaired on the way,
        // the checks below would pass without testing malformed text.
        ASSERT_EQ (path.toStdString(), bytes);
        EXPECT_FALSE (provider.getResource (path).has_value()) << bytes;
        // Drops the first character, as loadUiFile takes names without the leading "/". In the
        // last entry that is the "a", and the malformed bytes remain.
        EXPECT_FALSE (provider.loadUiFile (path.substring (1)).has_value()) << bytes;
    }
}

TEST (ResourceProvider, ToBytesCopiesTextUnchanged)
{
    // The length is given because the text holds a zero byte: a, 0, b, two bytes for the accented
    // letter and the line feed make 6. Without it the string would end after "a".
    const std::string text ("a\0b\xc3\xa9\n", 6);
    const auto bytes = ResourceProvider::toBytes (text);
    ASSERT_EQ (bytes.size(), text.size());
    EXPECT_EQ (textOf (bytes), text);
    EXPECT_TRUE (ResourceProvider::toBytes ({}).empty());
}

// Looks for fragments instead of comparing the whole page, so other parts of it can change without
// touching this test.
TEST (ResourceProvider, TheBuiltInPageShowsTheLibraryIndex)
{
    const std::string page = ResourceProvider::kBuiltInPage;
    // Searching backwards from position 0 can only match at the very start, so this is a "starts
    // with" check. The line feed before the doctype is part of the page.
    EXPECT_EQ (page.rfind ("\n<!DOCTYPE html>", 0), 0u);

    for (auto part : { "<meta charset=\"UTF-8\">",
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">",
                       "<title>Tarvelo</title>",
                       "<h1>Tarvelo</h1>",
                       "<p>Angular UI not built yet \xe2\x80\x94 showing library index</p>",
                       "<div class=\"status\" id=\"status\">Loading library...</div>",
                       "<div class=\"json-preview\" id=\"jsonPreview\"></div>",
                       "fetch('/api/library.json')",
                       "' packs, '",
                       "' elements indexed'",
                       "JSON.stringify(data, null, 2).substring(0, 3000)",
                       "'No library found'",
                       "background: #151517;",
                       "color: #EDECEC;",
                       "font-family: Inter, -apple-system, sans-serif;",
                       "color: #9DDDF0;",
                       "border: 1px solid #303032;" })
        EXPECT_NE (page.find (part), std::string::npos) << part;

    // The page declares UTF-8 and contains a dash outside ASCII, so its bytes have to be
    // well-formed for a browser to show it as meant.
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (page.c_str(), (int) page.size()));
}
