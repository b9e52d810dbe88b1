// Starts a desktop program and watches it from outside, the same way whatever the program: pinned
// to given cores, in a network namespace of its own (no network at all), in a process group of its
// own. Watched every 10 ms: when its main window becomes viewable on the X display, when it goes
// idle (the CPU time of its processes grows by at most 10 ms over 300 ms, counted from the first
// such quiet stretch after the main window showed), its CPU time until then, and, a while after
// idle, the peak (VmHWM) and resident (VmRSS) memory of its processes. Then it is killed: nothing
// it would write on the way out changes the data for the next start.
#pragma once

#include "tests/support/VirtualDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench_support {

// One process's line of /proc/<pid>/stat, the fields after the name.
struct ProcStat {
    int Parent = 0;
    long long CpuTicks = 0;  // utime + stime + cutime + cstime
};

inline std::optional<ProcStat> ReadProcStat(int pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* file = std::fopen(path, "r");
    if (!file) return std::nullopt;
    char buffer[1024] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    const char* close = std::strrchr(buffer, ')');
    if (n == 0 || !close) return std::nullopt;
    ProcStat stat;
    char state = 0;
    long long skip = 0;
    long long utime = 0, stime = 0, cutime = 0, cstime = 0;
    // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime cutime cstime
    if (std::sscanf(close + 1, " %c %d %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld", &state,
                    &stat.Parent, &skip, &skip, &skip, &skip, &skip, &skip, &skip, &skip, &skip, &utime, &stime,
                    &cutime, &cstime) != 15)
        return std::nullopt;
    stat.CpuTicks = utime + stime + cutime + cstime;
    return stat;
}

// A "Name:   123 kB" line of /proc/<pid>/status in kB; 0 when it cannot be read.
inline long StatusKilobytes(int pid, const char* name)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", pid);
    FILE* file = std::fopen(path, "r");
    if (!file) return 0;
    char line[256];
    long kb = 0;
    const size_t length = std::strlen(name);
    while (std::fgets(line, sizeof line, file))
        if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
            std::sscanf(line + length + 1, "%ld", &kb);
            break;
        }
    std::fclose(file);
    return kb;
}

// The process and all its descendants.
inline std::vector<int> ProcessTree(int root)
{
    std::multimap<int, int> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] < '0' || name[0] > '9') continue;
        const int pid = std::atoi(name.c_str());
        if (const auto stat = ReadProcStat(pid)) children.emplace(stat->Parent, pid);
    }
    std::vector<int> tree{root};
    for (size_t i = 0; i < tree.size(); ++i) {
        auto [from, to] = children.equal_range(tree[i]);
        for (auto it = from; it != to; ++it) tree.push_back(it->second);
    }
    return tree;
}

// Looks for a program's main window among the top-level windows of an X display: viewable, of
// one of the watched processes (_NET_WM_PID), of the normal window type (splash screens are not)
// and with a title that contains the given text.
class WindowWatch {
public:
    explicit WindowWatch(const std::string& display) : display_(XOpenDisplay(display.c_str()))
    {
        if (!display_) return;
        // A window may go between the listing and the look at it: that is no error here.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        pid_ = XInternAtom(display_, "_NET_WM_PID", False);
        type_ = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
        normal_ = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_NORMAL", False);
        name_ = XInternAtom(display_, "_NET_WM_NAME", False);
        utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    }
    ~WindowWatch()
    {
        if (display_) XCloseDisplay(display_);
    }
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;

    Display* Handle() const { return display_; }

    bool MainWindowShown(const std::vector<int>& pids, const std::string& title) const
    {
        if (!display_) return false;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return false;
        bool found = false;
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable)
                continue;
            const auto pid = Cardinal(children[i], pid_, XA_CARDINAL);
            if (!pid || std::find(pids.begin(), pids.end(), static_cast<int>(*pid)) == pids.end()) continue;
            const auto type = Cardinal(children[i], type_, XA_ATOM);
            if (type && *type != normal_) continue;
            found = Title(children[i]).find(title) != std::string::npos;
        }
        if (children) XFree(children);
        return found;
    }

private:
    std::optional<unsigned long> Cardinal(Window window, Atom property, Atom type) const
    {
        Atom actual = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<unsigned long> value;
        if (XGetWindowProperty(display_, window, property, 0, 1, False, type, &actual, &format, &items, &after,
                               &data) == Success &&
            data && items >= 1 && format == 32)
            value = *reinterpret_cast<unsigned long*>(data);
        if (data) XFree(data);
        return value;
    }

    std::string Title(Window window) const
    {
        Atom actual = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::string title;
        if (XGetWindowProperty(display_, window, name_, 0, 1024, False, utf8_, &actual, &format, &items, &after,
                               &data) == Success &&
            data && format == 8)
            title.assign(reinterpret_cast<char*>(data), items);
        if (data) XFree(data);
        if (title.empty()) {
            char* name = nullptr;
            if (XFetchName(display_, window, &name) && name) title = name;
            if (name) XFree(name);
        }
        return title;
    }

    Display* display_ = nullptr;
    Atom pid_ = 0, type_ = 0, normal_ = 0, name_ = 0, utf8_ = 0;
};

struct StartPlan {
    std::vector<std::string> Argv;
    // Set in the program's environment; a name alone ("NAME") removes it.
    std::vector<std::string> Env;
    // The main window's title contains this; empty: no display is watched (offscreen).
    std::string WindowTitle;
    std::vector<int> Cores;
    // Where the program's output goes.
    std::string LogFile = "/dev/null";
    double QuietSeconds = 0.3;
    double QuietCpuSeconds = 0.010;
    double SettleSeconds = 2.0;
    double TimeoutSeconds = 120.0;
    // Called at the settled point, before the program is killed (a screenshot, say).
    std::function<void()> AtSettled;
};

struct StartFigures {
    bool Ok = false;
    std::string Error;
    double MappedSeconds = -1;  // -1 without a display
    double IdleSeconds = 0;
    double CpuSeconds = 0;
    double PeakMiB = 0;
    double SettledMiB = 0;
    int Processes = 0;
    bool OwnNetwork = false;
};

// The environment with the plan's changes.
inline std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& changes)
{
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const size_t equals = text.find('=');
        if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const std::string& change : changes) {
        const size_t equals = change.find('=');
        if (equals == std::string::npos)
            env.erase(change);
        else
            env[change.substr(0, equals)] = change.substr(equals + 1);
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
}

// Forks and execs the program: its own process group, pinned, without a network. A pipe tells
// whether the network namespace could be made.
inline int Launch(const StartPlan& plan, bool& ownNetwork)
{
    std::vector<std::string> env = ProgramEnvironment(plan.Env);
    std::vector<char*> argv, envp;
    for (const std::string& a : plan.Argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        setpgid(0, 0);
        // A benchmark that dies leaves nothing running behind it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int log = open(plan.LogFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        if (!plan.Cores.empty()) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int core : plan.Cores) CPU_SET(core, &set);
            sched_setaffinity(0, sizeof set, &set);
        }
        const char network = unshare(CLONE_NEWNET) == 0 ? 'n' : '-';
        if (write(fds[1], &network, 1) != 1) _exit(126);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(fds[1]);
    char network = 0;
    ownNetwork = read(fds[0], &network, 1) == 1 && network == 'n';
    close(fds[0]);
    return child;
}

inline void KillGroup(int pid)
{
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

// One start, watched as the file's comment says; a display of nullptr watches no window.
inline StartFigures WatchStart(const StartPlan& plan, const WindowWatch* display)
{
    using clock = std::chrono::steady_clock;
    StartFigures figures;
    const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    const auto start = clock::now();
    const int pid = Launch(plan, figures.OwnNetwork);
    if (pid <= 0) {
        figures.Error = "could not start " + plan.Argv[0];
        return figures;
    }
    auto seconds = [&] { return std::chrono::duration<double>(clock::now() - start).count(); };
    const bool watchWindow = display && !plan.WindowTitle.empty();
    std::vector<int> tree{pid};
    double scanned = -1;
    struct Sample {
        double At;
        long long Ticks;
    };
    std::deque<Sample> samples;
    auto next = clock::now();
    for (;;) {
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
        const double now = seconds();
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            figures.Error = plan.Argv[0] + " ended during its start (status " + std::to_string(status) + ")";
            kill(-pid, SIGKILL);
            return figures;
        }
        if (now - scanned >= 0.1) {
            tree = ProcessTree(pid);
            scanned = now;
        }
        long long ticks = 0;
        for (int member : tree)
            if (const auto stat = ReadProcStat(member)) ticks += stat->CpuTicks;
        if (watchWindow && figures.MappedSeconds < 0 && display->MainWindowShown(tree, plan.WindowTitle))
            figures.MappedSeconds = now;
        if (!watchWindow || figures.MappedSeconds >= 0) {
            samples.push_back({now, ticks});
            while (samples.size() > 1 && samples[1].At <= now - plan.QuietSeconds) samples.pop_front();
            const Sample& first = samples.front();
            if (now - first.At >= plan.QuietSeconds &&
                static_cast<double>(ticks - first.Ticks) * tick <= plan.QuietCpuSeconds) {
                figures.IdleSeconds = first.At;
                figures.CpuSeconds = static_cast<double>(first.Ticks) * tick;
                break;
            }
        }
        if (now > plan.TimeoutSeconds) {
            figures.Error = plan.Argv[0] + (figures.MappedSeconds < 0 ? " showed no main window" : " never went idle") +
                            " within " + std::to_string(static_cast<int>(plan.TimeoutSeconds)) + " s";
            KillGroup(pid);
            return figures;
        }
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(plan.SettleSeconds));
    tree = ProcessTree(pid);
    long peak = 0, resident = 0;
    for (int member : tree) {
        peak += StatusKilobytes(member, "VmHWM");
        resident += StatusKilobytes(member, "VmRSS");
    }
    figures.Processes = static_cast<int>(tree.size());
    figures.PeakMiB = static_cast<double>(peak) / 1024.0;
    figures.SettledMiB = static_cast<double>(resident) / 1024.0;
    if (plan.AtSettled) plan.AtSettled();
    KillGroup(pid);
    figures.Ok = true;
    return figures;
}

using vellum::test_support::OnPath;
using vellum::test_support::VirtualDisplay;

// What a child writes into the pipe fd until it closes, the child then waited for; its exit status
// goes to status.
inline std::string TakeReport(int fd, int child, int& status)
{
    std::string report;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<size_t>(n));
    close(fd);
    status = 0;
    waitpid(child, &status, 0);
    return report;
}

} // namespace bench_support
