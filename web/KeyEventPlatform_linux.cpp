#include "web/KeyEventPlatform.h"

namespace tarvelo
{

namespace
{
/**
    On Linux (and every system other than macOS) there is no key-event filter.

    JUCE's Linux web view runs WebKitGTK in a child process and shows it in an
    XEmbed window inside the editor; while the page holds the keyboard, X delivers
    key events to that embedded window directly, so typing reaches the page's text
    fields without the host's key handling standing in the way, and nothing needs
    to be redirected.

    installFilter therefore only hands back a handle (so that the text-input flag,
    the three functions and their log lines behave as on macOS, removal included)
    and the filter is never called; the decision code is exercised through a fake
    platform in the tests.
*/
class NoFilterKeyEventPlatform final : public KeyEventPlatform
{
public:
    FilterHandle installFilter (Filter) override { return &installedMarker; }
    void removeFilter (FilterHandle) override {}
    juce::String getFocusHolderClassName (const KeyEvent&) override { return {}; }
    bool isFocusHolderWebView (const KeyEvent&) override { return false; }
    void deliverToTextInput (const KeyEvent&) override {}
    void focusRootView (const KeyEvent&) override {}

private:
    int installedMarker = 0;
};
} // namespace

KeyEventPlatform& KeyEventPlatform::getSystemPlatform()
{
    static NoFilterKeyEventPlatform platform;
    return platform;
}

} // namespace tarvelo
