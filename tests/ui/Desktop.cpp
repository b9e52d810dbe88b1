#include "tests/ui/Desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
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

namespace {

// A program on the display, in a process group of its own that ends with this process; its
// output goes nowhere.
pid_t StartOnDisplay(const std::string& display, const std::vector<const char*>& command)
{
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        setenv("DISPLAY", display.c_str(), 1);
        std::vector<char*> arguments;
        for (const char* argument : command) arguments.push_back(const_cast<char*>(argument));
        arguments.push_back(nullptr);
        execvp(arguments[0], arguments.data());
        _exit(127);
    }
    return child;
}

void Stop(pid_t child)
{
    if (child <= 0) return;
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
}

// Waits, by the root window's events, until a program started on the display is ready: "" then,
// else why not. A program that ends first was not there to start.
std::string AwaitReady(Display* display, pid_t& child, const std::string& name, const std::string& what, long events,
                       const std::function<bool()>& ready)
{
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, events);
    XSync(display, False);
    std::string error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!ready()) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            child = -1;
            error = name + " would not start (is it installed?)";
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            error = name + " did not take " + what + " within a minute";
            break;
        }
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        poll(&connection, 1, 1000);
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
        }
    }
    XSelectInput(display, root, NoEventMask);
    return error;
}

} // namespace

Desktop::Desktop()
{
    if (Name().empty()) {
        error_ = "Xvfb would not start";
        return;
    }
    windowManager_ = StartOnDisplay(Name(), {"openbox", "--sm-disable"});
    x_ = std::make_unique<Connection>();
    x_->display = XOpenDisplay(Name().c_str());
    if (windowManager_ < 0 || !x_->display) {
        error_ = windowManager_ < 0 ? "openbox would not start" : "no connection to Xvfb on " + Name();
        return;
    }
    // Openbox has the screen once it names itself on the root window; until then the property
    // changes are what is waited for.
    const Window root = DefaultRootWindow(x_->display);
    error_ = AwaitReady(x_->display, windowManager_, "openbox", "the screen", PropertyChangeMask,
                        [&] { return !x_->Property(root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty(); });
}

Desktop::~Desktop()
{
    x_.reset();
    Stop(tray_);
    Stop(windowManager_);
}

std::string Desktop::StartTray()
{
    if (!x_ || !x_->display) return "no desktop";
    tray_ = StartOnDisplay(Name(), {"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                                    "--height", "24", "--SetDockType", "true", "--SetPartialStrut", "true",
                                    "--transparent", "false"});
    if (tray_ < 0) return "trayer would not start";
    // The tray is there once it owns the selection that tray icons look for; it announces that by
    // a message to the root window's structure listeners.
    const Atom selection = x_->Intern(("_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x_->display))).c_str());
    return AwaitReady(x_->display, tray_, "trayer", "the tray", StructureNotifyMask,
                      [&] { return XGetSelectionOwner(x_->display, selection) != None; });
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

void Desktop::Close(unsigned long window) const
{
    // No time stamp, from the user.
    x_->Send(window, "_NET_CLOSE_WINDOW", {0, 2});
}

bool Desktop::Active(unsigned long window) const
{
    const std::vector<long> active = x_->Property(DefaultRootWindow(x_->display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return !active.empty() && static_cast<unsigned long>(active[0]) == window;
}

bool Desktop::Viewable(unsigned long window) const
{
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XWindowAttributes attributes{};
    const bool viewable = XGetWindowAttributes(x_->display, window, &attributes) && attributes.map_state == IsViewable;
    XSync(x_->display, False);
    XSetErrorHandler(previous);
    return viewable;
}

void Desktop::Click(unsigned long window) const
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x_->display, window, &attributes)) return;
    int x = 0;
    int y = 0;
    Window child = None;
    const Window root = DefaultRootWindow(x_->display);
    XTranslateCoordinates(x_->display, window, root, attributes.width / 2, attributes.height / 2, &x, &y, &child);
    XTestFakeMotionEvent(x_->display, DefaultScreen(x_->display), x, y, CurrentTime);
    XTestFakeButtonEvent(x_->display, 1, True, CurrentTime);
    XTestFakeButtonEvent(x_->display, 1, False, CurrentTime);
    XSync(x_->display, False);
}

Desktop*& CurrentDesktop()
{
    static Desktop* desktop = nullptr;
    return desktop;
}

} // namespace tidewell::test
