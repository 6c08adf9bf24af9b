// The pen remote end to end: the simulated firmware (its garage), the
// simulated BlueZ on the test's own system bus, the real system-support
// service with the pen module and its Bluetooth mirror, the pen companion it
// starts, norvanectl, and the recorded toasts and tray texts.
#include "modules/devices/ModulePenMotion.h"
#include "platform/BluezClient.h"
#include "platform/SystemError.h"
#include "tests/devices/ServiceAsk.h"
#include "tests/modules/PowerTestRig.h"
#include "tests/notify/XvfbServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateSystemBus.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <csignal>
#include <filesystem>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

using devicestest::Ask;
using devicestest::Custom;
using testsupport::ChildProcess;
using testsupport::PowerTestRig;
using testsupport::SimMachine;

namespace {

// The rig with the pen's parts: a system bus of its own, the simulated BlueZ on
// it, and the companion beside the service.
class PenRig {
public:
    PenRig() : bus((std::filesystem::create_directories(rig.root.Resolve("/run")), rig.root.Resolve("/run/dbus")))
    {
        std::filesystem::copy_file(testsupport::TestMachineRoot::BinDir() + "/NorvanePenMotion",
                                   rig.root.Resolve("/opt/norvane/NorvanePenMotion"));
    }
    ~PenRig()
    {
        rig.StopService();
        // A companion the service failed to end must not outlive the test.
        for (pid_t pid : Companions()) {
            kill(pid, SIGKILL);
        }
        bluez.Kill(SIGTERM);
        int code = 0;
        bluez.WaitFor(10000, code);
    }

    bool Start()
    {
        if (!bus.Ready() || !rig.sim.Start() ||
            !bluez.Start(testsupport::TestMachineRoot::BinDir() + "/NorvaneBluezSim", {}, {}, rig.root.Path())) {
            return false;
        }
        platform::BluezClient client;
        if (!PowerTestRig::WaitUntil([&] {
                platform::BluezClient::Objects objects;
                return client.Read(objects) == platform::SystemError::kSuccess && !objects.adapters.empty();
            })) {
            return false;
        }
        return rig.StartService();
    }

    int Connection() { return EventHelper::TextToInt(Custom(L"PenMotion", L"StyloGetConnect").value); }

    // The running companions of this machine (started from its copy of the program).
    std::vector<pid_t> Companions() const
    {
        const std::filesystem::path program = rig.root.Resolve("/opt/norvane/NorvanePenMotion");
        std::vector<pid_t> pids;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            std::error_code linkError;
            if (std::filesystem::read_symlink(entry.path() / "exe", linkError) == program) {
                pids.push_back(static_cast<pid_t>(std::stol(name)));
            }
        }
        return pids;
    }
    // Stops the service; true once no companion of this machine runs any more.
    bool StopServiceAndCompanions()
    {
        rig.StopService();
        return PowerTestRig::WaitUntil([&] { return Companions().empty(); });
    }
    bool Tray(const std::string& text, int count = 1) { return rig.WaitForServiceLog("TrayUpdate:" + text, count); }

    PowerTestRig rig;
    testsupport::PrivateSystemBus bus;
    ChildProcess bluez;
};

}  // namespace

TEST(PenServiceTest, SwitchedOnThePenConnectsAndItsBatteryAndGarageReachTrayAndToasts)
{
    PenRig pen;
    ASSERT_TRUE(pen.Start());
    PowerTestRig& rig = pen.rig;
    // The mirror has the adapter's power in the control-panel state before the module looks.
    ASSERT_TRUE(rig.WaitForServiceLog("BluetoothPanelMirror::Update - State=1"));

    // On from the start (no setting yet: on where supported): the companion connects the pen.
    ASSERT_TRUE(rig.WaitForServiceLog("ModulePenMotion::OnConnect:CONNECTION_CONNECTED"));
    ASSERT_EQ(PowerTestRig::Ctl({"set", "PenMotion", "off"}), 0);
    ASSERT_TRUE(rig.WaitForServiceLog("ModulePenMotion::OnConnect:CONNECTION_DISCONNECTED"));
    EXPECT_EQ(pen.Connection(), 0);
    ASSERT_EQ(PowerTestRig::Ctl({"set", "PenMotion", "on"}), 0);
    // Connecting (2) while the companion starts, then connected with its battery.
    ASSERT_TRUE(rig.WaitForServiceLog("ModulePenMotion::OnConnect:CONNECTION_STARTED", 2));
    ASSERT_TRUE(rig.WaitForServiceLog("ModulePenMotion::OnConnect:CONNECTION_CONNECTED", 2));
    ASSERT_EQ(pen.Connection(), 1) << rig.ServiceLog();
    EXPECT_EQ(Ask(L"PenMotion", L"GetValue").value, L"80");

    // Out of the garage at 25 %: the low-battery toast and tray.
    ASSERT_EQ(SimMachine::Cli({"pen", "out"}), 0);
    ASSERT_TRUE(pen.Tray("TRAY_PENMOT_CONNECTED"));
    ASSERT_EQ(SimMachine::Cli({"pen", "battery", "25"}), 0);
    ASSERT_TRUE(rig.WaitForLaunch("-Toast TOAST_STYLO_LOWBATT"));
    ASSERT_TRUE(pen.Tray("TRAY_PENMOT_CONNECTLOW"));

    // A reset while the pen is out is refused and asks for the pen.
    EXPECT_EQ(Custom(L"PenMotion", L"StyloReset").value, L"-1");
    ASSERT_TRUE(rig.WaitForLaunch("-Toast TOAST_STYLO_INSERT"));

    // Back in the garage: the tray is cleared.
    ASSERT_EQ(SimMachine::Cli({"pen", "in"}), 0);
    ASSERT_TRUE(pen.Tray("TRAY_PENMOT_CLEAR"));
    EXPECT_EQ(rig.CountLaunches("-Toast TOAST_STYLO_LOWBATT"), 1);

    // Bluetooth off with the pen out: after the three-second delay, the toast and the state off.
    ASSERT_EQ(SimMachine::Cli({"pen", "out"}), 0);
    ASSERT_TRUE(pen.Tray("TRAY_PENMOT_CONNECTLOW", 2));
    ASSERT_EQ(SimMachine::Cli({"set", "bluetooth", "off"}), 0);
    ASSERT_TRUE(rig.WaitForServiceLog("BluetoothPanelMirror::Update - State=0"));
    ASSERT_TRUE(rig.WaitForLaunch("-Toast TOAST_STYLO_BTOFF"));
    EXPECT_EQ(pen.Connection(), 0);
}

TEST(PenServiceTest, OneCompanionAtATime)
{
    PenRig pen;
    ASSERT_TRUE(pen.Start());
    PowerTestRig& rig = pen.rig;
    ASSERT_TRUE(rig.WaitForServiceLog("ModulePenMotion::OnConnect:CONNECTION_CONNECTED"));
    // Switching on again while one answers starts none; a second one started by hand refuses to run.
    ASSERT_EQ(PowerTestRig::Ctl({"set", "PenMotion", "on"}), 0);
    ASSERT_TRUE(rig.WaitForServiceLog("ModulePenMotion::StartCompanion - the companion answers already"));
    std::string out;
    std::string err;
    EXPECT_EQ(ChildProcess::Run(rig.root.Resolve("/opt/norvane/NorvanePenMotion"), {"-PENIN"}, &out, &err), 1);
    EXPECT_EQ(pen.Connection(), 1);
    EXPECT_TRUE(pen.StopServiceAndCompanions());
}

TEST(PenServiceTest, StoppingTheServiceEndsItsCompanionEvenOneStillStarting)
{
    PenRig pen;
    ASSERT_TRUE(pen.Start());
    PowerTestRig& rig = pen.rig;
    // Stopped at once after its start, whose switch-on starts the companion.
    EXPECT_TRUE(pen.StopServiceAndCompanions()) << rig.ServiceLog();

    // Stopped right after a switch-on while the companion had answered before.
    ASSERT_TRUE(rig.StartService());
    ASSERT_TRUE(rig.WaitForServiceLog("ModulePenMotion::OnConnect:CONNECTION_CONNECTED")) << rig.ServiceLog();
    ASSERT_EQ(PowerTestRig::Ctl({"set", "PenMotion", "off"}), 0);
    ASSERT_EQ(PowerTestRig::Ctl({"set", "PenMotion", "on"}), 0);
    EXPECT_TRUE(pen.StopServiceAndCompanions()) << rig.ServiceLog();
}

namespace {

// A window of an application with settings of its own ("libreoffice-impress":
// the POWERPOINT settings), in front and focused, that records its key presses.
class FrontWindow {
public:
    explicit FrontWindow(const std::string& windowClass)
    {
        dpy_ = XOpenDisplay(nullptr);
        if (dpy_ == nullptr) {
            return;
        }
        const Window root = DefaultRootWindow(dpy_);
        window_ = XCreateSimpleWindow(dpy_, root, 0, 0, 200, 100, 0, 0, 0);
        XClassHint hint {};
        std::string name = "impress";
        hint.res_name = name.data();
        std::string cls = windowClass;
        hint.res_class = cls.data();
        XSetClassHint(dpy_, window_, &hint);
        XStoreName(dpy_, window_, "slides.odp - Impress");
        XSelectInput(dpy_, window_, KeyPressMask | StructureNotifyMask);
        XMapRaised(dpy_, window_);
        for (XEvent e;;) {
            XNextEvent(dpy_, &e);
            if (e.type == MapNotify) {
                break;
            }
        }
        // No window manager on the test's X server: we say which window is active.
        const Atom active = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
        XChangeProperty(dpy_, root, active, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&window_), 1);
        XSetInputFocus(dpy_, window_, RevertToParent, CurrentTime);
        XSync(dpy_, False);
    }
    ~FrontWindow()
    {
        if (dpy_ != nullptr) {
            XCloseDisplay(dpy_);
        }
    }
    bool Ready() const { return dpy_ != nullptr; }

    // The key name of the next key press; empty when none comes within 10 s.
    std::string NextKey()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            while (XPending(dpy_) > 0) {
                XEvent e;
                XNextEvent(dpy_, &e);
                if (e.type == KeyPress) {
                    const KeySym sym = XLookupKeysym(&e.xkey, 0);
                    const char* name = XKeysymToString(sym);
                    return name != nullptr ? name : "?";
                }
            }
            pollfd fd {ConnectionNumber(dpy_), POLLIN, 0};
            poll(&fd, 1, 100);
        }
        return {};
    }

private:
    Display* dpy_ = nullptr;
    Window window_ = 0;
};

}  // namespace

// The same gesture twice is two presses (a notification is an event, not a state).
TEST(PenServiceTest, AGestureReachesTheFrontWindowAsItsApplicationsKeyAndFollowsTheSettings)
{
    PowerTestRig* rigPtr = nullptr;
    // The X server first, its files in a scratch directory; the companion learns its display from the session.
    testsupport::TestMachineRoot scratch;
    std::filesystem::create_directories(scratch.Resolve("/x"));
    testsupport::XvfbServer x(scratch.Resolve("/x"));
    ASSERT_TRUE(x.IsRunning());
    PenRig pen;
    rigPtr = &pen.rig;
    // A privileged service starts the companion with the console session's
    // environment, not its own: the session says which display it has (as logind's does).
    testsupport::WriteFileBytes(rigPtr->root.Resolve("/run/systemd/sessions/c1"),
                                "UID=" + std::to_string(geteuid()) + "\nSTATE=active\nCLASS=user\nTYPE=x11\nDISPLAY=" +
                                    x.Display() + "\n");
    ASSERT_TRUE(pen.Start());
    ASSERT_TRUE(rigPtr->WaitForServiceLog("ModulePenMotion::OnConnect:CONNECTION_CONNECTED"));
    FrontWindow front("libreoffice-impress");
    ASSERT_TRUE(front.Ready());

    // POWERPOINT: a swipe right is "next" (n).
    ASSERT_EQ(SimMachine::Cli({"pen", "gesture", "RIGHT"}), 0);
    ASSERT_EQ(front.NextKey(), "n") << testsupport::ReadFileBytes(
        rigPtr->root.Resolve("/var/lib/norvane/NorvaneSettings/NorvanePenMotion.log"));

    // The per-application page changes the action: now the right arrow.
    EXPECT_EQ(Custom(L"PenMotion", L"SetGestureAction",
                     L"{\"App\":\"POWERPOINT\",\"Gesture\":\"GESTURE_RIGHT\",\"Action\":\"22\"}").received,
              L"1");
    ASSERT_EQ(SimMachine::Cli({"pen", "gesture", "RIGHT"}), 0);
    EXPECT_EQ(front.NextKey(), "Right");

    // The pen pages' road: the module in the window's own process writes the settings the companion reads.
    ModulePenMotion local;
    std::wstring left = L"{\"App\":\"POWERPOINT\",\"Gesture\":\"GESTURE_LEFT\",\"Action\":\"21\"}";
    ASSERT_TRUE(local.CustomData(L"SetGestureAction", left));
    ASSERT_EQ(SimMachine::Cli({"pen", "gesture", "LEFT"}), 0);
    EXPECT_EQ(front.NextKey(), "Left");

    // Its settings switched off: the global action of a swipe up (27, volume up) would
    // come; a double click in GLOBAL is 26 (mute). Choose one the test's keyboard has: Escape (7).
    EXPECT_EQ(Custom(L"PenMotion", L"SetNoUseApp", L"POWERPOINT").received, L"1");
    EXPECT_EQ(Custom(L"PenMotion", L"SetGestureAction",
                     L"{\"App\":\"GLOBAL\",\"Gesture\":\"GESTURE_CLICK\",\"Action\":\"7\"}").received,
              L"1");
    ASSERT_EQ(SimMachine::Cli({"pen", "gesture", "CLICK"}), 0);
    EXPECT_EQ(front.NextKey(), "Escape");
}
