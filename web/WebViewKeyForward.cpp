#include "web/WebViewKeyForward.h"

#include "core/DiagnosticLog.h"
#include "web/KeyEventPlatform.h"

#include <limits>

namespace tarvelo
{

namespace
{
// One set per process, shared by all instances and editors; message thread only.
bool textInputActive = false;
KeyEventPlatform::FilterHandle keyMonitor = nullptr;
int keyLogCounter = 0;

// With the flag set the test is by name, so that any of WebKit's views that edits text
// keeps the keys; with the flag clear it is by class, which the platform answers.
bool classNameLooksLikeWebView (const juce::String& className)
{
    return className.contains ("WebView") || className.contains ("WKContent");
}

// The filter: true lets the event go on to the host, false withholds it.
bool handleKeyEvent (const KeyEvent& event)
{
    auto& platform = KeyEventPlatform::get();

    // Counting stops short of overflowing; the count only ever grows.
    if (keyLogCounter < std::numeric_limits<int>::max())
        ++keyLogCounter;

    const auto responder = platform.getFocusHolderClassName (event);
    const bool isKeyDown = event.type == KeyEvent::Type::keyDown;

    // Every event of the first 50, then every tenth, so that a long session stays readable.
    if (keyLogCounter < 51 || keyLogCounter % 10 == 0)
        diagLog (juce::String ("[KEY_FWD] ") + (isKeyDown ? "DOWN" : "UP") + " kc=" + juce::String ((int) event.keyCode)
                 + " textInput=" + (textInputActive ? "Y" : "N") + " responder=" + responder);

    if (textInputActive)
    {
        if (classNameLooksLikeWebView (responder))
        {
            if (isKeyDown)
                platform.deliverToTextInput (event);
            return false;
        }

        // The user clicked into the host since the page reported its text field.
        textInputActive = false;
        diagLog ("[KEY_FWD] auto-reset textInputActive (responder=" + responder + ")");
        return true;
    }

    if (platform.isFocusHolderWebView (event))
    {
        // The web view must not keep the keyboard from the host's shortcuts.
        diagLog ("[KEY_FWD] WKWebView had focus, redirecting to contentView");
        platform.focusRootView (event);
    }
    return true;
}
} // namespace

void setTextInputFocused (bool focused)
{
    textInputActive = focused;
    diagLog (juce::String ("[KEY_FWD] textInputFocused=") + (focused ? "true" : "false"));
}

void forwardWebViewKeyEvents (juce::WebBrowserComponent&) { installKeyEventFilter(); }

void installKeyEventFilter()
{
    if (keyMonitor == nullptr)
        keyMonitor = KeyEventPlatform::get().installFilter (handleKeyEvent);
}

void restoreWebViewKeyEvents()
{
    if (keyMonitor == nullptr)
        return;

    KeyEventPlatform::get().removeFilter (keyMonitor);
    keyMonitor = nullptr;
    textInputActive = false;
    diagLog ("[KEY_FWD] monitor removed, textInputActive reset");
}

bool isTextInputActive() noexcept { return textInputActive; }

int getKeyEventCount() noexcept { return keyLogCounter; }

} // namespace tarvelo
