#include "web/KeyEventPlatform.h"

#import <AppKit/AppKit.h>
#import <WebKit/WebKit.h>

// Compiled without ARC, like JUCE's own Objective-C++: ownership is explicit.

namespace tarvelo
{

namespace
{
NSEvent* nsEventOf (const KeyEvent& event) { return (NSEvent*) event.native; }

NSResponder* focusHolderOf (const KeyEvent& event)
{
    NSWindow* window = [nsEventOf (event) window];
    return window != nil ? [window firstResponder] : nil;
}

/**
    The AppKit key-event filter: a local event monitor for key-down and key-up
    events, which AppKit calls on the main thread for each such event of the host
    application before dispatching it; returning nil discards the event.
*/
class AppKitKeyEventPlatform final : public KeyEventPlatform
{
public:
    FilterHandle installFilter (Filter filter) override
    {
        id monitor = [NSEvent addLocalMonitorForEventsMatchingMask: (NSEventMaskKeyDown | NSEventMaskKeyUp)
                                                           handler: ^NSEvent* (NSEvent* event)
                                                           {
                                                               const KeyEvent keyEvent {
                                                                   [event type] == NSEventTypeKeyDown ? KeyEvent::Type::keyDown
                                                                                                      : KeyEvent::Type::keyUp,
                                                                   (std::uint16_t) [event keyCode],
                                                                   (void*) event
                                                               };
                                                               return filter (keyEvent) ? event : nil;
                                                           }];
        return (void*) [monitor retain];
    }

    void removeFilter (FilterHandle handle) override
    {
        id monitor = (id) handle;
        [NSEvent removeMonitor: monitor];
        [monitor release];
    }

    juce::String getFocusHolderClassName (const KeyEvent& event) override
    {
        NSResponder* holder = focusHolderOf (event);
        if (holder == nil)
            return {};
        return juce::String::fromUTF8 ([NSStringFromClass ([holder class]) UTF8String]);
    }

    bool isFocusHolderWebView (const KeyEvent& event) override
    {
        NSResponder* holder = focusHolderOf (event);
        if (holder == nil)
            return false;
        if ([holder isKindOfClass: [WKWebView class]])
            return true;
        Class contentView = NSClassFromString (@"WKContentView");
        return contentView != nil && [holder isKindOfClass: contentView];
    }

    void deliverToTextInput (const KeyEvent& event) override
    {
        NSResponder* holder = focusHolderOf (event);
        if (holder == nil)
            return;
        NSEvent* events[] = { nsEventOf (event) };
        [holder interpretKeyEvents: [NSArray arrayWithObjects: events count: 1]];
    }

    void focusRootView (const KeyEvent& event) override
    {
        NSWindow* window = [nsEventOf (event) window];
        if (window != nil)
            [window makeFirstResponder: [window contentView]];
    }
};
} // namespace

KeyEventPlatform& KeyEventPlatform::getSystemPlatform()
{
    static AppKitKeyEventPlatform platform;
    return platform;
}

} // namespace tarvelo
