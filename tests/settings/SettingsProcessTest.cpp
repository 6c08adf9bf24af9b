// The settings window as a program under Xvfb, with the real simulated
// firmware, the real system-support service and norvanectl: what a user
// clicks reaches the firmware, and other processes steer the window.
#include "foundation/SettingsDataBase.h"
#include "messaging/MsgApp.h"
#include "messaging/MsgSender.h"
#include "messaging/PipeName.h"
#include "platform/MachinePaths.h"
#include "tests/framework/SimMachine.h"
#include "tests/notify/X11TestClient.h"
#include "tests/notify/XvfbServer.h"
#include "tests/service/ServiceUnderTest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/TestMachineRoot.h"

#include <json/json.h>

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sstream>
#include <thread>
#include <unistd.h>

// Xlib last: its macros (None, Bool) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef None
#undef Bool

using testsupport::ChildProcess;
using testsupport::ServiceUnderTest;
using testsupport::SimMachine;
using testsupport::TestMachineRoot;
using testsupport::X11TestClient;
using testsupport::XvfbServer;

namespace {

constexpr auto kWait = std::chrono::seconds(15);
const std::string kTitle = "Norvane Settings";

std::string Program(const std::string& name) { return TestMachineRoot::BinDir() + "/" + name; }

bool Near(const QColor& a, const QColor& b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWait)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A machine root with the debug log on, an X server and (unless told otherwise) the simulated firmware.
class WindowProcess : public ::testing::Test {
protected:
    explicit WindowProcess(int width = 1280, int height = 800, bool firmware = true)
        : xvfb_(root_.Path(), width, height), x_(xvfb_.Display())
    {
        SettingsDataBase::Set(L"Global", L"Debug", L"1");
        if (firmware) {
            firmwareStarted_ = sim_.Start();
        }
    }
    void SetUp() override
    {
        ASSERT_TRUE(xvfb_.IsRunning());
        ASSERT_TRUE(x_.IsOpen());
    }
    ~WindowProcess() override
    {
        for (ChildProcess* app : {&app_, &second_}) {
            if (app->Pid() > 0) {
                int code = 0;
                if (!app->WaitFor(0, code)) {
                    app->Kill(SIGKILL);
                    app->Wait();
                }
            }
        }
    }

    bool StartApp(ChildProcess& app, const std::vector<std::string>& args = {})
    {
        return app.Start(Program("NorvaneSettings"), args, {}, root_.Path());
    }
    static bool WaitForLog(const ChildProcess& app, const std::string& text)
    {
        return WaitFor([&] { return app.Stderr().find(text) != std::string::npos; });
    }
    std::optional<QRect> WaitForWindow(const std::string& title)
    {
        const auto windows = x_.WaitForWindows(title, 1, kWait);
        if (windows.size() != 1) {
            return std::nullopt;
        }
        return windows[0].frame;
    }
    // Closes the window as the service's "Close" event does; returns the exit code.
    static int CloseThroughThePipe(ChildProcess& app)
    {
        MsgApp close;
        close.action = L"Close";
        MsgSender::SendJson(PipeName::FromReceiver(L"NorvaneSettings"), close);
        int code = -1;
        if (!app.WaitFor(15000, code)) {
            return -1;
        }
        return code;
    }
    QColor ScreenPixel(const QPoint& point) { return x_.Grab(QRect(point, QSize(1, 1))).pixelColor(0, 0); }

    TestMachineRoot root_;
    SimMachine sim_;
    bool firmwareStarted_ = false;
    XvfbServer xvfb_;
    X11TestClient x_;
    ChildProcess app_;
    ChildProcess second_;
};

// The off toggle's track: a grey outline 44 x 20; its top edge is a row of
// grey across the track's middle. Returns the track's centre.
std::optional<QPoint> FindToggle(X11TestClient& x, const QRect& window)
{
    const int left = window.left() + 211 + 30;
    const QImage column = x.Grab(QRect(left, window.top() + 38, 44, 300));
    const QColor grey(0x7F, 0x7F, 0x7F);
    for (int y = 0; y < column.height(); ++y) {
        if (Near(column.pixelColor(12, y), grey, 20) && Near(column.pixelColor(22, y), grey, 20) &&
            Near(column.pixelColor(32, y), grey, 20)) {
            return QPoint(left + 22, window.top() + 38 + y + 10);
        }
    }
    return std::nullopt;
}

// The window on the start page with the service running, its first toggle
// (boot on lid open) found on the screen and shown off.
class ToggleWindow : public WindowProcess {
protected:
    void SetUp() override
    {
        WindowProcess::SetUp();
        ASSERT_TRUE(firmwareStarted_);
        ASSERT_TRUE(service_.Start(root_.Path()));
        ASSERT_TRUE(StartApp(app_));
        const auto window = WaitForWindow(kTitle);
        ASSERT_TRUE(window.has_value());
        ASSERT_TRUE(WaitForLog(app_, "::Active:1"));
        std::optional<QPoint> toggle;
        ASSERT_TRUE(WaitFor([&] { return (toggle = FindToggle(x_, *window)).has_value(); })) << app_.Stderr();
        toggle_ = *toggle;
        ASSERT_TRUE(Near(TrackColour(), kOff));
    }
    // The colour of the toggle's track just right of its centre.
    QColor TrackColour() { return ScreenPixel(toggle_ + QPoint(2, 0)); }
    bool WaitForTrack(const QColor& colour, std::chrono::milliseconds timeout = kWait)
    {
        return WaitFor([&] { return Near(TrackColour(), colour); }, timeout);
    }

    static inline const QColor kOff{255, 255, 255};
    static inline const QColor kOn{0x0C, 0x7D, 0xCC};
    ServiceUnderTest service_;
    QPoint toggle_;
};

}  // namespace

TEST_F(ToggleWindow, ClickingTheToggleSwitchesTheFirmwareAndTheServicesRefreshShowsItOffAgain)
{
    x_.Click(toggle_.x(), toggle_.y());
    ASSERT_TRUE(WaitFor([&] { return sim_.State()["features"]["autoBoot"]["on"].asBool(); })) << app_.Stderr();
    EXPECT_TRUE(WaitForLog(app_, "[AutoBoot] SetOnOff=1"));
    // The module stores the setting right after the firmware call.
    std::wstring stored;
    EXPECT_TRUE(WaitFor([&] { return SettingsDataBase::Get(L"ModuleAutoBoot", L"OnOff", stored) == 0 && stored == L"1"; }));
    // Drawn on: the track is filled with the accent colour.
    EXPECT_TRUE(WaitForTrack(kOn));

    // Switched off behind the window's back, then the service tells the window to refresh.
    std::string out;
    ASSERT_EQ(ChildProcess::Run(Program("norvanectl"), {"set", "AutoBoot", "off"}, &out), 0) << out;
    ASSERT_FALSE(sim_.State()["features"]["autoBoot"]["on"].asBool());
    ASSERT_EQ(ChildProcess::Run(Program("norvanectl"), {"custom", "AutoBoot", "Test"}, &out), 0) << out;
    EXPECT_TRUE(WaitForLog(app_, "NorvaneSettings Event:"));
    // Drawn off: the knob is back at the left, the track white again.
    EXPECT_TRUE(WaitForTrack(kOff)) << app_.Stderr();
    EXPECT_EQ(CloseThroughThePipe(app_), 0);
    EXPECT_NE(app_.Stderr().find("[INF]>>>>> NorvaneSettings Finish <<<<<"), std::string::npos);
}

TEST_F(ToggleWindow, AChangeByAnotherClientShowsInTheOpenWindowWithinASecond)
{
    std::string out;
    ASSERT_EQ(ChildProcess::Run(Program("norvanectl"), {"set", "AutoBoot", "on"}, &out), 0) << out;
    const auto changed = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitForTrack(kOn, std::chrono::milliseconds(1000))) << app_.Stderr();
    EXPECT_LT(std::chrono::steady_clock::now() - changed, std::chrono::milliseconds(1000));
    EXPECT_EQ(CloseThroughThePipe(app_), 0);
}

TEST_F(ToggleWindow, AClickWhileTheFirmwareIsGoneFailsVisiblyAndThePageIsRightWhenItReturns)
{
    // The firmware device goes away; the click cannot take and says so.
    ASSERT_TRUE(sim_.Stop());
    x_.Click(toggle_.x(), toggle_.y());
    EXPECT_TRUE(WaitForLog(app_, "[ERR]ViewOnOff::OnMainSwitch [AutoBoot] 1 did not take")) << app_.Stderr();
    EXPECT_TRUE(WaitForLog(app_, "DlgNorvaneSettings - notice: The change could not be made.")) << app_.Stderr();
    EXPECT_TRUE(WaitForTrack(kOff)) << app_.Stderr();

    // Meanwhile the feature was switched on; the device returns and the page shows it.
    const std::string statePath = root_.Resolve("/var/lib/norvane/firmware/state.json");
    Json::Value state;
    {
        std::istringstream in(testsupport::ReadFileBytes(statePath));
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &state, nullptr));
    }
    state["features"]["autoBoot"]["on"] = true;
    testsupport::WriteFileBytes(statePath, Json::writeString(Json::StreamWriterBuilder(), state));
    ASSERT_TRUE(sim_.Start());
    ASSERT_TRUE(sim_.State()["features"]["autoBoot"]["on"].asBool());
    EXPECT_TRUE(WaitForLog(app_, "DlgNorvaneSettings - service and firmware device are back")) << app_.Stderr();
    EXPECT_TRUE(WaitForTrack(kOn)) << app_.Stderr();
    EXPECT_EQ(CloseThroughThePipe(app_), 0);
}

TEST_F(WindowProcess, GoPageFromTheServiceSteersTheRunningWindowToPower)
{
    ASSERT_TRUE(firmwareStarted_);
    // The service finds the console user's window: this test's user is at the console.
    testsupport::WriteFileBytes(root_.Resolve("/run/systemd/sessions/c1"),
                                "UID=" + std::to_string(geteuid()) + "\nSTATE=active\nCLASS=user\n");
    testsupport::WriteFileBytes(root_.Resolve("/run/systemd/seats/seat0"), "ACTIVE=c1\n");
    ServiceUnderTest service;
    ASSERT_TRUE(service.Start(root_.Path()));
    ASSERT_TRUE(StartApp(app_));
    const auto window = WaitForWindow(kTitle);
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(WaitForLog(app_, "MenuSelected : Convenience"));
    std::string out;
    ASSERT_EQ(ChildProcess::Run(Program("norvanectl"), {"custom", "BatteryLifeExtenderPlus", "GoPage"}, &out), 0)
        << out;
    EXPECT_TRUE(WaitForLog(app_, "MenuSelected : Power")) << app_.Stderr();
    // The second entry is shown selected.
    EXPECT_TRUE(WaitFor([&] { return Near(ScreenPixel(window->topLeft() + QPoint(5, 38 + 60 + 5)), QColor(234, 234, 234)); }));
    EXPECT_EQ(CloseThroughThePipe(app_), 0);
}

TEST_F(WindowProcess, TheEarphonesStartToastsRoadSteersTheRunningWindowToNetwork)
{
    ASSERT_TRUE(firmwareStarted_);
    testsupport::WriteFileBytes(root_.Resolve("/run/systemd/sessions/c1"),
                                "UID=" + std::to_string(geteuid()) + "\nSTATE=active\nCLASS=user\n");
    testsupport::WriteFileBytes(root_.Resolve("/run/systemd/seats/seat0"), "ACTIVE=c1\n");
    // The earphones' feature needs a Bluetooth adapter: the simulated BlueZ on a system bus of the test's own.
    std::filesystem::create_directories(root_.Resolve("/run"));
    testsupport::PrivateSystemBus bus(root_.Resolve("/run/dbus"));
    ASSERT_TRUE(bus.Ready());
    ChildProcess bluez;
    ASSERT_TRUE(bluez.Start(Program("NorvaneBluezSim"), {"--no-pen"}, {}, root_.Path()));
    ASSERT_TRUE(WaitFor([] { return testsupport::SimMachine::Cli({"bt", "show"}) == 0; }));
    ServiceUnderTest service;
    ASSERT_TRUE(service.Start(root_.Path()));
    ASSERT_TRUE(StartApp(app_));
    ASSERT_TRUE(WaitForWindow(kTitle).has_value());
    ASSERT_TRUE(WaitForLog(app_, "MenuSelected : Convenience"));
    // What the activator asks for when the first-pairing toast is clicked.
    std::string out;
    ASSERT_EQ(ChildProcess::Run(Program("norvanectl"), {"custom", "EasyConnect", "SHOW_EARLETS_ST_PAGE"}, &out), 0)
        << out << service.Log();
    EXPECT_TRUE(WaitForLog(app_, "MenuSelected : Network")) << app_.Stderr();
    EXPECT_EQ(CloseThroughThePipe(app_), 0);
    bluez.Kill(SIGTERM);
    bluez.Wait();
}

TEST_F(WindowProcess, SecondStartRaisesTheFirstWindowAndEnds)
{
    ASSERT_TRUE(firmwareStarted_);
    ASSERT_TRUE(StartApp(app_));
    ASSERT_TRUE(WaitForWindow(kTitle).has_value());
    ASSERT_TRUE(WaitForLog(app_, "MenuSelected : "));
    ASSERT_TRUE(StartApp(second_));
    int code = -1;
    ASSERT_TRUE(second_.WaitFor(15000, code));
    EXPECT_EQ(code, 1);
    EXPECT_NE(second_.Stderr().find("[INF]Already run"), std::string::npos) << second_.Stderr();
    EXPECT_TRUE(WaitForLog(app_, "DlgNorvaneSettings - brought to the front"));
    EXPECT_EQ(x_.Windows(kTitle).size(), 1u);
    EXPECT_EQ(CloseThroughThePipe(app_), 0);
}

TEST_F(WindowProcess, AnInstanceLockThatCannotBeTakenIsNotReadAsTheOnlyInstance)
{
    ASSERT_TRUE(firmwareStarted_);
    ASSERT_TRUE(StartApp(app_));
    ASSERT_TRUE(WaitForWindow(kTitle).has_value());
    ASSERT_TRUE(WaitForLog(app_, "MenuSelected : "));
    // The lock file turned into something no process can lock.
    const std::string lock = platform::MachinePaths::UserRuntimeDir() + "/{F057E180-CF97-4CA9-825C-C5574A160CE4}.lock";
    ASSERT_EQ(unlink(lock.c_str()), 0);
    ASSERT_EQ(mkdir(lock.c_str(), 0700), 0);
    ASSERT_TRUE(StartApp(second_));
    int code = -1;
    ASSERT_TRUE(second_.WaitFor(15000, code));
    EXPECT_EQ(code, 1);
    EXPECT_NE(second_.Stderr().find("[ERR]AppNorvaneSettingsApp::CheckDuplicated lock"), std::string::npos)
        << second_.Stderr();
    EXPECT_NE(second_.Stderr().find("[INF]Already run"), std::string::npos) << second_.Stderr();
    EXPECT_EQ(x_.Windows(kTitle).size(), 1u);
    EXPECT_EQ(CloseThroughThePipe(app_), 0);
}

TEST_F(WindowProcess, GoArgumentChoosesTheStartCategory)
{
    ASSERT_TRUE(firmwareStarted_);
    struct Case {
        const char* arg;
        const char* category;
    };
    for (const Case& c : {Case{"-Go-BatteryLifeExt", "Power"}, Case{"-Go-bestap", "Convenience"},
                          Case{"-Go-Info", "Info"}}) {
        SCOPED_TRACE(c.arg);
        ChildProcess app;
        ASSERT_TRUE(StartApp(app, {c.arg}));
        ASSERT_TRUE(WaitForLog(app, "MenuSelected : "));
        const std::string log = app.Stderr();
        const size_t at = log.find("MenuSelected : ");
        EXPECT_EQ(log.substr(at, log.find('\n', at) - at), std::string("MenuSelected : ") + c.category);
        EXPECT_EQ(CloseThroughThePipe(app), 0);
    }
    // The window told the settings file which client ran.
    std::wstring version;
    EXPECT_EQ(SettingsDataBase::Get(L"Client", L"Version", version), 0u);
    EXPECT_EQ(version, L"1.0.0.0");
}

class HighDpiScreen : public WindowProcess {
protected:
    HighDpiScreen() : WindowProcess(1920, 1200) {}
};

TEST_F(HighDpiScreen, ScaleComesFromTheScreensDotsPerInch)
{
    ASSERT_TRUE(firmwareStarted_);
    // The desktop's font resolution (what a desktop's display settings set): 144 dpi gives s = 1.5.
    Display* display = XOpenDisplay(xvfb_.Display().c_str());
    ASSERT_NE(display, nullptr);
    const char resources[] = "Xft.dpi:\t144\n";
    XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources), static_cast<int>(sizeof(resources) - 1));
    XSync(display, False);
    ASSERT_TRUE(StartApp(app_));
    const auto window = WaitForWindow(kTitle);
    XCloseDisplay(display);
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->size(), QSize(1536, 1152));
    // The caption is 38 x 1.5 = 57 pixels high.
    EXPECT_TRUE(WaitFor([&] { return Near(ScreenPixel(window->topLeft() + QPoint(5, 56)), QColor(0x0C, 0x7D, 0xCC), 0); }));
    EXPECT_FALSE(Near(ScreenPixel(window->topLeft() + QPoint(5, 57)), QColor(0x0C, 0x7D, 0xCC), 40));
    EXPECT_EQ(CloseThroughThePipe(app_), 0);
}

class SmallScreen : public WindowProcess {
protected:
    SmallScreen() : WindowProcess(1024, 690) {}
};

TEST_F(SmallScreen, ResolutionCheckShowsItsNoticeAndEnds)
{
    ASSERT_TRUE(firmwareStarted_);
    ASSERT_TRUE(StartApp(app_));
    const auto notice = WaitForWindow("Screen resolution too low");
    ASSERT_TRUE(notice.has_value()) << app_.Stderr();
    EXPECT_TRUE(x_.Windows(kTitle).empty());
    // The one button sits at the right of the button row.
    x_.Click(notice->left() + notice->width() - 104, notice->top() + notice->height() - 40);
    int code = -1;
    ASSERT_TRUE(app_.WaitFor(15000, code));
    EXPECT_EQ(code, 1);
    EXPECT_NE(app_.Stderr().find("[INF]Resolution Error: MinSize=690"), std::string::npos) << app_.Stderr();
}

class NoFirmware : public WindowProcess {
protected:
    NoFirmware() : WindowProcess(1280, 800, false) {}
};

TEST_F(NoFirmware, MissingFirmwareDeviceShowsItsNoticeAndEnds)
{
    ASSERT_TRUE(StartApp(app_));
    const auto notice = WaitForWindow("Unsupported computer");
    ASSERT_TRUE(notice.has_value()) << app_.Stderr();
    x_.Click(notice->left() + notice->width() - 104, notice->top() + notice->height() - 40);
    int code = -1;
    ASSERT_TRUE(app_.WaitFor(15000, code));
    EXPECT_EQ(code, 1);
    EXPECT_NE(app_.Stderr().find("[INF]BMI not support"), std::string::npos) << app_.Stderr();
    // On the simulated machine the log says why and what to do.
    EXPECT_NE(app_.Stderr().find("[ERR]AppNorvaneSettingsApp::CheckBMI no firmware device under " +
                                 platform::MachinePaths::DeviceDir() + "; start it with scripts/machine start"),
              std::string::npos)
        << app_.Stderr();
    EXPECT_TRUE(x_.Windows(kTitle).empty());
}
