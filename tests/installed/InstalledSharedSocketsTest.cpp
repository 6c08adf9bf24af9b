// The sockets the simulated machine's root processes share with the desktop
// user's programs, on the installed layout: the group's member reaches them
// through the clients the window and the companions use, the outsider does not.
#include "messaging/MsgApp.h"
#include "messaging/MsgSender.h"
#include "messaging/PipeName.h"
#include "platform/ColorLibrary.h"
#include "platform/FrameSource.h"
#include "platform/MachineBus.h"
#include "platform/MachinePaths.h"
#include "platform/MonitorRecord.h"
#include "platform/NetworkSimClient.h"
#include "platform/ProcFs.h"
#include "platform/SharedAccess.h"
#include "platform/StringConv.h"
#include "tests/installed/InstalledMachine.h"
#include "tests/modules/AudioSimProcess.h"
#include "tests/notify/XvfbServer.h"
#include "tests/support/PrivateSystemBus.h"

#include <climits>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace testsupport {

namespace {

struct Shared {
    const char* name;
    std::string path;
    platform::SharedItem item;
    std::vector<std::string> probe;
};

// A process of user uid running program (its first), or 0.
pid_t ProcessOf(uid_t uid, const std::string& program)
{
    std::vector<platform::ProcFs::ProcessEntry> all;
    platform::ProcFs::EnumerateProcesses(all);
    for (const auto& p : all) {
        if (p.exeName == program && p.uid == uid) {
            return p.pid;
        }
    }
    return 0;
}

class InstalledSharedSockets : public InstalledMachine {
protected:
    // The probe's exit code as uid, its output (then its errors) in out.
    int Probe(uid_t uid, const std::vector<std::string>& args, std::string& out)
    {
        std::string err;
        const int code = RunAsUser(uid, Program("shared_socket_probe"), args, &out, &err);
        out += err;
        return code;
    }

    void ExpectGroupOnly(const Shared& shared)
    {
        SCOPED_TRACE(shared.name);
        struct stat st {};
        ASSERT_EQ(lstat(shared.path.c_str(), &st), 0) << shared.path;
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, group_);
        EXPECT_EQ(st.st_mode & 07777, platform::SharedAccess::Mode(shared.item));
        EXPECT_EQ(st.st_mode & 07777, 0660u);
        std::string out;
        EXPECT_EQ(Probe(desk_, shared.probe, out), 0) << out;
        EXPECT_EQ(Probe(outsider_, shared.probe, out), 1) << out;
        EXPECT_EQ(out.rfind("refused", 0), 0u) << out;
    }

    // Behind the socket's mode the listener checks its peer: a socket opened
    // to everyone by mistake still serves the outsider nothing.
    void ExpectPeerChecked(const Shared& shared)
    {
        SCOPED_TRACE(shared.name);
        ASSERT_EQ(chmod(shared.path.c_str(), 0666), 0);
        std::string out;
        EXPECT_EQ(Probe(outsider_, shared.probe, out), 1) << out;
        EXPECT_EQ(Probe(desk_, shared.probe, out), 0) << out;
        EXPECT_EQ(platform::SharedAccess::Apply(shared.path, shared.item), 0u);
    }
};

}  // namespace

// The window's own process reads the modem and the Wi-Fi list from the
// network devices and asks the panel libraries for LACE.
TEST_F(InstalledSharedSockets, TheNetworkAndPanelLibrarySocketsServeTheGroupOnly)
{
    const Shared table[] = {
        {"network devices", platform::NetworkSimClient::SocketPath(), platform::SharedItem::DeviceSocket, {"net"}},
        {"panel libraries", platform::SocketColorLibrary::SocketPath(), platform::SharedItem::DeviceSocket,
         {"panel", "TintBridgeIntel", "IsDisplayLACESupport"}},
    };
    for (const Shared& shared : table) {
        ExpectGroupOnly(shared);
        ExpectPeerChecked(shared);
    }
}

// The earphone and pen companions run as the console user and reach the
// simulated BlueZ on the machine's own system bus.
TEST_F(InstalledSharedSockets, TheMachinesSystemBusAndItsBluetoothStackServeTheGroupOnly)
{
    if (DbusDaemon().empty()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    std::filesystem::create_directories(root_->Resolve("/run"));
    PrivateSystemBus bus(root_->Resolve("/run/dbus"));
    ASSERT_TRUE(bus.Ready());
    ASSERT_EQ(bus.Address(), "unix:path=" + platform::MachineBus::SocketPath());
    ChildProcess bluez;
    ASSERT_TRUE(bluez.Start(TestMachineRoot::BinDir() + "/NorvaneBluezSim", {}, {}, root_->Path()));
    std::string out;
    EXPECT_TRUE(WaitFor([&] { return Probe(desk_, {"bluez"}, out) == 0; })) << out << bluez.Stderr();

    struct stat st {};
    ASSERT_EQ(stat(root_->Resolve("/run/dbus").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, platform::SharedAccess::Mode(platform::SharedItem::DeviceDirectory));
    ExpectGroupOnly({"system bus", platform::MachineBus::SocketPath(), platform::SharedItem::MachineBusSocket, {"bus"}});
    EXPECT_EQ(Probe(outsider_, {"bluez"}, out), 1) << out;

    bluez.Kill(SIGTERM);
    bluez.Wait();
}

// The sound simulator stands for the sound driver that the service (root)
// reaches: its sockets are the group's as the real device's are.
TEST_F(InstalledSharedSockets, TheSoundSimulatorsSocketsServeTheGroupOnly)
{
    AudioSimProcess audio;
    ASSERT_TRUE(audio.Start("default"));
    const std::string dir = platform::MachinePaths::RuntimeDir() + "/audio";
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, platform::SharedAccess::Mode(platform::SharedItem::DeviceDirectory));
    // Every socket there (effect engine, surround endpoint, endpoints, control).
    size_t sockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_socket()) {
            continue;
        }
        ++sockets;
        SCOPED_TRACE(entry.path().string());
        ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, group_);
        EXPECT_EQ(st.st_mode & 07777, 0660u);
    }
    EXPECT_GE(sockets, 4u);
    const Shared effect = {"effect engine", dir + "/effect.sock", platform::SharedItem::DeviceSocket, {"effect"}};
    ExpectGroupOnly(effect);
    ExpectPeerChecked(effect);
    // The simulator's own front end, as the user, through its control socket.
    EXPECT_EQ(RunAsUser(desk_, AudioSimProcess::Program(), {"status"}), 0);
    EXPECT_NE(RunAsUser(outsider_, AudioSimProcess::Program(), {"status"}), 0);
}

// The tray program runs in the desktop user's session; the service (root)
// forwards the tray state to its receiver, and toast runs hand their toasts
// to its toast owner. Both sockets are the user's alone.
TEST_F(InstalledSharedSockets, TheTraysReceiverAndToastOwnerAreTheUsersAloneAndTakeTheServicesUpdate)
{
    const std::string runtime = root_->Resolve("/run/user/" + std::to_string(desk_));
    // The user's session bus, where the toast owner hears the notification server.
    const std::string config = runtime + "/session-bus.conf";
    const std::string address = "unix:path=" + runtime + "/bus";
    WriteFileBytes(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>" + address + "</listen>"
                           "<policy context=\"default\"><allow send_destination=\"*\"/><allow own=\"*\"/>"
                           "<allow eavesdrop=\"true\"/></policy></busconfig>\n");
    chmod(config.c_str(), 0644);
    ChildProcess bus;
    ASSERT_TRUE(StartAsUser(bus, desk_, "/usr/bin/dbus-daemon", {"--config-file=" + config, "--nofork", "--nopidfile"}));
    ASSERT_TRUE(WaitFor([&] { return access((runtime + "/bus").c_str(), F_OK) == 0; })) << bus.Stderr();
    ChildProcess tray;
    ASSERT_TRUE(StartAsUser(tray, desk_, Program("NorvaneSystemSupportTray"), {},
                            {"DBUS_SESSION_BUS_ADDRESS=" + address, "QT_QPA_PLATFORM=offscreen"}));

    const std::string userDir = platform::MachinePaths::UserRuntimeDirOf(desk_);
    const std::string receiver = userDir + "/" + platform::StringConv::WideToUtf8(PipeName::FromReceiver(L"NorSysSupTray"));
    const std::string owner = userDir + "/toast-owner.sock";
    ASSERT_TRUE(WaitFor([&] { return access(receiver.c_str(), F_OK) == 0 && access(owner.c_str(), F_OK) == 0; }))
        << tray.Stderr();
    struct stat st {};
    ASSERT_EQ(stat(userDir.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, desk_);
    EXPECT_EQ(st.st_mode & 07777, platform::SharedAccess::Mode(platform::SharedItem::UserRuntimeDirectory));
    for (const std::string& socket : {receiver, owner}) {
        SCOPED_TRACE(socket);
        ASSERT_EQ(lstat(socket.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, desk_);
        EXPECT_EQ(st.st_mode & 07777, platform::SharedAccess::Mode(platform::SharedItem::UserSocket));
        std::string out;
        EXPECT_EQ(Probe(desk_, {"connect", socket}, out), 0) << out;
        EXPECT_EQ(Probe(outsider_, {"connect", socket}, out), 1) << out;
    }

    // As the service forwards the tray state: root reaches the console user's receiver.
    MsgApp update;
    update.action = L"TrayUpdate";
    update.data = L"TRAY_QUICK_ON";
    EXPECT_EQ(MsgSender::SendJson(PipeName::FromReceiver(L"NorSysSupTray"), update), 0u);
    EXPECT_EQ(update.received, L"1");
    MsgApp refused;
    refused.action = L"TrayUpdate";
    refused.data = L"not a key";
    MsgSender::SendJson(PipeName::FromReceiver(L"NorSysSupTray"), refused);
    EXPECT_TRUE(WaitForLog(tray, "NorvaneSystemSupportTray refused TrayUpdate: not a key")) << tray.Stderr();

    for (ChildProcess* child : {&tray, &bus}) {
        child->Kill(SIGTERM);
        child->Wait();
    }
}

// The monitoring module (in the root service) writes the shared record that
// the overlay, run as the console user, reads; it takes frames from root and
// the console user only.
TEST_F(InstalledSharedSockets, TheUsersOverlayReadsTheMonitoringRecordAndTheConsoleUsersFramesCount)
{
    XvfbServer display(root_->Path());
    ASSERT_TRUE(display.IsRunning());
    WriteFileBytes(root_->Resolve("/run/systemd/sessions/c1"), "UID=" + std::to_string(desk_) + "\nUSER=" +
                                                                   kDesktopUser + "\nSTATE=active\nCLASS=user\nDISPLAY=" +
                                                                   display.Display() + "\n");
    // The gaming laptop, whose service monitors.
    ASSERT_EQ(service_.Stop(), 0);
    ASSERT_TRUE(sim_.Stop());
    ASSERT_TRUE(sim_.Start("voyant"));
    ASSERT_TRUE(service_.Start(root_->Path(), {"NORVANE_TEST_VOYANT_START_MS=600000"}));
    std::string out;
    std::string err;
    const std::vector<std::string> show = {"custom", "SystemMonitoring", "GameOsdOn", "3,1,1,1,1,1,60,2,1"};
    ASSERT_EQ(RunAsUser(desk_, Program("norvanectl"), show, &out, &err), 0) << out << err;
    const std::string record = platform::MonitorRecord::Path();
    const std::string frames = platform::FrameSource::SocketPath();
    pid_t overlay = 0;
    ASSERT_TRUE(WaitFor([&] {
        overlay = ProcessOf(desk_, "VoyantPerfAnalyzerOSD");
        return overlay > 0 && access(frames.c_str(), F_OK) == 0;
    })) << service_.Log();

    struct stat st {};
    ASSERT_EQ(lstat(record.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, group_);
    EXPECT_EQ(st.st_mode & 07777, platform::SharedAccess::Mode(platform::SharedItem::MonitorRecord));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The overlay has the record mapped; the outsider cannot open it.
    EXPECT_TRUE(WaitFor([&] {
        return ReadFileBytes("/proc/" + std::to_string(overlay) + "/maps").find(record) != std::string::npos;
    }));
    EXPECT_EQ(Probe(desk_, {"record"}, out), 0) << out;
    EXPECT_EQ(Probe(outsider_, {"record"}, out), 1) << out;

    ASSERT_EQ(lstat(frames.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, platform::SharedAccess::Mode(platform::SharedItem::FrameSocket));
    auto frameRate = [] {
        platform::MonitorRecord reader;
        return reader.OpenReadOnly() == 0 ? reader.Get(platform::MonitorRecord::FrameRate) : INT32_MIN;
    };
    // Anyone may send; the outsider's frames (over more than one update of the record) do not count.
    EXPECT_EQ(Probe(outsider_, {"frames", "1500"}, out), 0) << out;
    EXPECT_EQ(frameRate(), -1);
    // The console user's do, while they come.
    ChildProcess presenter;
    ASSERT_TRUE(StartAsUser(presenter, desk_, Program("shared_socket_probe"), {"frames", "5000"}));
    EXPECT_TRUE(WaitFor([&] { return frameRate() > 0; })) << frameRate();
    EXPECT_EQ(presenter.Wait(), 0) << presenter.Stdout();

    const std::vector<std::string> hide = {"custom", "SystemMonitoring", "GameOsdOff", "3,1,1,1,1,1,60,2,1"};
    EXPECT_EQ(RunAsUser(desk_, Program("norvanectl"), hide, &out, &err), 0) << out << err;
    if (!WaitFor([&] { return ProcessOf(desk_, "VoyantPerfAnalyzerOSD") == 0; })) {
        ADD_FAILURE() << "the overlay stayed";
        kill(overlay, SIGKILL);
    }
}

}  // namespace testsupport
