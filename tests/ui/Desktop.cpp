#include "tests/ui/Desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace tidewell::test {

struct Desktop::Connection {
    Display* display = nullptr;
    ~Connection()
    {
        if (display) XCloseDisplay(display);
    }
    Atom Intern(const char* name) const { return XInternAtom(display, name, False); }
    // The property's 32-bit items; none when the window has no such property, or is gone.
    std::vector<long> Property(unsigned long window, const char* name, Atom type) const
    {
        // A window that is gone answers with an error, which is no reason to end the test.
        const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        Atom actualType = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::vector<long> items;
        if (XGetWindowProperty(display, window, Intern(name), 0, 64, False, type, &actualType, &format, &count,
                               &after, &data) == Success &&
            data) {
            if (format == 32) items.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
            XFree(data);
        }
        XSync(display, False);
        XSetErrorHandler(previous);
        return items;
    }
    void Send(unsigned long window, const char* message, std::vector<long> data) const
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = Intern(message);
        event.xclient.format = 32;
        for (size_t i = 0; i < data.size() && i < 5; ++i) event.xclient.data.l[i] = data[i];
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
        XFlush(display);
    }
};

Desktop::Desktop()
{
    if (Name().empty()) {
        error_ = "Xvfb would not start";
        return;
    }
    windowManager_ = fork();
    if (windowManager_ == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        setenv("DISPLAY", Name().c_str(), 1);
        execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        _exit(127);
    }
    x_ = std::make_unique<Connection>();
    x_->display = XOpenDisplay(Name().c_str());
    if (windowManager_ < 0 || !x_->display) {
        error_ = windowManager_ < 0 ? "openbox would not start" : "no connection to Xvfb on " + Name();
        return;
    }
    // Openbox has the screen once it names itself on the root window; until then the property
    // changes are what is waited for.
    const Window root = DefaultRootWindow(x_->display);
    XSelectInput(x_->display, root, PropertyChangeMask);
    XSync(x_->display, False);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (x_->Property(root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty()) {
        int status = 0;
        if (waitpid(windowManager_, &status, WNOHANG) == windowManager_) {
            windowManager_ = -1;
            error_ = "openbox would not start (is it installed?)";
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            error_ = "openbox did not take the screen within a minute";
            return;
        }
        pollfd connection{ConnectionNumber(x_->display), POLLIN, 0};
        poll(&connection, 1, 1000);
        while (XPending(x_->display)) {
            XEvent event;
            XNextEvent(x_->display, &event);
        }
    }
    XSelectInput(x_->display, root, NoEventMask);
}

Desktop::~Desktop()
{
    x_.reset();
    if (windowManager_ > 0) {
        kill(windowManager_, SIGTERM);
        int status = 0;
        waitpid(windowManager_, &status, 0);
    }
}

bool Desktop::Managed(unsigned long window) const
{
    // ICCCM's WM_STATE, which the window manager sets on the windows it manages: 1 is NormalState.
    const std::vector<long> state = x_->Property(window, "WM_STATE", x_->Intern("WM_STATE"));
    return !state.empty() && state[0] == NormalState;
}

bool Desktop::Maximised(unsigned long window) const
{
    const std::vector<long> states = x_->Property(window, "_NET_WM_STATE", XA_ATOM);
    const auto has = [&](const char* name) {
        const long atom = static_cast<long>(x_->Intern(name));
        for (long state : states)
            if (state == atom) return true;
        return false;
    };
    return has("_NET_WM_STATE_MAXIMIZED_VERT") && has("_NET_WM_STATE_MAXIMIZED_HORZ");
}

void Desktop::SetMaximised(unsigned long window, bool maximised) const
{
    // Source 2: the request comes from the user, through a pager or the like.
    x_->Send(window, "_NET_WM_STATE",
             {maximised ? 1 : 0, static_cast<long>(x_->Intern("_NET_WM_STATE_MAXIMIZED_VERT")),
              static_cast<long>(x_->Intern("_NET_WM_STATE_MAXIMIZED_HORZ")), 2});
}

void Desktop::Minimise(unsigned long window) const
{
    x_->Send(window, "WM_CHANGE_STATE", {IconicState});
}

void Desktop::MoveResize(unsigned long window, int x, int y, int width, int height) const
{
    // North-west gravity, the four values given, from the user.
    x_->Send(window, "_NET_MOVERESIZE_WINDOW", {NorthWestGravity | 0xF00 | (2 << 12), x, y, width, height});
}

Desktop*& CurrentDesktop()
{
    static Desktop* desktop = nullptr;
    return desktop;
}

} // namespace tidewell::test
