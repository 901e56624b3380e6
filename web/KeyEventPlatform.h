#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace tarvelo
{

/** One key press or release of the host application, as the key-event filter sees it. */
struct KeyEvent
{
    enum class Type
    {
        keyDown,
        keyUp
    };

    Type type = Type::keyDown;
    /** The 16-bit hardware key code. */
    std::uint16_t keyCode = 0;
    /** The platform's own event (an NSEvent on macOS), handed back to the platform's
        operations; never looked into by the keyboard forwarding itself. */
    void* native = nullptr;
};

/**
    The operations of the operating system that the keyboard forwarding needs,
    so that its decision can be written, and tested, apart from them: installing
    and removing an application-wide key-event filter, naming the class of the
    object that holds the keyboard focus of an event's window, testing whether
    that object is the web view, handing an event to its text input, and giving
    the focus to the window's root view.

    macOS implements them with AppKit (KeyEventPlatform_mac.mm); every other
    system with KeyEventPlatform_linux.cpp, which installs nothing that is ever
    called (see there). Tests put a fake in place with set().

    Threads: message thread only, like everything of the keyboard forwarding.
*/
class KeyEventPlatform
{
public:
    /** Decides about one event: true lets dispatch go on, false discards it. */
    using Filter = std::function<bool (const KeyEvent&)>;
    /** The installed filter; never null once installed. */
    using FilterHandle = void*;

    virtual ~KeyEventPlatform() = default;

    /** Installs an application-wide filter for key-down and key-up events, called on
        the message thread before each such event is dispatched. */
    virtual FilterHandle installFilter (Filter filter) = 0;

    /** Removes a filter that installFilter returned. */
    virtual void removeFilter (FilterHandle handle) = 0;

    /** The class name of the object holding the keyboard focus of the event's window;
        empty when the event has no window or the window no focus holder. */
    virtual juce::String getFocusHolderClassName (const KeyEvent& event) = 0;

    /** True when the focus holder of the event's window is the web view or its inner
        content view, by class membership (subclasses included); false with no window. */
    virtual bool isFocusHolderWebView (const KeyEvent& event) = 0;

    /** Lets the focus holder's text input interpret the event (insert the typed
        characters or carry out an editing key). */
    virtual void deliverToTextInput (const KeyEvent& event) = 0;

    /** Gives the keyboard focus of the event's window to the window's root view. */
    virtual void focusRootView (const KeyEvent& event) = 0;

    /** The platform in use: the one set with set(), otherwise the system's own. */
    static KeyEventPlatform& get();

    /** Puts a platform in place (nullptr returns to the system's own). For tests;
        the caller keeps ownership and must reset it before the object goes away. */
    static void set (KeyEventPlatform* platform) noexcept;

    /** The system's own implementation, defined in the platform's file. */
    static KeyEventPlatform& getSystemPlatform();
};

} // namespace tarvelo
