#include "host/XTestInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace vokel::test
{

struct XTestInput::Connection
{
    Display* display = XOpenDisplay (nullptr);
    bool hasXTest = false;

    Connection()
    {
        int event = 0, error = 0, major = 0, minor = 0;
        hasXTest = display != nullptr && XTestQueryExtension (display, &event, &error, &major, &minor);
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

void XTestInput::moveTo (int x, int y)
{
    XTestFakeMotionEvent (connection->display, -1, x, y, CurrentTime);
    connection->flush();
}

void XTestInput::pressButton()
{
    XTestFakeButtonEvent (connection->display, 1, True, CurrentTime);
    connection->flush();
}

void XTestInput::releaseButton()
{
    XTestFakeButtonEvent (connection->display, 1, False, CurrentTime);
    connection->flush();
}

void XTestInput::key (const char* keySymName, bool down)
{
    const auto code = XKeysymToKeycode (connection->display, XStringToKeysym (keySymName));
    XTestFakeKeyEvent (connection->display, code, down ? True : False, CurrentTime);
    connection->flush();
}

} // namespace vokel::test
