/*
 * Tests which texts count as web addresses and how an accepted one reaches the desktop's opener. A
 * table goes through isWebAddress(); then openWebAddress() runs against a script named xdg-open,
 * which writes what it received to a file. That test changes PATH for the whole process and puts
 * it back before it waits for the file.
 */
#include "web/WebAddress.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using tarvelo::isWebAddress;
using tarvelo::openWebAddress;

TEST (WebAddress, AcceptsOnlyWellFormedHttpAddresses)
{
    struct Case
    {
        const char* url;
        bool accepted;
    };
    const Case cases[] = {
        { "https://example.com", true },
        { "HTTP://example.com:8080/a/b?c=d&e=f#g", true },
        { "https://docs.example.org/path/it's_(1)", true },
        { "https://example.com/%20encoded", true },
        { "", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "https:example.com", false },
        { "https://", false },
        { "https:///path", false },
        { "https://exa mple.com", false },
        { "https://example.com/a b", false },
        { "https://example.com/\"quoted\"", false },
        { "https://example.com/`id`", false },
        { "https://example.com/a\\b", false },
        { "https://example.com/\n", false },
        { "https://-example.com", false },
        { "https://example.com:", false },
        { "https://example.com:80x", false },
        { "https://user@example.com", false },
        { "https://example.com/é", false },
    };
    // Read as UTF-8 because one address contains an accented letter.
    for (const auto& c : cases)
        EXPECT_EQ (isWebAddress (juce::String::fromUTF8 (c.url)), c.accepted) << c.url;
}

// The address reaches the opener as one argument, byte for byte: a shell would have run
// the command substitution in it.
TEST (WebAddress, OpensTheAddressWithoutAShell)
{
    tarvelo::test::TempFolder folder;
    const auto received = folder / "received";
    const auto opener = folder / "bin/xdg-open";
    opener.getParentDirectory().createDirectory();
    // Writes the number of arguments and the first one, so an address split in two would show as a
    // count other than 1.
    opener.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" + received.getFullPathName() + "\"\n", false, false, "\n");
    opener.setExecutePermission (true);

    const juce::String savedPath (std::getenv ("PATH"));
    // PATH holds this folder alone, so a real xdg-open cannot be found and started.
    setenv ("PATH", (folder / "bin").getFullPathName().toRawUTF8(), 1);
    const juce::String url ("https://example.com/$(touch${IFS}x)/it's/$(id)");
    const juce::String hostile ("https://example.com/$(id)");
    // These checks are EXPECT, not ASSERT, so that PATH is restored even when one fails.
    EXPECT_FALSE (openWebAddress (url)) << "braces are refused";
    EXPECT_TRUE (openWebAddress (hostile));
    setenv ("PATH", savedPath.toRawUTF8(), 1);

    // The opener runs as a process of its own, so its file may appear only after openWebAddress()
    // has returned.
    ASSERT_TRUE (tarvelo::test::pumpMessagesUntil ([&] { return received.getSize() > 0; }, 10000));
    EXPECT_EQ (received.loadFileAsString(), "1\n" + hostile + "\n");
}
