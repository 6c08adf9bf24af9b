// The installed machine's network facilities: NetworkManager (its
// python3-dbusmock template) and ModemManager (a plain mock) on a private
// system bus, with a fake sysfs tree and /dev/rfkill under the test's root.
#include "platform/Modem.h"
#include "platform/RfKill.h"
#include "platform/SystemError.h"
#include "platform/WiredAdapter.h"
#include "tests/platform/MockScript.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/TestMachineRoot.h"

#include <linux/rfkill.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using platform::Modem;
using platform::RfKill;
using platform::RfKillWatch;
using platform::SystemError;
using platform::WiredAdapter;
using platformtest::RunMockScript;
using testsupport::PrivateSystemBus;
using testsupport::TestMachineRoot;

namespace {

// Well-known D-Bus names that the mocks claim on the private bus and the code under test calls.
constexpr const char* kNm = "org.freedesktop.NetworkManager";
constexpr const char* kMm = "org.freedesktop.ModemManager1";

// Creates each prefix of path that ends at a "/", then the path itself, like mkdir -p. Errors such
// as an existing directory are ignored, and starting at index 1 skips the root "/".
void MakeDirs(const std::string& path)
{
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            mkdir(path.substr(0, i).c_str(), 0755);
        }
    }
}

class NetworkDaemonTest : public ::testing::Test {
protected:
    // The test is skipped, not failed, when dbus-daemon or python3-dbusmock is absent. MockMissing
    // also fills python with the interpreter used by every script afterwards.
    void SetUp() override
    {
        if (const std::string missing = platformtest::MockMissing(python); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        // The system's services whatever the root: the sysfs tree stays the test's own.
        setenv("NORVANE_TEST_HOOKS", "1", 1);
        setenv("NORVANE_NETWORK_BACKEND", "system", 1);
        // The private system bus runs under the test root with no service on it. Each test starts
        // the mock it needs, or none, to see the failures.
        bus = std::make_unique<PrivateSystemBus>(root.Resolve("/bus"));
        ASSERT_TRUE(bus->Ready());
    }

    // <root>/sys/class/net/<name> as the kernel shows an adapter of that kind.
    void Interface(const std::string& name, const std::string& kind, int ifindex)
    {
        // Each interface gets an ifindex and a uevent naming DEVTYPE=bluetooth only for the
        // bluetooth kind. Kinds other than pci, wlan, usb and bluetooth, such as "virtual", get no
        // device link.
        const std::string dir = root.Resolve("/sys/class/net/" + name);
        MakeDirs(dir);
        testsupport::WriteFileBytes(dir + "/ifindex", std::to_string(ifindex) + "\n");
        testsupport::WriteFileBytes(dir + "/uevent", kind == "bluetooth" ? "DEVTYPE=bluetooth\n" : "");
        std::string device;
        if (kind == "pci" || kind == "wlan") {
            // The ifindex goes into the PCI function, keeping PCI adapters apart: ifindex 6 gives
            // 0000:00:16.0.
            device = "devices/pci0000:00/0000:00:1" + std::to_string(ifindex) + ".0";
        } else if (kind == "usb") {
            device = "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0";
        } else if (kind == "bluetooth") {
            device = "devices/platform/serial0/serial0-0/bluetooth/hci0";
        }
        if (!device.empty()) {
            MakeDirs(root.Resolve("/sys/" + device));
            // The relative target climbs from sys/class/net/<name> back to sys, so the link
            // resolves inside the test root, not the real /sys.
            ASSERT_EQ(symlink(("../../../" + device).c_str(), (dir + "/device").c_str()), 0);
        }
    }

    // A Wi-Fi interface on phy0 with rfkill entries (index, soft, hard) tied to it.
    void Wifi(const std::string& name, int ifindex, const std::vector<std::array<int, 3>>& radios)
    {
        // Every call uses phy0, so a test can hold only one Wi-Fi interface with radios.
        Interface(name, "wlan", ifindex);
        const std::string phy = root.Resolve("/sys/class/ieee80211/phy0");
        MakeDirs(phy);
        ASSERT_EQ(symlink("../../ieee80211/phy0", root.Resolve("/sys/class/net/" + name + "/phy80211").c_str()), 0);
        // Each triple {index, soft, hard} becomes rfkill<index> with type wlan and the two block
        // flags. It is linked from phy0's directory so it counts as that phy's radio.
        for (const auto& r : radios) {
            const std::string entry = "rfkill" + std::to_string(r[0]);
            const std::string dir = root.Resolve("/sys/class/rfkill/" + entry);
            MakeDirs(dir);
            testsupport::WriteFileBytes(dir + "/type", "wlan\n");
            testsupport::WriteFileBytes(dir + "/soft", std::to_string(r[1]) + "\n");
            testsupport::WriteFileBytes(dir + "/hard", std::to_string(r[2]) + "\n");
            ASSERT_EQ(symlink(("../../rfkill/" + entry).c_str(), (phy + "/" + entry).c_str()), 0);
        }
    }

    // Prefixes the script with nm, NetworkManager's root object, and mock, its DBus.Mock
    // interface, which carries the template's Add* helpers.
    std::string Nm(const std::string& code) { return RunMockScript(python, "nm = bus.get_object('" + std::string(kNm) + "', '/org/freedesktop/NetworkManager')\nmock = dbus.Interface(nm, 'org.freedesktop.DBus.Mock')\n" + code); }

    TestMachineRoot root;
    std::string python;
    std::unique_ptr<PrivateSystemBus> bus;
};

// Python: the ipv4 group that NetworkManager holds for the connection, one member a line.
const char* const kPrintIpv4 =
    "conn = bus.get_object('org.freedesktop.NetworkManager', '/org/freedesktop/NetworkManager/Settings/0')\n"
    "s = conn.GetSettings(dbus_interface='org.freedesktop.NetworkManager.Settings.Connection')\n"
    "ip = s['ipv4']\n"
    "print('method', ip['method'])\n"
    "print('address-data', [(str(a['address']), int(a['prefix'])) for a in ip['address-data']])\n"
    "print('gateway', str(ip.get('gateway', '')))\n"
    "print('dns', [int(d) for d in ip['dns']])\n"
    "print('connection', str(s['connection']['id']))\n";

}  // namespace

TEST_F(NetworkDaemonTest, TheBuiltInAdapterIsChosenAndItsFixedSettingsGoToNetworkManagerAndBack)
{
    // The networkmanager template supplies the manager, its Settings object, and the
    // AddEthernetDevice and AddWiFiDevice helpers used below.
    ASSERT_TRUE(bus->StartMock(python, {"--template", "networkmanager"}, kNm)) << bus->MockErrors();
    // In GetDevices' order: a USB dongle, a virtual adapter, a PAN, a Wi-Fi device, then the built-in one.
    Interface("enx001", "usb", 3);
    Interface("veth0", "virtual", 4);
    Interface("bnep0", "bluetooth", 5);
    Interface("enp1s0", "pci", 6);
    // Only dev_eth gets a Product, GetAppliedConnection and Reapply. GetAppliedConnection returns
    // the settings stored at Settings/0 with version 1, and Reapply only records its calls. The
    // active connection ties dev_eth to the added connection.
    Nm("mock.AddEthernetDevice('dev_usb', 'enx001', 100)\n"
       "mock.AddEthernetDevice('dev_veth', 'veth0', 100)\n"
       "mock.AddEthernetDevice('dev_pan', 'bnep0', 100)\n"
       "mock.AddWiFiDevice('dev_wifi', 'wlan0', 100)\n"
       "mock.AddEthernetDevice('dev_eth', 'enp1s0', 100)\n"
       "dev = bus.get_object('org.freedesktop.NetworkManager', '/org/freedesktop/NetworkManager/Devices/dev_eth')\n"
       "dm = dbus.Interface(dev, 'org.freedesktop.DBus.Mock')\n"
       "dm.AddProperty('org.freedesktop.NetworkManager.Device', 'Product', 'Gigabit Controller')\n"
       "dm.AddMethod('org.freedesktop.NetworkManager.Device', 'GetAppliedConnection', 'u', 'a{sa{sv}}t',\n"
       "  'ret = (objects[\"/org/freedesktop/NetworkManager/Settings/0\"].settings, dbus.UInt64(1))')\n"
       "dm.AddMethod('org.freedesktop.NetworkManager.Device', 'Reapply', 'a{sa{sv}}tu', '', '')\n"
       "settings = bus.get_object('org.freedesktop.NetworkManager', '/org/freedesktop/NetworkManager/Settings')\n"
       "path = settings.AddConnection({'connection': {'id': 'Wired 1', 'uuid': '0a1b', 'type': '802-3-ethernet'},\n"
       "  'ipv4': {'method': 'auto'}, '802-3-ethernet': {'mtu': dbus.UInt32(1500)}},\n"
       "  dbus_interface='org.freedesktop.NetworkManager.Settings')\n"
       "mock.AddActiveConnection([dev.object_path], path, '/', 'ac0', 2)\n");

    WiredAdapter::Adapter adapter;
    // Find passes over the devices listed before enp1s0. The description comes from the device's
    // Product property, and the friendly name is the interface name.
    ASSERT_EQ(WiredAdapter::Find(adapter), SystemError::kSuccess) << WiredAdapter::LastProblem();
    EXPECT_EQ(adapter.interface, "enp1s0");
    EXPECT_EQ(adapter.friendlyName, L"enp1s0");
    EXPECT_EQ(adapter.description, L"Gigabit Controller");

    WiredAdapter::Config current;
    // The stored ipv4 method is 'auto', so the current configuration reads as automatic.
    ASSERT_EQ(WiredAdapter::ReadCurrent(adapter, current), SystemError::kSuccess) << WiredAdapter::LastProblem();
    EXPECT_TRUE(current.automatic);

    WiredAdapter::Config fixed;
    fixed.automatic = false;
    fixed.address = 0xC0A8000A;  // 192.168.0.10
    fixed.prefix = 24;
    fixed.gateway = 0xC0A80001;
    fixed.dns = {0x08080808, 0x01010101};
    // Apply must rewrite ipv4 as manual with one address/prefix pair and the gateway, while the
    // connection group keeps its id.
    ASSERT_EQ(WiredAdapter::Apply(adapter, fixed), SystemError::kSuccess) << WiredAdapter::LastProblem();
    // DNS servers travel in network byte order; the other groups stay as they were.
    EXPECT_EQ(RunMockScript(python, kPrintIpv4),
              "method manual\naddress-data [('192.168.0.10', 24)]\ngateway 192.168.0.1\n"
              "dns [134744072, 16843009]\nconnection Wired 1\n");
    // Exactly one Reapply call shows that the change went to the active device in place.
    EXPECT_EQ(RunMockScript(python, "dev = bus.get_object('org.freedesktop.NetworkManager', "
                                    "'/org/freedesktop/NetworkManager/Devices/dev_eth')\n"
                                    "print(len(dbus.Interface(dev, 'org.freedesktop.DBus.Mock').GetMethodCalls('Reapply')))\n"),
              "1\n");
    // Reading back through GetAppliedConnection gives the manual values as written, with the DNS
    // servers in their original order.
    ASSERT_EQ(WiredAdapter::ReadCurrent(adapter, current), SystemError::kSuccess) << WiredAdapter::LastProblem();
    EXPECT_FALSE(current.automatic);
    EXPECT_EQ(current.address, 0xC0A8000Au);
    EXPECT_EQ(current.prefix, 24u);
    EXPECT_EQ(current.gateway, 0xC0A80001u);
    EXPECT_EQ(current.dns, (std::vector<uint32_t> {0x08080808, 0x01010101}));

    // A default Config applies as automatic. Apply writes method auto and empties address-data and
    // dns, and ReadCurrent then reports address 0.
    WiredAdapter::Config automatic;
    ASSERT_EQ(WiredAdapter::Apply(adapter, automatic), SystemError::kSuccess) << WiredAdapter::LastProblem();
    const std::string after = RunMockScript(python, kPrintIpv4);
    EXPECT_NE(after.find("method auto\naddress-data []\n"), std::string::npos) << after;
    EXPECT_NE(after.find("dns []\n"), std::string::npos) << after;
    ASSERT_EQ(WiredAdapter::ReadCurrent(adapter, current), SystemError::kSuccess);
    EXPECT_TRUE(current.automatic);
    EXPECT_EQ(current.address, 0u);
}

TEST_F(NetworkDaemonTest, WithoutABuiltInAdapterOrServiceNothingIsFoundAndAFailedCallIsAnError)
{
    WiredAdapter::Adapter adapter;
    // No NetworkManager at all.
    EXPECT_NE(WiredAdapter::Find(adapter), SystemError::kSuccess);
    EXPECT_FALSE(WiredAdapter::LastProblem().empty());

    ASSERT_TRUE(bus->StartMock(python, {"--template", "networkmanager"}, kNm)) << bus->MockErrors();
    Interface("enx001", "usb", 3);
    Interface("bnep0", "bluetooth", 4);
    // No device here qualifies: one is USB, one a Bluetooth PAN, and eth9 has no sysfs entry at
    // all. Find therefore reports kNotFound instead of taking one of them.
    Nm("mock.AddEthernetDevice('dev_usb', 'enx001', 100)\nmock.AddEthernetDevice('dev_pan', 'bnep0', 100)\n"
       "mock.AddEthernetDevice('dev_gone', 'eth9', 100)\n");
    EXPECT_EQ(WiredAdapter::Find(adapter), SystemError::kNotFound);

    // A built-in adapter whose connection cannot be read (no GetAppliedConnection) or applied.
    Interface("enp1s0", "pci", 5);
    Nm("mock.AddEthernetDevice('dev_eth', 'enp1s0', 100)\n");
    ASSERT_EQ(WiredAdapter::Find(adapter), SystemError::kSuccess) << WiredAdapter::LastProblem();
    WiredAdapter::Config config;
    EXPECT_NE(WiredAdapter::ReadCurrent(adapter, config), SystemError::kSuccess);
    // A manual config on this device fails too, and LastProblem names AddAndActivateConnection.
    config.automatic = false;
    config.address = 0x0A000005;
    config.prefix = 8;
    EXPECT_NE(WiredAdapter::Apply(adapter, config), SystemError::kSuccess);
    EXPECT_NE(WiredAdapter::LastProblem().find(L"AddAndActivateConnection"), std::wstring::npos)
        << WiredAdapter::LastProblem();
}

namespace {

// ModemManager as a plain mock: the manager's object list, one modem with the given properties.
std::string ModemScript(const std::string& state, const std::string& modes, const std::string& access)
{
    // The parameters are pasted in as Python expressions. modes is a list such as "[4|8|16]" whose
    // entries each become an (allowed, preferred 0) pair; access is an integer expression such as
    // "1 << 14". SetCurrentModes stores its argument in CurrentModes. GetManagedObjects lists only
    // objects whose path contains "/Modem/", which leaves out the manager itself.
    return "mm = bus.get_object('org.freedesktop.ModemManager1', '/org/freedesktop/ModemManager1')\n"
           "mock = dbus.Interface(mm, 'org.freedesktop.DBus.Mock')\n"
           "mock.AddObject('/org/freedesktop/ModemManager1/Modem/0', 'org.freedesktop.ModemManager1.Modem', {\n"
           "  'State': dbus.Int32(" + state + "),\n"
           "  'SupportedModes': dbus.Array([dbus.Struct((dbus.UInt32(m), dbus.UInt32(0)), signature='uu') for m in " +
           modes + "], signature='(uu)'),\n"
           "  'AccessTechnologies': dbus.UInt32(" + access + "),\n"
           "  'CurrentModes': dbus.Struct((dbus.UInt32(0), dbus.UInt32(0)), signature='uu')},\n"
           "  [('SetCurrentModes', '(uu)', '', 'self.Set(\"org.freedesktop.ModemManager1.Modem\", \"CurrentModes\", args[0])')])\n"
           "mock.AddMethod('org.freedesktop.DBus.ObjectManager', 'GetManagedObjects', '', 'a{oa{sa{sv}}}',\n"
           "  'ret = {dbus.ObjectPath(p): o.props for p, o in objects.items() if \"/Modem/\" in p}')\n";
}

}  // namespace

TEST_F(NetworkDaemonTest, TheModemsClassesStateAndRegistrationThroughModemManager)
{
    Modem::Info info;
    Modem::Failure failure = Modem::Failure::None;
    // With no ModemManager on the bus, Open fails and failure names the stage, here ServiceAbsent.
    EXPECT_NE(Modem::Open(info, failure), SystemError::kSuccess);
    EXPECT_EQ(failure, Modem::Failure::ServiceAbsent);

    // A plain mock, not a template: it owns kMm with a root object but has no methods until
    // scripts add them.
    ASSERT_TRUE(bus->StartMock(python, {kMm, "/org/freedesktop/ModemManager1", "org.freedesktop.ModemManager1"}, kMm))
        << bus->MockErrors();
    // The service without its object list, then with an empty one.
    EXPECT_NE(Modem::Open(info, failure), SystemError::kSuccess);
    EXPECT_EQ(failure, Modem::Failure::ListFailed);
    RunMockScript(python, "mm = bus.get_object('org.freedesktop.ModemManager1', '/org/freedesktop/ModemManager1')\n"
                          "dbus.Interface(mm, 'org.freedesktop.DBus.Mock').AddMethod("
                          "'org.freedesktop.DBus.ObjectManager', 'GetManagedObjects', '', 'a{oa{sa{sv}}}', 'ret = {}')\n");
    EXPECT_NE(Modem::Open(info, failure), SystemError::kSuccess);
    EXPECT_EQ(failure, Modem::Failure::NoModem);

    // 3G, 4G and 5G (modes 4, 8, 16), registered, on LTE.
    RunMockScript(python, ModemScript("8", "[4|8|16]", "1 << 14"));
    ASSERT_EQ(Modem::Open(info, failure), SystemError::kSuccess) << Modem::LastProblem();
    EXPECT_TRUE(Modem::Ready(info));
    // 124 and 32 are the data-class values Modem derives from modes 4|8|16 and the LTE access bit;
    // the table below pins more of that mapping.
    EXPECT_EQ(info.dataClasses, 124u);
    EXPECT_EQ(info.currentClass, 32u);

    // Each case: State, the supported modes, the access technologies, then ready, classes, current class.
    struct Case {
        int state;
        const char* modes;
        uint32_t access;
        bool ready;
        uint32_t classes;
        uint32_t current;
    };
    const Case cases[] = {
        {8, "[8|16]", (1u << 14) | (1u << 15), true, 96, 96},  // LTE with 5G NR: no mode of its own
        {11, "[4|8, 4|8|16]", 1u << 15, true, 124, 64},
        {3, "[4|8]", 1u << 9, true, 60, 24},                   // HSPA+ counts as HSDPA and HSUPA
        {3, "[4]", (1u << 5) | (1u << 6), true, 28, 12},
        {2, "[8|16]", 0, false, 96, 0},                        // locked: not ready
        {-1, "[2]", 1u << 1, false, 0, 0},                     // failed, 2G only
    };
    // Each case overwrites three properties of the same Modem/0 through DBus.Properties, then
    // opens the modem again. Case two lists two combinations and still gets 124, as [4|8|16] alone
    // does.
    for (const Case& c : cases) {
        RunMockScript(python, "m = dbus.Interface(bus.get_object('org.freedesktop.ModemManager1', "
                              "'/org/freedesktop/ModemManager1/Modem/0'), 'org.freedesktop.DBus.Properties')\n"
                              "m.Set('org.freedesktop.ModemManager1.Modem', 'State', dbus.Int32(" +
                                  std::to_string(c.state) + "))\n"
                              "m.Set('org.freedesktop.ModemManager1.Modem', 'SupportedModes', dbus.Array("
                              "[dbus.Struct((dbus.UInt32(x), dbus.UInt32(0)), signature='uu') for x in " +
                                  c.modes + "], signature='(uu)'))\n"
                              "m.Set('org.freedesktop.ModemManager1.Modem', 'AccessTechnologies', dbus.UInt32(" +
                                  std::to_string(c.access) + "))\n");
        ASSERT_EQ(Modem::Open(info, failure), SystemError::kSuccess) << Modem::LastProblem();
        EXPECT_EQ(Modem::Ready(info), c.ready) << c.state;
        EXPECT_EQ(info.dataClasses, c.classes) << c.modes;
        EXPECT_EQ(info.currentClass, c.current) << c.access;
    }

    // The classes 3G and LTE register as the modes 3G and 4G, none preferred.
    ASSERT_EQ(Modem::Register(info, 60), SystemError::kSuccess) << Modem::LastProblem();
    // CurrentModes holds the pair SetCurrentModes stored: 12 is 4|8, with preferred 0.
    EXPECT_EQ(RunMockScript(python, "m = dbus.Interface(bus.get_object('org.freedesktop.ModemManager1', "
                                    "'/org/freedesktop/ModemManager1/Modem/0'), 'org.freedesktop.DBus.Properties')\n"
                                    "print([int(x) for x in m.Get('org.freedesktop.ModemManager1.Modem', 'CurrentModes')])\n"),
              "[12, 0]\n");
    // 124 adds mode 16, so CurrentModes becomes 28, which is 4|8|16.
    ASSERT_EQ(Modem::Register(info, 124), SystemError::kSuccess);
    EXPECT_EQ(RunMockScript(python, "m = dbus.Interface(bus.get_object('org.freedesktop.ModemManager1', "
                                    "'/org/freedesktop/ModemManager1/Modem/0'), 'org.freedesktop.DBus.Properties')\n"
                                    "print([int(x) for x in m.Get('org.freedesktop.ModemManager1.Modem', 'CurrentModes')])\n"),
              "[28, 0]\n");
}

TEST_F(NetworkDaemonTest, TheWifiRadiosAreReadFromSysfsAndSwitchedThroughDevRfkill)
{
    std::vector<RfKill::Radio> radios;
    // No Wi-Fi interface: not supported.
    Interface("enp1s0", "pci", 2);
    EXPECT_EQ(RfKill::WifiRadios(radios), SystemError::kNotSupported);
    EXPECT_EQ(RfKill::SetSoftBlocked(true), SystemError::kNotSupported);

    // Two Wi-Fi interfaces: the lower ifindex decides; its phy has two radios, the first blocked.
    Wifi("wlan1", 5, {{3, 1, 0}, {4, 0, 1}});
    // wlan9 has no phy80211 link and no radios; wlan1's lower ifindex 5 makes it the one used.
    Interface("wlan9", "wlan", 9);
    ASSERT_EQ(RfKill::WifiRadios(radios), SystemError::kSuccess) << RfKill::LastProblem();
    ASSERT_EQ(radios.size(), 2u);
    EXPECT_EQ(radios[0].index, 3u);
    EXPECT_TRUE(radios[0].softBlocked);
    EXPECT_FALSE(radios[0].hardBlocked);
    EXPECT_EQ(radios[1].index, 4u);
    EXPECT_FALSE(radios[1].softBlocked);
    EXPECT_TRUE(radios[1].hardBlocked);
    // WifiInterface reports the interface the radio list came from.
    EXPECT_EQ(RfKill::WifiInterface(), "wlan1");

    // /dev/rfkill (a plain file here) takes one change event per radio.
    MakeDirs(root.Resolve("/dev"));
    // An empty plain file stands in for the device, so the written events can be read back
    // afterwards.
    testsupport::WriteFileBytes(root.Resolve("/dev/rfkill"), "");
    // Unblocking then blocking gives four events in order: radios 3 and 4 with soft 0, then both
    // again with soft 1. Radio 4 is written to even though it is hard-blocked.
    ASSERT_EQ(RfKill::SetSoftBlocked(false), SystemError::kSuccess) << RfKill::LastProblem();
    ASSERT_EQ(RfKill::SetSoftBlocked(true), SystemError::kSuccess) << RfKill::LastProblem();
    const std::string events = testsupport::ReadFileBytes(root.Resolve("/dev/rfkill"));
    // RFKILL_EVENT_SIZE_V1 is the first-version event size from linux/rfkill.h. Every event is
    // written at exactly that size.
    ASSERT_EQ(events.size(), 4u * RFKILL_EVENT_SIZE_V1);
    const uint32_t expected[4][2] = {{3, 0}, {4, 0}, {3, 1}, {4, 1}};
    for (size_t i = 0; i < 4; ++i) {
        // Zero-initialised because only the V1 bytes are copied in, so any later fields stay 0.
        rfkill_event event {};
        std::memcpy(&event, events.data() + i * RFKILL_EVENT_SIZE_V1, RFKILL_EVENT_SIZE_V1);
        EXPECT_EQ(event.idx, expected[i][0]) << i;
        EXPECT_EQ(event.op, RFKILL_OP_CHANGE) << i;
        EXPECT_EQ(event.soft, expected[i][1]) << i;
    }

    // Without the device the change fails and says so.
    unlink(root.Resolve("/dev/rfkill").c_str());
    EXPECT_NE(RfKill::SetSoftBlocked(false), SystemError::kSuccess);
    EXPECT_FALSE(RfKill::LastProblem().empty());
}

// The kernel's event stream, played through a FIFO in place of /dev/rfkill:
// the replay of every entry at open reports nothing, other radios are left
// out, changes and a removal of the Wi-Fi's radios are reported in order.
TEST_F(NetworkDaemonTest, RadioChangesAreReadFromTheKernelsEventStream)
{
    Wifi("wlan1", 5, {{3, 1, 0}, {4, 0, 1}});
    MakeDirs(root.Resolve("/dev"));
    const std::string device = root.Resolve("/dev/rfkill");
    {
        // Before the FIFO exists, Start fails and sets LastProblem; the failed watch is destroyed
        // at the end of the block.
        RfKillWatch missing;
        EXPECT_NE(missing.Start([](const RfKill::Radio&, bool) {}), SystemError::kSuccess);
        EXPECT_FALSE(RfKill::LastProblem().empty());
    }
    // The FIFO takes /dev/rfkill's place, so every event written below reaches the watch in order.
    ASSERT_EQ(mkfifo(device.c_str(), 0600), 0);
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> heard;
    RfKillWatch watch;
    // The callback runs on the watch's own thread, hence the mutex around heard and the notify
    // that wakes the waiting test thread.
    ASSERT_EQ(watch.Start([&](const RfKill::Radio& r, bool removed) {
        std::lock_guard<std::mutex> guard(lock);
        heard.push_back(std::to_string(r.index) + (removed ? " gone" : "") + (r.softBlocked ? " soft" : "") +
                        (r.hardBlocked ? " hard" : ""));
        changed.notify_all();
    }), SystemError::kSuccess) << RfKill::LastProblem();
    // A watch that is already running refuses a second Start with kBusy.
    EXPECT_EQ(watch.Start([](const RfKill::Radio&, bool) {}), SystemError::kBusy);

    // Opening a FIFO for writing blocks until a reader has it open, so this returns only once the
    // watch is reading the stream.
    const int writer = open(device.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // Writes one V1-sized event; a short write fails the test.
    const auto send = [&](uint32_t idx, uint8_t type, uint8_t op, uint8_t soft, uint8_t hard) {
        rfkill_event event {};
        event.idx = idx;
        event.type = type;
        event.op = op;
        event.soft = soft;
        event.hard = hard;
        ASSERT_EQ(write(writer, &event, RFKILL_EVENT_SIZE_V1), static_cast<ssize_t>(RFKILL_EVENT_SIZE_V1));
    };
    send(3, RFKILL_TYPE_WLAN, RFKILL_OP_ADD, 1, 0);   // the replay: as read at start
    send(4, RFKILL_TYPE_WLAN, RFKILL_OP_ADD, 0, 1);
    // Radio 7 is Bluetooth and not linked from phy0, so its add and change produce nothing.
    send(7, RFKILL_TYPE_BLUETOOTH, RFKILL_OP_ADD, 0, 0);
    send(7, RFKILL_TYPE_BLUETOOTH, RFKILL_OP_CHANGE, 1, 0);  // not the Wi-Fi's
    // Radio 3 losing its soft block is heard as "3", and radio 4 gaining one while staying
    // hard-blocked as "4 soft hard". Its removal is "4 gone", with both flags 0 as in the DEL
    // event.
    send(3, RFKILL_TYPE_WLAN, RFKILL_OP_CHANGE, 0, 0);
    send(4, RFKILL_TYPE_WLAN, RFKILL_OP_CHANGE, 1, 1);
    send(4, RFKILL_TYPE_WLAN, RFKILL_OP_DEL, 0, 0);
    const std::vector<std::string> expected = {"3", "4 soft hard", "4 gone"};
    {
        std::unique_lock<std::mutex> guard(lock);
        // Waits up to 10 s for three reports. The equality check then also catches any extra
        // report already delivered, such as one for a replayed add.
        changed.wait_for(guard, std::chrono::seconds(10), [&] { return heard.size() >= 3; });
        EXPECT_EQ(heard, expected);
    }
    // Stop ends the thread while the stream stays open (the watch has let go of it then).
    const auto before = std::chrono::steady_clock::now();
    // The writer is still open, so the reader sees no end of stream; Stop must end the thread on
    // its own within a second.
    watch.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    EXPECT_FALSE(watch.Running());
    // Closed only after Stop, so the stream stayed open while the watch stopped.
    close(writer);
}
