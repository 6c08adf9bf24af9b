// Cold start of the settings window: from starting the process to its first
// composed frame on the screen of an X server, as a ratio to a minimal Qt
// window program (one custom-painted widget) started the same way in the same
// run. Both run on a private Xvfb against the simulated machine; "on the
// screen" is the caption colour read back from the X server.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The benchmark's own environment, which Spawn copies and extends for each child.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string BinDir()
{
    char path[4096] = {};
    // readlink does not terminate the text, so the length n builds the string and one byte is kept
    // spare. On failure the current directory "." is used.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return n > 0 ? std::filesystem::path(std::string(path, static_cast<size_t>(n))).parent_path().string() : ".";
}

// Starts args[0] by its exact path, since posix_spawn does no PATH search. The child gets the
// current environment with env appended, and quiet sends its stdout and stderr to /dev/null.
// Returns the pid, or -1 when the start fails.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, bool quiet = true)
{
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        envText.emplace_back(*e);
    }
    envText.insert(envText.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : envText) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    // argv[0] serves both as the program path and as the child's first argument.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int RunToEnd(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    const pid_t pid = Spawn(args, env);
    int status = 0;
    // A failed start, a failed wait and a child ended by a signal all give -1.
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Title(Display* display, Window window)
{
    char* name = nullptr;
    std::string text;
    // XFetchName returns zero when the window has no name. The text is copied before the Xlib
    // buffer is freed.
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        text = name;
        XFree(name);
    }
    return text;
}

// The top-left corner of a viewable top-level window titled title, if there is one.
bool FindWindow(Display* display, const std::string& title, int& x, int& y)
{
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // Only the root's direct children are examined, so the window must be top-level and not
    // reparented under another window.
    if (XQueryTree(display, DefaultRootWindow(display), &rootReturn, &parent, &children, &count) == 0) {
        return false;
    }
    bool found = false;
    // The loop stops at the first viewable match. Its x and y are relative to the root, because
    // the window is the root's child.
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable &&
            Title(display, children[i]) == title) {
            x = attributes.x;
            y = attributes.y;
            found = true;
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

unsigned long PixelAt(Display* display, int x, int y)
{
    // A 1x1 image of the root window gives the colour shown on screen at that point. The mask
    // keeps the low 24 bits, so any padding bits do not affect the comparison.
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return 0;
    }
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFFu;
    XDestroyImage(image);
    return pixel;
}

// Installed for the whole process so that X errors, such as a window vanishing between XQueryTree
// and XGetWindowAttributes, do not end the benchmark.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// Milliseconds from the start of the program to its caption colour on the screen; -1 on a timeout.
double ColdStart(Display* display, const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::string& title)
{
    const auto start = Clock::now();
    const pid_t pid = Spawn(args, env);
    if (pid <= 0) {
        return -1;
    }
    double result = -1;
    // One 30-second deadline covers both the wait for the frame and the later wait for the window
    // to disappear.
    const auto deadline = start + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        int x = 0;
        int y = 0;
        // The point five pixels inside the window's corner is sampled, polling every 0.5 ms, until
        // it shows the expected caption colour.
        if (FindWindow(display, title, x, y) && PixelAt(display, x + 5, y + 5) == 0x0C7DCCu) {
            result = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // The child is terminated and reaped whether or not its frame was seen.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // The next start finds no window of this one.
    while (Clock::now() < deadline) {
        int x = 0;
        int y = 0;
        if (!FindWindow(display, title, x, y)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return result;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // For an even count this takes the upper middle value, so four values give index 2. An empty
    // list gives 0.
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    // The default is 9 runs. A non-numeric or non-positive argument becomes 1 through atoi and
    // max.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const std::string bin = BinDir();
    char rootTemplate[] = "/tmp/norvane-coldstart-XXXXXX";
    const char* root = mkdtemp(rootTemplate);
    if (root == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::vector<std::string> machine = {std::string("NORVANE_ROOT=") + root};
    // The simulator gets only NORVANE_ROOT added, which points it at the fresh temporary root.
    if (RunToEnd({bin + "/NorvaneFirmwareSim", "serve", "--daemon"}, machine) != 0) {
        std::fprintf(stderr, "the simulated firmware did not start\n");
        return 1;
    }
    // A private X server on the first free display.
    int fds[2];
    if (pipe(fds) != 0) {
        return 1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With -displayfd 1, Xvfb picks a free display and writes its number to fd 1, which here is
    // the pipe's write end.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* xargs[] = {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                           nullptr};
    pid_t xvfb = -1;
    posix_spawn(&xvfb, xargs[0], &actions, nullptr, const_cast<char* const*>(xargs), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copy of the write end, so read reaches end of file if Xvfb exits
    // without writing.
    close(fds[1]);
    char number[16] = {};
    const ssize_t got = read(fds[0], number, sizeof(number) - 1);
    close(fds[0]);
    if (got <= 0) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    // The number is cut at the newline, so "99\n" gives ":99".
    const std::string displayName = ":" + std::string(number, std::strcspn(number, "\n"));
    XSetErrorHandler(IgnoreErrors);
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) {
        return 1;
    }
    std::vector<std::string> env = machine;
    env.push_back("DISPLAY=" + displayName);
    // Forcing xcb makes both programs use the private X server instead of any inherited Wayland
    // display.
    env.push_back("QT_QPA_PLATFORM=xcb");

    std::vector<double> baseline;
    std::vector<double> settings;
    // One warm-up of each (disk caches, font caches), then the runs interleaved.
    ColdStart(display, {bin + "/bench_minimal_window"}, env, "Norvane Baseline");
    ColdStart(display, {bin + "/NorvaneSettings"}, env, "Norvane Settings");
    // Alternating the two programs on each run means a drift in machine load affects both series
    // alike.
    for (int i = 0; i < runs; ++i) {
        baseline.push_back(ColdStart(display, {bin + "/bench_minimal_window"}, env, "Norvane Baseline"));
        settings.push_back(ColdStart(display, {bin + "/NorvaneSettings"}, env, "Norvane Settings"));
    }
    XCloseDisplay(display);
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    RunToEnd({bin + "/NorvaneFirmwareSim", "stop"}, machine);
    std::filesystem::remove_all(root);

    // A value of -1 marks a timeout. Any single one fails the whole benchmark before the medians
    // are taken, so Median never sees it.
    if (std::count(baseline.begin(), baseline.end(), -1.0) > 0 || std::count(settings.begin(), settings.end(), -1.0) > 0) {
        std::fprintf(stderr, "a start did not reach its first frame within 30 s\n");
        return 1;
    }
    const double base = Median(baseline);
    const double app = Median(settings);
    std::printf("%-34s median %8.1f ms  (min %7.1f, max %7.1f)  baseline\n", "minimal Qt window", base,
                *std::min_element(baseline.begin(), baseline.end()), *std::max_element(baseline.begin(), baseline.end()));
    // The ratio compares the two medians, so 450 ms against 150 ms prints 3.00x.
    std::printf("%-34s median %8.1f ms  (min %7.1f, max %7.1f)  ratio to minimal Qt window: %.2fx\n",
                "settings window, first frame", app, *std::min_element(settings.begin(), settings.end()),
                *std::max_element(settings.begin(), settings.end()), app / base);
    return 0;
}
