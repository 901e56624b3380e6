/*
 * Lists one real folder twice, once with DirectoryListing and once with
 * juce::RangedDirectoryIterator, and expects equal results. Both listings are reduced to the same
 * small record, so a single vector comparison covers name, full path, folder flag and order. Names
 * whose bytes are not UTF-8 are checked separately against the raw bytes that were written,
 * without JUCE as the reference, and the scanner and its JSON are then run over the same tree. The
 * entries are made with POSIX calls inside a temporary folder.
 */
#include "library/DirectoryListing.h"
#include "library/LibraryScanner.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using tarvelo::DirectoryListing;
using Kind = tarvelo::DirectoryListing::Kind;

namespace
{
struct Listed
{
    std::string name, path;
    bool isFolder;
    // Used by EXPECT_EQ on whole vectors, which compares position by position, so the same entries
    // in another order are unequal.
    bool operator== (const Listed& o) const { return name == o.name && path == o.path && isFolder == o.isFolder; }
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Listed. The
// path is not printed: two entries that differ only there look alike in a failure message.
void PrintTo (const Listed& e, std::ostream* os) { *os << e.name << (e.isFolder ? "/" : ""); }

std::vector<Listed> ours (const juce::File& folder, Kind kind, const char* pattern)
{
    std::vector<Listed> result;
    for (auto& e : DirectoryListing::list (folder.getFullPathName().toStdString(), kind, pattern))
        result.push_back ({ e.name, e.path, e.isFolder });
    return result;
}

std::vector<Listed> juces (const juce::File& folder, Kind kind, const char* pattern)
{
    // A kind other than folders or files falls through to both, which is how foldersAndFiles is
    // translated.
    const int what = kind == Kind::folders ? juce::File::findDirectories
                     : kind == Kind::files ? juce::File::findFiles
                                           : juce::File::findFilesAndDirectories;
    std::vector<Listed> result;
    // The false keeps the iterator in this one folder, without its subfolders.
    for (auto& e : juce::RangedDirectoryIterator (folder, false, pattern, what, juce::File::FollowSymlinks::yes))
        result.push_back (
            { e.getFile().getFileName().toStdString(), e.getFile().getFullPathName().toStdString(), e.isDirectory() });
    return result;
}

bool touch (const std::string& path)
{
    // An existing file is opened and left with its content, since there is neither O_EXCL nor
    // O_TRUNC. The path reaches the system byte for byte, which the names that are not UTF-8
    // depend on.
    const int fd = open (path.c_str(), O_WRONLY | O_CREAT, 0644);
    return fd >= 0 && close (fd) == 0;
}
} // namespace

TEST (DirectoryListing, ListsWhatJucesIteratorListsInTheSameOrder)
{
    tarvelo::test::TempFolder temp;
    const auto dir = temp.makeFolder ("dir");
    const auto path = [&] (const char* name) { return dir.getChildFile (name).getFullPathName().toStdString(); };

    // The names probe the pattern's edges: "c.Ogg.txt" has the extension only in its middle,
    // ".alc" is nothing but the extension, and "..x" and "...y.ogg" begin like the "." and ".."
    // entries without being them.
    for (const char* name : { "a.ogg",
                              "B.OGG",
                              "c.Ogg.txt",
                              ".hidden.ogg",
                              "_Author_X.txt",
                              "space name.alc",
                              "Caf\xc3\xa9.alc",
                              "noext",
                              ".alc",
                              "x.alc.bak",
                              "..x",
                              "...y.ogg" })
        ASSERT_TRUE (touch (path (name))) << name;
    // "Folder.ogg" matches a file pattern but is a folder, so kind and pattern have to be tested
    // independently. "..." is an ordinary name, unlike "..".
    for (const char* name : { "Folder", ".git", "Folder.ogg", "..." })
        ASSERT_EQ (mkdir (path (name).c_str(), 0755), 0) << name;

    // Nothing named "missing" is created, so broken.ogg points nowhere, and the same path serves
    // below as a folder that does not exist.
    ASSERT_EQ (symlink (path ("Folder").c_str(), path ("linkToFolder").c_str()), 0);
    ASSERT_EQ (symlink (path ("a.ogg").c_str(), path ("linkToFile.ogg").c_str()), 0);
    ASSERT_EQ (symlink (path ("missing").c_str(), path ("broken.ogg").c_str()), 0);
    // A FIFO is neither a regular file nor a folder. Opening one for reading blocks until a writer
    // comes, so an entry's type has to be found without opening it.
    ASSERT_EQ (mkfifo (path ("pipe.ogg").c_str(), 0600), 0);

    // Three kinds times six patterns give 18 comparisons of the same folder.
    for (auto kind : { Kind::folders, Kind::files, Kind::foldersAndFiles })
        for (auto* pattern : { "*", "*.ogg", "*.alc", "*.txt", "*.OGG", "Folder*" })
            EXPECT_EQ (ours (dir, kind, pattern), juces (dir, kind, pattern)) << (int) kind << " " << pattern;

    // A missing folder and a path that is a file both give an empty list, not an error.
    EXPECT_TRUE (DirectoryListing::list (path ("missing"), Kind::foldersAndFiles).empty());
    EXPECT_TRUE (DirectoryListing::list (path ("a.ogg"), Kind::foldersAndFiles).empty());
    EXPECT_TRUE (DirectoryListing::isFolder (path ("linkToFolder")));
    EXPECT_FALSE (DirectoryListing::isFolder (path ("broken.ogg")));
    // The root already ends in a slash, so none is added: "/" and "x" give "/x", not "//x".
    EXPECT_EQ (DirectoryListing::join ("/", "x"), "/x");
    EXPECT_EQ (DirectoryListing::join ("/a", "x"), "/a/x");
}

TEST (DirectoryListing, KeepsNamesThatAreNotUtf8AsRawBytes)
{
    // JUCE's own iterator would write past a buffer on the first of these names.
    tarvelo::test::TempFolder temp;
    const auto dir = temp.makeFolder ("Library").getFullPathName().toStdString();
    // The first name is 2 + 100 + 4 = 106 bytes long and starts with an overlong encoding of zero.
    // In the second, 0xe9 announces a three-byte character but is followed by "_".
    const std::string names[] = { "\xc0\x80" + std::string (100, 'x') + ".alc", "Caf\xe9_Am_95_1_0" };

    // Removed here, because TempFolder's clean-up lists folders with JUCE's iterator.
    struct RemoveBadNames
    {
        std::string dir, first, second;
        // rmdir removes only empty folders, so the contents go first. The object is declared after
        // temp and is therefore destroyed before it, also when a failed ASSERT leaves the test
        // early.
        ~RemoveBadNames()
        {
            unlink ((dir + "/" + first).c_str());
            unlink ((dir + "/" + second + "/" + first).c_str());
            rmdir ((dir + "/" + second + "/" + second + "_alc").c_str());
            rmdir ((dir + "/" + second).c_str());
        }
    } removeBadNames { dir, names[0], names[1] };
    ASSERT_TRUE (touch (dir + "/" + names[0]));
    ASSERT_EQ (mkdir ((dir + "/" + names[1]).c_str(), 0755), 0);
    ASSERT_TRUE (touch (dir + "/" + names[1] + "/" + names[0]));
    ASSERT_EQ (mkdir ((dir + "/" + names[1] + "/" + names[1] + "_alc").c_str(), 0755), 0);

    const auto files = DirectoryListing::list (dir, Kind::files, "*.alc");
    // The folder made above is not counted: it is of the wrong kind and does not end in ".alc".
    ASSERT_EQ (files.size(), 1u);
    EXPECT_EQ (files[0].name, names[0]);
    EXPECT_EQ (files[0].path, dir + "/" + names[0]);

    // The scanner walks past such names (it leaves them out) and the library
    // JSON stays valid JSON.
    const auto library = tarvelo::LibraryScanner().scan (dir);
    // Apart from its encoding, "Caf\xe9_Am_95_1_0" has the form of a pack name, with a key, tempo
    // and version, so only the encoding can keep it out.
    EXPECT_TRUE (library.packs.empty());
    EXPECT_TRUE (
        juce::JSON::parse (juce::String::fromUTF8 (tarvelo::LibraryScanner::toJson (library).c_str())).isObject());
}
