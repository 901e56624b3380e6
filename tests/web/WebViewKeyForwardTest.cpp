#include "web/WebViewKeyForward.h"

#include "support/TestSupport.h"
#include "web/KeyEventPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace tarvelo;

namespace
{
std::vector<std::string> messagesSince (juce::int64 offset)
{
    std::vector<std::string> result;
    for (auto& m : test::logMessagesSince (offset))
        result.push_back (m.toStdString());
    return result;
}

/**
    A window with one focus holder, standing in for AppKit. Class membership of
    the web view follows a small class table, as isKindOfClass: would: WebKit's two
    views and a subclass of WKWebView are web views; a host's view whose name merely
    contains "WebView" is not.
*/
class FakeKeyEventPlatform final : public KeyEventPlatform
{
public:
    FilterHandle installFilter (Filter newFilter) override
    {
        ++installs;
        filter = std::move (newFilter);
        return &handle;
    }

    void removeFilter (FilterHandle removed) override
    {
        EXPECT_EQ (removed, &handle);
        ++removals;
        filter = nullptr;
    }

    juce::String getFocusHolderClassName (const KeyEvent&) override { return focusHolder; }

    bool isFocusHolderWebView (const KeyEvent&) override
    {
        static const std::map<juce::String, bool> isKindOfWebView {
            { "WKWebView", true },         { "WKContentView", true }, { "JuceWKWebView", true }, // a WKWebView subclass
            { "HostWebViewPanel", false }, { "NSView", false },       { "NSTextView", false },
        };
        const auto found = isKindOfWebView.find (focusHolder);
        return found != isKindOfWebView.end() && found->second;
    }

    void deliverToTextInput (const KeyEvent& event) override { delivered.push_back (event.keyCode); }

    void focusRootView (const KeyEvent&) override
    {
        ++rootFocusGiven;
        focusHolder = "NSView";
    }

    /** Sends one event through the installed filter: true when the host gets it. */
    bool send (KeyEvent::Type type, std::uint16_t keyCode)
    {
        EXPECT_TRUE (filter != nullptr);
        return filter != nullptr && filter (KeyEvent { type, keyCode, nullptr });
    }

    Filter filter;
    juce::String focusHolder;
    std::vector<std::uint16_t> delivered;
    int installs = 0, removals = 0, rootFocusGiven = 0;

private:
    int handle = 0;
};

constexpr auto down = KeyEvent::Type::keyDown;
constexpr auto up = KeyEvent::Type::keyUp;

/** The line the filter logs for an event, given the count that event brought. */
std::vector<std::string>
    keyLine (int count, KeyEvent::Type type, int keyCode, bool textInput, const std::string& holder)
{
    if (count >= 51 && count % 10 != 0)
        return {};
    return { std::string ("[KEY_FWD] ") + (type == down ? "DOWN" : "UP") + " kc=" + std::to_string (keyCode)
             + " textInput=" + (textInput ? "Y" : "N") + " responder=" + holder };
}

std::vector<std::string> joined (std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

class WebViewKeyForward : public testing::Test
{
protected:
    void SetUp() override
    {
        KeyEventPlatform::set (&platform);
        setTextInputFocused (false);
        installKeyEventFilter();
        ASSERT_EQ (platform.installs, 1);
    }

    void TearDown() override
    {
        restoreWebViewKeyEvents();
        KeyEventPlatform::set (nullptr);
    }

    FakeKeyEventPlatform platform;
};

} // namespace

// First in this file, so that in a run of the whole program the count is still low;
// ctest runs it in a process of its own, where it starts at 0.
TEST_F (WebViewKeyForward, LogsTheFirstFiftyKeyEventsThenEveryTenth)
{
    if (getKeyEventCount() > 45)
        GTEST_SKIP() << "key events were counted before this test: " << getKeyEventCount();

    platform.focusHolder = "NSView";
    const auto before = test::logFileSize();
    std::vector<std::string> expected;
    for (int count = getKeyEventCount() + 1; count <= 71; ++count)
    {
        const auto type = count % 2 == 0 ? up : down;
        EXPECT_TRUE (platform.send (type, (std::uint16_t) count));
        EXPECT_EQ (getKeyEventCount(), count);
        expected = joined (expected, keyLine (count, type, count, false, "NSView"));
    }

    const auto messages = messagesSince (before);
    EXPECT_EQ (messages, expected);
    auto isLogged = [&messages] (int n)
    {
        const auto text = " kc=" + std::to_string (n) + " ";
        return std::any_of (
            messages.begin(), messages.end(), [&] (auto& m) { return m.find (text) != std::string::npos; });
    };
    EXPECT_TRUE (isLogged (50));
    for (int n = 51; n <= 59; ++n)
        EXPECT_FALSE (isLogged (n)) << n;
    EXPECT_TRUE (isLogged (60));
    EXPECT_FALSE (isLogged (61));
    EXPECT_TRUE (isLogged (70));
}

TEST_F (WebViewKeyForward, DecidesFromTheFlagTheEventAndTheFocusHolder)
{
    struct Case
    {
        bool flag;
        KeyEvent::Type type;
        const char* holder;
        bool hostGetsIt;
        bool delivered;
        bool flagAfter;
        std::vector<std::string> extraLines;
        const char* holderAfter;
    };

    const std::string redirect = "[KEY_FWD] WKWebView had focus, redirecting to contentView";
    auto reset = [] (const std::string& holder)
    { return "[KEY_FWD] auto-reset textInputActive (responder=" + holder + ")"; };

    const Case cases[] = {
        // Text field focused, focus in the web view (a substring test of the class name).
        { true, down, "WKWebView", false, true, true, {}, "WKWebView" },
        { true, up, "WKWebView", false, false, true, {}, "WKWebView" },
        { true, down, "WKContentView", false, true, true, {}, "WKContentView" },
        { true, up, "WKContentView", false, false, true, {}, "WKContentView" },
        { true, down, "HostWebViewPanel", false, true, true, {}, "HostWebViewPanel" },
        // Text field focused but the focus is elsewhere: the report is dropped.
        { true, down, "NSView", true, false, false, { reset ("NSView") }, "NSView" },
        { true, up, "NSTextView", true, false, false, { reset ("NSTextView") }, "NSTextView" },
        { true, down, "wkwebview", true, false, false, { reset ("wkwebview") }, "wkwebview" }, // case-sensitive
        { true, down, "", true, false, false, { reset ("") }, "" }, // no window
        // No text field: a web view holding the focus hands it to the root view (class membership).
        { false, down, "WKWebView", true, false, false, { redirect }, "NSView" },
        { false, up, "WKWebView", true, false, false, { redirect }, "NSView" },
        { false, down, "WKContentView", true, false, false, { redirect }, "NSView" },
        { false, down, "JuceWKWebView", true, false, false, { redirect }, "NSView" },
        { false, down, "HostWebViewPanel", true, false, false, {}, "HostWebViewPanel" },
        { false, down, "NSView", true, false, false, {}, "NSView" },
        { false, up, "", true, false, false, {}, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "flag=" << c.flag << " " << (c.type == down ? "down" : "up")
                                         << " holder=" << c.holder);
        setTextInputFocused (c.flag);
        platform.focusHolder = c.holder;
        platform.delivered.clear();
        const auto rootFocusBefore = platform.rootFocusGiven;

        const auto before = test::logFileSize();
        EXPECT_EQ (platform.send (c.type, 4), c.hostGetsIt);

        EXPECT_EQ (platform.delivered, c.delivered ? std::vector<std::uint16_t> { 4 } : std::vector<std::uint16_t> {});
        EXPECT_EQ (isTextInputActive(), c.flagAfter);
        EXPECT_EQ (platform.focusHolder, c.holderAfter);
        EXPECT_EQ (platform.rootFocusGiven - rootFocusBefore, c.extraLines == std::vector { redirect } ? 1 : 0);
        EXPECT_EQ (messagesSince (before),
                   joined (keyLine (getKeyEventCount(), c.type, 4, c.flag, c.holder), c.extraLines));
    }
}

TEST_F (WebViewKeyForward, TypingInATextFieldReachesOnlyTheWebView)
{
    platform.focusHolder = "WKContentView";
    setTextInputFocused (true);

    EXPECT_FALSE (platform.send (down, 0));
    EXPECT_FALSE (platform.send (up, 0));
    EXPECT_FALSE (platform.send (down, 51));
    EXPECT_FALSE (platform.send (up, 51));
    EXPECT_EQ (platform.delivered, (std::vector<std::uint16_t> { 0, 51 }));
    EXPECT_TRUE (isTextInputActive());

    // The user clicks into the host: the next key clears the report and reaches the host.
    platform.focusHolder = "NSTableView";
    EXPECT_TRUE (platform.send (down, 1));
    EXPECT_FALSE (isTextInputActive());
    EXPECT_EQ (platform.delivered.size(), 2u);
}

TEST_F (WebViewKeyForward, AWebViewHoldingTheFocusWithoutATextFieldHandsItBack)
{
    platform.focusHolder = "WKWebView";
    const auto before = test::logFileSize();
    const auto first = getKeyEventCount() + 1;

    EXPECT_TRUE (platform.send (down, 49));
    EXPECT_EQ (platform.focusHolder, "NSView");
    EXPECT_TRUE (platform.send (up, 49)); // the root view has the focus now: no second redirect

    EXPECT_EQ (platform.rootFocusGiven, 1);
    EXPECT_TRUE (platform.delivered.empty());
    EXPECT_EQ (messagesSince (before),
               joined (joined (keyLine (first, down, 49, false, "WKWebView"),
                               { "[KEY_FWD] WKWebView had focus, redirecting to contentView" }),
                       keyLine (first + 1, up, 49, false, "NSView")));
}

TEST_F (WebViewKeyForward, FocusReportsAreLoggedEveryTime)
{
    const auto before = test::logFileSize();
    setTextInputFocused (false);
    setTextInputFocused (true);
    EXPECT_TRUE (isTextInputActive());
    setTextInputFocused (true);
    setTextInputFocused (false);
    EXPECT_FALSE (isTextInputActive());

    EXPECT_EQ (messagesSince (before),
               (std::vector<std::string> { "[KEY_FWD] textInputFocused=false",
                                           "[KEY_FWD] textInputFocused=true",
                                           "[KEY_FWD] textInputFocused=true",
                                           "[KEY_FWD] textInputFocused=false" }));
}

TEST_F (WebViewKeyForward, TheFilterIsInstalledOnceAndRemovedOnce)
{
    // A second editor finds the filter installed.
    installKeyEventFilter();
    EXPECT_EQ (platform.installs, 1);

    setTextInputFocused (true);
    auto before = test::logFileSize();
    restoreWebViewKeyEvents();
    EXPECT_EQ (platform.removals, 1);
    EXPECT_FALSE (isTextInputActive());
    EXPECT_EQ (messagesSince (before),
               (std::vector<std::string> { "[KEY_FWD] monitor removed, textInputActive reset" }));

    // The other editor closing afterwards finds nothing to remove, and says nothing.
    before = test::logFileSize();
    restoreWebViewKeyEvents();
    EXPECT_EQ (platform.removals, 1);
    EXPECT_TRUE (messagesSince (before).empty());

    // A flag set while no filter is installed stays set: only a removal clears it.
    setTextInputFocused (true);
    restoreWebViewKeyEvents();
    EXPECT_TRUE (isTextInputActive());

    // The next editor installs it again.
    installKeyEventFilter();
    EXPECT_EQ (platform.installs, 2);
    platform.focusHolder = "WKWebView";
    EXPECT_FALSE (platform.send (down, 3));
}

TEST (WebViewKeyForwardSystemPlatform, TheLinuxPlatformInstallsAFilterThatIsNeverCalled)
{
    KeyEventPlatform::set (nullptr);
    auto& system = KeyEventPlatform::get();
    EXPECT_EQ (&system, &KeyEventPlatform::getSystemPlatform());

    bool called = false;
    const auto handle = system.installFilter ([&called] (const KeyEvent&) { return called = true; });
    EXPECT_NE (handle, nullptr);
    system.removeFilter (handle);

    const KeyEvent event {};
    EXPECT_EQ (system.getFocusHolderClassName (event), juce::String());
    EXPECT_FALSE (system.isFocusHolderWebView (event));
    system.deliverToTextInput (event);
    system.focusRootView (event);
    EXPECT_FALSE (called);

    // The three functions and their lines behave as on macOS.
    setTextInputFocused (true);
    installKeyEventFilter();
    const auto before = test::logFileSize();
    restoreWebViewKeyEvents();
    EXPECT_FALSE (isTextInputActive());
    EXPECT_EQ (messagesSince (before),
               (std::vector<std::string> { "[KEY_FWD] monitor removed, textInputActive reset" }));
}
