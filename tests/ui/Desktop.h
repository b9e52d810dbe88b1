// A desktop of its own for the window tests that need a window manager: what one decides (where a
// window goes, whether it is maximised) is tested under one. An Xvfb that chose its own display
// number, openbox on it, and the window manager's side of a window as the X server holds it. No X
// header is seen from here, so its macros stay out of the tests.
#pragma once

#include "tests/support/VirtualDisplay.h"

#include <sys/types.h>

#include <memory>
#include <string>

namespace tidewell::test {

class Desktop {
public:
    // Starts Xvfb and openbox, and waits until openbox manages the screen. Error() says what would
    // not start.
    Desktop();
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    const std::string& Error() const { return error_; }
    // The display's name, ":n".
    const std::string& Name() const { return display_.Name(); }

    // What the window manager says of a top-level window, by its X id: whether it manages it, and
    // whether it has it maximised.
    bool Managed(unsigned long window) const;
    bool Maximised(unsigned long window) const;
    // Asks the window manager to maximise the window or make it normal, as its frame's button does.
    void SetMaximised(unsigned long window, bool maximised) const;
    // Asks the window manager to minimise the window, as its frame's button does.
    void Minimise(unsigned long window) const;
    // Asks the window manager to put the frame's top left corner at (x, y) and make the window
    // width × height, as a drag of the frame does.
    void MoveResize(unsigned long window, int x, int y, int width, int height) const;
    // Asks the window manager to close the window, as its frame's close button does: the window
    // manager asks the program to close it.
    void Close(unsigned long window) const;
    // Whether the window manager has the window active.
    bool Active(unsigned long window) const;

    // Starts a system tray (trayer) at the bottom of the screen and waits until it takes the
    // screen's tray selection; "" then, otherwise what would not start.
    std::string StartTray();
    // Whether the window is on the screen: mapped, and its parents too (an icon docked in the tray).
    bool Viewable(unsigned long window) const;
    // Presses and releases the first mouse button over the middle of the window, through the X
    // server's test extension, as the user's mouse does.
    void Click(unsigned long window) const;

private:
    struct Connection;
    vellum::test_support::VirtualDisplay display_;
    pid_t windowManager_ = -1;
    pid_t tray_ = -1;
    std::unique_ptr<Connection> x_;
    std::string error_;
};

// The desktop that the test program made for the test class it runs; none offscreen.
Desktop*& CurrentDesktop();

} // namespace tidewell::test
