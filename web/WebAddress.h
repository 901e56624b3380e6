#pragma once

#include <juce_core/juce_core.h>

namespace tarvelo
{

/** True for a well-formed absolute http or https address (RFC 3986): the scheme, "//",
    a host of letters, digits, dots and hyphens with an optional port, then only
    characters an address may hold (no spaces, quotes, backslashes or controls). */
[[nodiscard]] bool isWebAddress (const juce::String& url);

/** Opens a web address in the desktop's browser: "xdg-open" with the address as its
    one argument, started without a shell and never waited for. Returns false when the
    address is refused (see isWebAddress) or the program cannot be started. Message
    thread; not on the audio thread. */
bool openWebAddress (const juce::String& url);

} // namespace tarvelo
