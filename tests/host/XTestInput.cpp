#include "host/XTestInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace vokel::test
{

struct XTestInput::Connection
{
    Display* display = nullptr;
    bool hasXTest = false;
    std::string problem;

    Connection()
    {
        // A busy server can turn a connection away for a moment (a run of tests
        // opening and closing windows): try again for a while before giving up.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        int attempts = 0;
        while ((display = XOpenDisplay (nullptr)) == nullptr && std::chrono::steady_clock::now() < giveUp)
        {
            ++attempts;
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }

        const char* name = std::getenv ("DISPLAY");
        if (display == nullptr)
        {
            problem = "could not open display '" + std::string (name != nullptr ? name : "") + "' in "
                      + std::to_string (attempts + 1) + " attempts over 30 s";
            return;
        }

        int event = 0, error = 0, major = 0, minor = 0;
        hasXTest = XTestQueryExtension (display, &event, &error, &major, &minor);
        if (! hasXTest)
            problem = "display '" + std::string (name != nullptr ? name : "") + "' has no XTEST extension";
    }

    ~Connection()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    // Each event is sent at once: the test paces them, not Xlib's buffer.
    void flush() { XSync (display, False); }
};

XTestInput::XTestInput() : connection (std::make_unique<Connection>()) {}
XTestInput::~XTestInput() = default;

bool XTestInput::isAvailable() const noexcept { return connection->hasXTest; }

std::string XTestInput::problem() const { return connection->problem; }

// Without a display every event is dropped, so that a test that failed to set
// up still tears down cleanly.
void XTestInput::moveTo (int x, int y)
{
    if (! isAvailable())
        return;
    XTestFakeMotionEvent (connection->display, -1, x, y, CurrentTime);
    connection->flush();
}

void XTestInput::pressButton()
{
    if (! isAvailable())
        return;
    XTestFakeButtonEvent (connection->display, 1, True, CurrentTime);
    connection->flush();
}

void XTestInput::releaseButton()
{
    if (! isAvailable())
        return;
    XTestFakeButtonEvent (connection->display, 1, False, CurrentTime);
    connection->flush();
}

void XTestInput::key (const char* keySymName, bool down)
{
    if (! isAvailable())
        return;
    const auto code = XKeysymToKeycode (connection->display, XStringToKeysym (keySymName));
    XTestFakeKeyEvent (connection->display, code, down ? True : False, CurrentTime);
    connection->flush();
}

} // namespace vokel::test
