#pragma once

#include <memory>
#include <string>

namespace vokel::test
{

/**
    A real pointer and keyboard for the X server of DISPLAY, through the XTEST
    extension: the events reach whichever client the server gives them to, as
    a person's would. Kept apart from JUCE's headers, since Xlib's macros clash
    with them.
*/
class XTestInput
{
public:
    XTestInput();
    ~XTestInput();

    /** True when the display opened and has XTEST. */
    bool isAvailable() const noexcept;

    /** Why the input is not available, for a test's failure message. */
    std::string problem() const;

    void moveTo (int x, int y);
    void pressButton();
    void releaseButton();

    /** Presses or releases a key named as X names its key symbol ("Escape", "Control_L"). */
    void key (const char* keySymName, bool down);

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
};

} // namespace vokel::test
