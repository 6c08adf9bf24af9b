// The sockets the simulated machine's root processes share with the desktop
// user's programs, on the installed layout: the group's member reaches them
// through the clients the window and the companions use, the outsider does not.
#include "platform/ColorLibrary.h"
#include "platform/MachineBus.h"
#include "platform/NetworkSimClient.h"
#include "platform/SharedAccess.h"
#include "tests/installed/InstalledMachine.h"
#include "tests/support/PrivateSystemBus.h"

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

}  // namespace testsupport
