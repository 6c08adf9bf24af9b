// Start-up figures of the notification runs, each as a ratio to the start of
// a minimal Qt window (this program run with --minimal-window) measured in
// the same run, on a private X server and session bus:
//   toast:       "NorvaneSettings -Toast TOAST_WCL_WAIT" from process start
//                to its Notify call at the recording notification server;
//   quick menu:  "NorvaneSettings -Background" from process start to its
//                first frame on the screen (window shown and painted);
//   baseline:    a minimal QWidget from process start to its first frame.
#include "bench/BenchHarness.h"
#include "platform/X11Desktop.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "messaging/MsgEngine.h"
#include "messaging/MsgReceiver.h"
#include "messaging/SerializeUtil.h"
#include "platform/MachinePaths.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kBaselineTitle = "NorvaneBenchMinimalWindow";
constexpr const char* kMenuTitle = "{5A68050E-D9A4-4804-B5BA-CE696290F5FE}";

int MinimalWindow(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QString::fromLatin1(kBaselineTitle));
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(0x2F, 0x31, 0x33));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.resize(520, 510);
    window.show();
    return app.exec();
}

pid_t Spawn(const std::vector<std::string>& args, int outFd = -1)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDWR);
        dup2(outFd >= 0 ? outFd : devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        std::vector<char*> argv;
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void End(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

std::string Title(Display* display, Window window)
{
    return platform::X11Desktop::WindowTitle(display, window);
}

// True once a top-level window titled title is viewable and shows colour at its (5, 5).
bool Painted(Display* display, const char* title, unsigned long colour)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        return false;
    }
    bool painted = false;
    for (unsigned i = 0; i < count && !painted; ++i) {
        XWindowAttributes attributes{};
        if (Title(display, children[i]) != title || !XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) {
            continue;
        }
        int x = 0;
        int y = 0;
        Window child = 0;
        XTranslateCoordinates(display, children[i], DefaultRootWindow(display), 5, 5, &x, &y, &child);
        if (XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap)) {
            painted = (XGetPixel(image, 0, 0) & 0xFFFFFF) == colour;
            XDestroyImage(image);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return painted;
}

// Waits up to 20 s for done; false when it never came.
template <typename Done>
bool WaitUntil(Done done)
{
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

// A measurement whose every round must reach its mark: a round that waited
// out its limit measured the limit, not the program, so it spoils the figure.
struct Mark {
    const char* name;
    bool missed = false;
};

void Check(Mark& mark, bool reached)
{
    if (!reached && !mark.missed) {
        std::fprintf(stderr, "%s: not reached within 20 s; no figure\n", mark.name);
    }
    mark.missed = mark.missed || !reached;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--minimal-window") == 0) {
        return MinimalWindow(argc, argv);
    }
    std::string root = (std::filesystem::temp_directory_path() / "norvane-bench-XXXXXX").string();
    if (mkdtemp(root.data()) == nullptr) {
        return 1;
    }
    setenv("NORVANE_ROOT", root.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    signal(SIGPIPE, SIG_IGN);
    const std::string bin = platform::MachinePaths::ExecutableDir();
    const std::string self = platform::MachinePaths::ExecutablePath();
    // The programs it measures against, looked for before anything starts.
    for (const char* program : {"NorvaneSettings", "RecordingNotificationServer"}) {
        if (access((bin + "/" + program).c_str(), X_OK) != 0) {
            std::fprintf(stderr,
                         "bench_notify cannot measure: %s/%s is missing (the recording notification server is "
                         "built with the tests: configure with NORVANE_BUILD_TESTS on)\n",
                         bin.c_str(), program);
            std::filesystem::remove_all(root);
            return 1;
        }
    }

    // A private X server (the first free display) and session bus.
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return 1;
    }
    const pid_t xvfb = Spawn({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                             pipeFds[1]);
    close(pipeFds[1]);
    char number[16] = {};
    if (read(pipeFds[0], number, sizeof(number) - 1) <= 0) {
        std::fprintf(stderr, "no X server\n");
        End(xvfb);
        return 1;
    }
    close(pipeFds[0]);
    const std::string display = ":" + std::string(number, std::strcspn(number, "\n"));
    setenv("DISPLAY", display.c_str(), 1);
    const std::string busPath = root + "/bus";
    const std::string config = root + "/bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << busPath
                          << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + busPath).c_str(), 1);
    const pid_t bus = Spawn({"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile"});
    Mark setUp{"session bus and recording notification server"};
    Check(setUp, WaitUntil([&] { return std::filesystem::exists(busPath); }));
    const std::string record = root + "/notifications.jsonl";
    const pid_t server = Spawn({bin + "/RecordingNotificationServer", "--record", record});
    Check(setUp, WaitUntil([&] { return Count(ReadAll(record), "\"Ready\"") > 0; }));

    // The service the quick menu asks: one lid-start tile.
    MsgReceiver service(EventHelper::kServiceReceiver, [](std::wstring& text) {
        MsgEngine request;
        request.FromJson(SerializeUtil::ToJson(text));
        if (request.function == L"Support" || request.function == L"GetOnOff") {
            request.dataValue = L"1";
        } else if (request.dataKey == L"Load") {
            request.dataValue = L"[\"1\"]";
        }
        text = SerializeUtil::ToText(request.ToJson());
    });
    std::thread serviceThread([&] { service.Run(); });
    service.WaitListening(std::chrono::seconds(10));
    // The quick menu shows only when it is switched on here.
    SettingsDataBase::Set(L"ModuleQuickSettings", L"OnOff", L"1");

    XSetErrorHandler(IgnoreErrors);
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", display.c_str());
        return 1;
    }

    Mark baselineMark{"minimal Qt window: first frame"};
    Mark menuMark{"quick menu: first frame"};
    Mark toastMark{"toast: Notify call"};
    bench::Timing baseline;
    bench::Timing menu;
    bench::Timing toast;
    if (!setUp.missed) {
        baseline = bench::Measure(
            [&] {
                const pid_t window = Spawn({self, "--minimal-window"});
                Check(baselineMark, WaitUntil([&] { return Painted(x, kBaselineTitle, 0x2F3133); }));
                End(window);
            },
            7, 1);
        menu = bench::Measure(
            [&] {
                const pid_t process = Spawn({bin + "/NorvaneSettings", "-Background"});
                Check(menuMark, WaitUntil([&] { return Painted(x, kMenuTitle, 0x2F3133); }));
                End(process);
            },
            7, 1);
        toast = bench::Measure(
            [&] {
                const size_t before = Count(ReadAll(record), "\"Notify\"");
                const pid_t process = Spawn({bin + "/NorvaneSettings", "-Toast TOAST_WCL_WAIT"});
                Check(toastMark, WaitUntil([&] { return Count(ReadAll(record), "\"Notify\"") > before; }));
                End(process);
            },
            7, 1);
    }

    // Only figures whose every round reached its mark are reported; a
    // benchmark that could not measure something fails.
    const bool measured = !setUp.missed && !baselineMark.missed && !menuMark.missed && !toastMark.missed;
    if (!baselineMark.missed && !setUp.missed) {
        bench::ReportBaseline(baselineMark.name, baseline);
        if (!menuMark.missed) {
            bench::Report(menuMark.name, menu, baseline, "minimal window");
        }
        if (!toastMark.missed) {
            bench::Report(toastMark.name, toast, baseline, "minimal window");
        }
    }

    XCloseDisplay(x);
    service.Stop();
    serviceThread.join();
    End(server);
    End(bus);
    End(xvfb);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return measured ? 0 : 1;
}
