#include "web/WebAddress.h"

#if JUCE_LINUX || JUCE_BSD
    #include <cerrno>
    #include <sys/wait.h>
    #include <unistd.h>
#endif

namespace tarvelo
{

namespace
{
bool isAsciiLetterOrDigit (juce::juce_wchar c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The characters of an address after its authority: unreserved, reserved and '%'.
bool isAddressCharacter (juce::juce_wchar c) noexcept
{
    return isAsciiLetterOrDigit (c) || juce::String ("-._~:/?#[]@!$&'()*+,;=%").containsChar (c);
}
} // namespace

bool isWebAddress (const juce::String& url)
{
    const auto scheme = url.upToFirstOccurrenceOf ("://", false, false).toLowerCase();
    if ((scheme != "http" && scheme != "https") || ! url.contains ("://"))
        return false;

    const auto rest = url.fromFirstOccurrenceOf ("://", false, false);
    const auto authorityEnd = rest.indexOfAnyOf ("/?#");
    const auto authority = authorityEnd < 0 ? rest : rest.substring (0, authorityEnd);
    const auto host = authority.upToLastOccurrenceOf (":", false, false);
    const auto port = authority.containsChar (':') ? authority.fromLastOccurrenceOf (":", false, false) : juce::String();
    if (! authority.containsChar (':') && host != authority)
        return false;

    const auto hostName = authority.containsChar (':') ? host : authority;
    if (hostName.isEmpty() || hostName.startsWithChar ('.') || hostName.startsWithChar ('-'))
        return false;
    for (auto c : hostName)
        if (! isAsciiLetterOrDigit (c) && c != '.' && c != '-')
            return false;
    if (authority.containsChar (':') && (port.isEmpty() || ! port.containsOnly ("0123456789") || port.length() > 5))
        return false;

    for (auto c : rest)
        if (! isAddressCharacter (c))
            return false;
    return true;
}

bool openWebAddress (const juce::String& url)
{
    if (! isWebAddress (url))
        return false;

#if JUCE_LINUX || JUCE_BSD
    // The address is an argument of its own: no shell ever reads it. The opener is
    // started by a child that exits at once, so it is never this process's child
    // and no zombie is left in the host, whatever the browser does.
    const auto address = url.toStdString();
    char program[] = "xdg-open";
    char* argv[] = { program, const_cast<char*> (address.c_str()), nullptr };
    const auto child = ::fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        // Only async-signal-safe calls between fork and exec.
        if (::fork() == 0)
        {
            ::execvp (program, argv);
            ::_exit (127);
        }
        ::_exit (0);
    }
    int status = 0;
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
#else
    return juce::URL (url).launchInDefaultBrowser();
#endif
}

} // namespace tarvelo
