#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

namespace tarvelo
{

/*
    Keyboard forwarding: lets the page's text fields receive keys although the
    web view sits in a window that belongs to the host.

    A process-wide key-event filter sees every key press and release of the
    host application and decides, from the text-input flag and the class of the
    object holding the keyboard focus, who gets it:
    - while the page reports a focused text field and the focus is in the web
      view, presses go straight to the web view's text input and neither presses
      nor releases reach the host;
    - while the page reports a focused text field but the focus has moved
      outside the web view, the report is dropped and the key goes to the host;
    - while no text field is focused, a web view holding the focus hands it back
      to the window's root view and the key goes to the host.

    The flag, the filter's handle and the count of key events seen are
    process-wide, shared by every plug-in instance and editor: the first editor
    to open installs the filter, the first to close removes it. The operating
    system's side is behind KeyEventPlatform.

    Threads: message thread only (the filter runs there, the page's events arrive
    there, editors are made and destroyed there); plain variables, no locks.
*/

/** Sets the text-input flag and logs "[KEY_FWD] textInputFocused=true|false", also
    when the value does not change. Message thread. */
void setTextInputFocused (bool focused);

/** Installs the key-event filter unless it is installed already. The web view is not
    used: the filter finds it through the focus holder. Message thread. */
void forwardWebViewKeyEvents (juce::WebBrowserComponent& webView);

/** Removes the key-event filter if it is installed, clears the text-input flag and
    logs "[KEY_FWD] monitor removed, textInputActive reset"; does nothing, and logs
    nothing, when no filter is installed. Message thread. */
void restoreWebViewKeyEvents();

/** What forwardWebViewKeyEvents does, without a web view: tests install the filter
    this way, since creating a web view on Linux starts a browser process. */
void installKeyEventFilter();

/** The text-input flag as the filter sees it. For tests and diagnostics. */
bool isTextInputActive() noexcept;

/** How many key events the filter has seen since the plug-in was loaded (never reset).
    For tests and diagnostics. */
int getKeyEventCount() noexcept;

} // namespace tarvelo
