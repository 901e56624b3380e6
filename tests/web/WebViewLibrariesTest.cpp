/*
 * Checks that WebViewLibraries reads the needed libraries out of an ELF file and loads GTK and
 * WebKit into the process. The first test takes readelf's listing of the installed GTK library as
 * its reference, then feeds in damaged copies of that file and accepts only names from the
 * reference. The second starts the loading, runs the message loop until it is complete and asks
 * the dynamic linker which libraries are resident.
 */
#include "web/WebViewLibraries.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <string>
#include <vector>

using tarvelo::WebViewLibraries;

namespace
{
/** The system's library folder: where the C library this test runs on was loaded from. */
juce::File systemLibraryFolder()
{
    // dladdr names the file that holds a given address, so the folder follows the machine's own
    // layout: /lib/x86_64-linux-gnu/libc.so.6 gives /lib/x86_64-linux-gnu.
    Dl_info info {};
    return dladdr (reinterpret_cast<void*> (&std::strlen), &info) != 0 && info.dli_fname != nullptr
               ? juce::File (info.dli_fname).getParentDirectory()
               : juce::File();
}

/** What binutils' readelf lists as the file's needed libraries. */
std::vector<std::string> neededByReadelf (const juce::File& library)
{
    juce::ChildProcess readelf;
    std::vector<std::string> names;
    if (! readelf.start (juce::StringArray { "readelf", "-d", "-W", library.getFullPathName() }))
        return names;
    // A line ending in "(NEEDED) Shared library: [libgdk-3.so.0]" yields libgdk-3.so.0. The order
    // of the lines is kept, and the test compares it.
    for (const auto& line : juce::StringArray::fromLines (readelf.readAllProcessOutput()))
        if (line.contains ("(NEEDED)"))
            names.push_back (
                line.fromFirstOccurrenceOf ("[", false, false).upToLastOccurrenceOf ("]", false, false).toStdString());
    return names;
}
} // namespace

TEST (WebViewLibraries, ReadsTheLibrariesAFileNeedsAndNothingFromOneThatIsNotWhole)
{
    const auto gtk = systemLibraryFolder().getChildFile ("libgtk-3.so.0").getLinkedTarget();
    ASSERT_TRUE (gtk.existsAsFile()) << gtk.getFullPathName();
    const auto expected = neededByReadelf (gtk);
    ASSERT_GT (expected.size(), 5u);
    EXPECT_EQ (WebViewLibraries::neededBy (gtk.getFullPathName().toStdString()), expected);

    juce::MemoryBlock whole;
    ASSERT_TRUE (gtk.loadFileAsData (whole));
    // Points into the undamaged block, which has to outlive the cases: the last one reads the
    // header through this pointer.
    const auto* header = static_cast<const Elf64_Ehdr*> (whole.getData());

    tarvelo::test::TempFolder folder;
    struct Case
    {
        const char* what;
        std::function<void (juce::MemoryBlock&)> damage;
    };
    // The offset ~0 - 8 lies just below 2^64: adding the 56 bytes of one program header wraps
    // round to 47, which a bounds check on the plain sum would accept.
    const Case cases[] = {
        { "empty", [] (juce::MemoryBlock& bytes) { bytes.setSize (0); } },
        { "text", [] (juce::MemoryBlock& bytes) { bytes.replaceAll ("not a library\n", 14); } },
        { "the header alone", [] (juce::MemoryBlock& bytes) { bytes.setSize (sizeof (Elf64_Ehdr)); } },
        { "cut before its dynamic section ends",
          [] (juce::MemoryBlock& bytes) { bytes.setSize (bytes.getSize() / 3); } },
        { "program headers beyond its end",
          [] (juce::MemoryBlock& bytes) { static_cast<Elf64_Ehdr*> (bytes.getData())->e_phoff = ~(Elf64_Off) 0 - 8; } },
        { "program headers running past its end",
          [] (juce::MemoryBlock& bytes)
          {
              auto* h = static_cast<Elf64_Ehdr*> (bytes.getData());
              // The first header fits exactly into the last 56 bytes and the second starts at the
              // end of the file.
              h->e_phoff = bytes.getSize() - sizeof (Elf64_Phdr);
              h->e_phnum = 2;
          } },
        { "another class",
          [] (juce::MemoryBlock& bytes) { static_cast<unsigned char*> (bytes.getData())[EI_CLASS] = ELFCLASS32; } },
        { "a string table beyond its end",
          [header] (juce::MemoryBlock& bytes)
          {
              // Every DT_STRTAB entry points past the file.
              auto* base = static_cast<unsigned char*> (bytes.getData());
              const auto* segments = reinterpret_cast<const Elf64_Phdr*> (base + header->e_phoff);
              // The name offsets in DT_NEEDED are changed as well as the table's address. The walk
              // needs the copy's dynamic section still intact, as it stops at DT_NULL.
              for (int i = 0; i < header->e_phnum; ++i)
                  if (segments[i].p_type == PT_DYNAMIC)
                      for (auto* entry = reinterpret_cast<Elf64_Dyn*> (base + segments[i].p_offset);
                           entry->d_tag != DT_NULL;
                           ++entry)
                          if (entry->d_tag == DT_STRTAB || entry->d_tag == DT_NEEDED)
                              entry->d_un.d_val = ~(Elf64_Xword) 0 - 16;
          } },
    };
    for (const auto& c : cases)
    {
        auto bytes = whole;
        c.damage (bytes);
        const auto file = folder / juce::String ("damaged.so");
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        // A shortened or empty list passes; a name that readelf did not list fails.
        for (const auto& name : WebViewLibraries::neededBy (file.getFullPathName().toStdString()))
            EXPECT_NE (std::find (expected.begin(), expected.end(), name), expected.end()) << c.what << ": " << name;
    }
    EXPECT_TRUE (WebViewLibraries::neededBy ((folder / "missing.so").getFullPathName().toStdString()).empty());
}

TEST (WebViewLibraries, StartsOnceAndLoadsGtkAndWebKit)
{
    const auto loadedBefore = WebViewLibraries::isLoaded(); // by another test of this process
    WebViewLibraries::startLoading();
    WebViewLibraries::startLoading(); // once per process

    // A library per message: the message loop runs between two.
    int messages = 0;
    // Fires only when the message loop gets a turn, so a count of 1 once everything is loaded
    // shows that the loading did not hold the loop throughout.
    juce::Timer::callAfterDelay (1, [&messages] { ++messages; });
    ASSERT_TRUE (tarvelo::test::pumpMessagesUntil ([] { return WebViewLibraries::isLoaded(); }, 60000));
    if (! loadedBefore)
        EXPECT_EQ (messages, 1);

    // RTLD_NOLOAD gives a handle only for a library already in the process, so this check cannot
    // load one itself.
    for (const auto* name :
         { "libgtk-3.so.0", "libwebkit2gtk-4.1.so.0", "libjavascriptcoregtk-4.1.so.0", "libsoup-3.0.so.0" })
        EXPECT_NE (dlopen (name, RTLD_LAZY | RTLD_NOLOAD), nullptr) << name;
}
