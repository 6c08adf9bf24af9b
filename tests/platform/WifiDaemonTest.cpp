// The Wi-Fi facility of an installed machine: NetworkManager (its
// python3-dbusmock template, with methods added where it lacks a behaviour)
// and wpa_supplicant's BSS objects (a plain mock) on a private system bus.
#include "modules/network/ModuleBestAP.h"
#include "platform/SystemError.h"
#include "platform/WifiDevice.h"
#include "tests/framework/SimMachine.h"
#include "tests/platform/MockScript.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

using platform::SystemError;
using platform::WifiDevice;
using platformtest::RunMockScript;
using testsupport::PrivateSystemBus;
using testsupport::SimMachine;
using testsupport::TestMachineRoot;

namespace {

// Service name of the NetworkManager template.
constexpr const char* kNm = "org.freedesktop.NetworkManager";
// wpa_supplicant's bus name, used as its object name and interface alike when the plain mock is
// started.
constexpr const char* kSupplicant = "fi.w1.wpa_supplicant1";
// The interface name the scripts give the Wi-Fi device. Every WifiDevice call here passes it.
constexpr const char* kIf = "wlp0s20f3";

// Python: the default machine's access points as NetworkManager and wpa_supplicant show them.
const char* const kAddDefaultNetworks = R"PY(
import json
NM = 'org.freedesktop.NetworkManager'
nm = dbus.Interface(bus.get_object(NM, '/org/freedesktop/NetworkManager'), 'org.freedesktop.DBus.Mock')
dev = nm.AddWiFiDevice('wifi0', 'wlp0s20f3', 30)
sup = dbus.Interface(bus.get_object('fi.w1.wpa_supplicant1', '/fi/w1/wpa_supplicant1'), 'org.freedesktop.DBus.Mock')
aps = json.load(open(PROFILE))['network']['wifi']['accessPoints']
bss_paths = []
for i, ap in enumerate(aps):
    ch = ap['channel']
    freq = 2407 + 5 * ch if ch <= 13 else 5000 + 5 * ch
    auth, cipher = ap['auth'], ap['cipher']
    pair = 0x8 if cipher == 4 else 0x4 if cipher == 2 else 0
    rsn = (0x100 | pair) if auth == 7 else 0
    wpa = (0x100 | pair) if auth == 4 else 0
    path = nm.AddAccessPoint(dev, 'ap%d' % i, ap['ssid'], ap['bssid'].upper(), 2, freq, 0, ap['quality'], rsn or wpa)
    m = dbus.Interface(bus.get_object(NM, path), 'org.freedesktop.DBus.Mock')
    m.UpdateProperties('org.freedesktop.NetworkManager.AccessPoint', {
        'RsnFlags': dbus.UInt32(rsn), 'WpaFlags': dbus.UInt32(wpa), 'Flags': dbus.UInt32(1 if rsn or wpa else 0)})
    bss = '/fi/w1/wpa_supplicant1/Interfaces/1/BSSs/%d' % i
    sup.AddObject(bss, 'fi.w1.wpa_supplicant1.BSS', {
        'BSSID': dbus.ByteArray(bytes.fromhex(ap['bssid'].replace(':', ''))),
        'Signal': dbus.Int16(ap['rssi']),
        'IEs': dbus.ByteArray(bytes.fromhex(ap['ies']))}, [])
    bss_paths.append(dbus.ObjectPath(bss))
sup.AddObject('/fi/w1/wpa_supplicant1/Interfaces/1', 'fi.w1.wpa_supplicant1.Interface',
              {'Ifname': 'wlp0s20f3', 'BSSs': dbus.Array(bss_paths, signature='o')}, [])
sup.AddProperty('fi.w1.wpa_supplicant1', 'Interfaces',
                dbus.Array([dbus.ObjectPath('/fi/w1/wpa_supplicant1/Interfaces/1')], signature='o'))
print(dev)
)PY";

// Each test gets a private bus with the NetworkManager template and an empty wpa_supplicant mock.
// Access points are added per test by scripts, and the backend is chosen through an environment
// variable.
class WifiDaemonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // MockMissing fills python and returns why the mocks cannot run. A non-empty reason skips
        // the test.
        if (const std::string missing = platformtest::MockMissing(python); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        bus = std::make_unique<PrivateSystemBus>(root.Resolve("/bus"));
        ASSERT_TRUE(bus->Ready());
        // The template provides AddWiFiDevice and AddAccessPoint. The supplicant mock has no
        // objects until a script adds BSSs and an interface.
        ASSERT_TRUE(bus->StartMock(python, {"--template", "networkmanager"}, kNm)) << bus->MockErrors();
        ASSERT_TRUE(bus->StartMock(python, {kSupplicant, "/fi/w1/wpa_supplicant1", kSupplicant}, kSupplicant))
            << bus->MockErrors();
    }

    // Sets NORVANE_NETWORK_BACKEND to "system" so WifiDevice uses the bus. Tests that do not call
    // this get the simulated machine, which the first test compares against.
    void UseSystem() { setenv("NORVANE_NETWORK_BACKEND", "system", 1); }
    // The variable is unset after each test, so the choice does not leak into other tests in the
    // process.
    void TearDown() override { unsetenv("NORVANE_NETWORK_BACKEND"); }

    std::string AddDefaultNetworks()
    {
        // Prepends PROFILE, the default machine's JSON, so the bus gets the same access points the
        // simulator serves. The script prints the device's object path.
        std::string out = RunMockScript(python, "PROFILE = '" + TestMachineRoot::BinDir() + "/machines/default.json'\n" +
                                                    kAddDefaultNetworks);
        // Strips the trailing newlines of print, leaving a path that can be spliced into later
        // scripts.
        while (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        return out;
    }

    // Prefixes the definition of NM that the scripts use.
    std::string Py(const std::string& code) { return RunMockScript(python, "NM = 'org.freedesktop.NetworkManager'\n" + code); }

    TestMachineRoot root;
    std::string python;
    std::unique_ptr<PrivateSystemBus> bus;
};

// Collects the Watch's events. Find blocks until an event of a given kind has been logged.
struct EventLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<WifiDevice::Event> events;

    // The listener captures this. The log is declared before the watch in the test, so it outlives
    // the watch.
    WifiDevice::Watch::Listener Listener()
    {
        return [this](const WifiDevice::Event& e) {
            // The lock guards events against a concurrent Find. notify_all wakes a waiter so it
            // can search again.
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(e);
            changed.notify_all();
        };
    }
    // The first event of kind, waited for.
    bool Find(WifiDevice::Event::Kind kind, WifiDevice::Event& out)
    {
        // Searches the whole log from the start after each wake, so it returns the oldest event of
        // that kind. It gives false after 10 seconds without one.
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const auto& e : events) {
                if (e.kind == kind) {
                    out = e;
                    return true;
                }
            }
            return false;
        });
    }
};

}  // namespace

TEST_F(WifiDaemonTest, TheSameNetworksThroughBothBackEndsGiveTheSameListText)
{
    SimMachine sim;
    // Before UseSystem, WifiDevice answers from the simulated machine started here.
    ASSERT_TRUE(sim.Start());
    ModuleBestAP module;
    std::wstring simulated;
    // The best-AP list as text, from the simulated backend.
    ASSERT_TRUE(module.CustomData(L"GetBestAPList", simulated));
    ASSERT_FALSE(simulated.empty());

    // Puts the same default-profile networks on the bus and switches to it. The list text must
    // come out byte for byte the same.
    AddDefaultNetworks();
    UseSystem();
    std::wstring system;
    ASSERT_TRUE(module.CustomData(L"GetBestAPList", system));
    EXPECT_EQ(system, simulated);

    // RSSI and elements come from wpa_supplicant by BSSID; the rest from NetworkManager.
    std::vector<WifiDevice::Bss> list;
    ASSERT_EQ(WifiDevice::BssList(kIf, list), SystemError::kSuccess);
    // The default profile's seven access points, in its order.
    ASSERT_EQ(list.size(), 7u);
    // In lower case, although NetworkManager was given the BSSID in upper case.
    EXPECT_EQ(list[0].bssid, "02:4e:56:00:00:01");
    // rssi is the supplicant's Signal, found by matching the BSSID.
    EXPECT_EQ(list[0].rssi, -45);
    // Frequency in kHz, i.e. NetworkManager's MHz × 1000.
    EXPECT_EQ(list[0].frequencyKhz, 5180000u);
    EXPECT_EQ(list[0].linkQuality, 90u);
    EXPECT_FALSE(list[0].ies.empty());
    // The hidden network's entry has an empty SSID.
    EXPECT_TRUE(list[4].ssid.empty());  // the hidden one
}

TEST_F(WifiDaemonTest, WithoutWpaSupplicantsBssTheRssiFollowsTheStrengthAndThereAreNoElements)
{
    UseSystem();
    // NetworkManager only: one open access point with strength 70 and no wpa_supplicant BSS.
    Py("nm = dbus.Interface(bus.get_object(NM, '/org/freedesktop/NetworkManager'), 'org.freedesktop.DBus.Mock')\n"
       "dev = nm.AddWiFiDevice('wifi0', 'wlp0s20f3', 30)\n"
       "nm.AddAccessPoint(dev, 'a', 'Lone', '02:00:00:00:00:0A', 2, 2437, 0, 70, 0)\n");
    std::vector<WifiDevice::Bss> list;
    ASSERT_EQ(WifiDevice::BssList(kIf, list), SystemError::kSuccess);
    ASSERT_EQ(list.size(), 1u);
    // With no BSS to give a signal, rssi is derived from the strength of 70 and reads -65.
    EXPECT_EQ(list[0].rssi, -65);
    // The information elements come only from a BSS, so there are none here.
    EXPECT_TRUE(list[0].ies.empty());
    std::vector<WifiDevice::Network> networks;
    ASSERT_EQ(WifiDevice::Networks(kIf, networks), SystemError::kSuccess);
    ASSERT_EQ(networks.size(), 1u);
    // No flags give auth 1 and cipher 0, the same as the open row in SecurityOf's cases.
    EXPECT_EQ(networks[0].auth, 1u);
    EXPECT_EQ(networks[0].cipher, 0u);
    std::vector<WifiDevice::Bss> none;
    // An interface not on the bus gives kNotFound.
    EXPECT_EQ(WifiDevice::BssList("wlan9", none), SystemError::kNotFound);
}

TEST_F(WifiDaemonTest, AccessPointFlagsGiveTheDot11Numbers)
{
    struct Case {
        uint32_t flags;
        uint32_t wpa;
        uint32_t rsn;
        uint32_t auth;
        uint32_t cipher;
    };
    // Each row holds the access point's Flags, WpaFlags and RsnFlags and the auth and cipher
    // SecurityOf must give. Where both WPA and RSN flags are set, RSN decides.
    const Case cases[] = {
        {1, 0, 0x408, 9, 4},     // SAE
        {1, 0, 0x108, 7, 4},     // RSN PSK with CCMP
        {1, 0x104, 0x104, 7, 2}, // RSN wins over WPA; TKIP
        {1, 0, 0x208, 6, 4},     // RSN 802.1X
        {1, 0x104, 0, 4, 2},     // WPA PSK with TKIP
        {1, 0x208, 0, 3, 4},     // WPA 802.1X with CCMP
        {1, 0, 0, 1, 257},       // privacy only: WEP
        {0, 0, 0, 1, 0},         // open
    };
    for (const Case& c : cases) {
        uint32_t auth = 0;
        uint32_t cipher = 0;
        // SecurityOf only maps numbers and needs none of the fixture's bus.
        WifiDevice::SecurityOf(c.flags, c.wpa, c.rsn, auth, cipher);
        EXPECT_EQ(auth, c.auth) << c.flags << " " << c.wpa << " " << c.rsn;
        EXPECT_EQ(cipher, c.cipher) << c.flags << " " << c.wpa << " " << c.rsn;
    }
}

TEST_F(WifiDaemonTest, ProfilesAreUserOwnedWirelessConnectionsAndConnectingActivatesOne)
{
    UseSystem();
    // Keeps the device's object path so later scripts can emit signals from it.
    const std::string device = AddDefaultNetworks();
    EventLog log;
    WifiDevice::Watch watch;
    // The watch is started before any change, so every event below reaches the log.
    ASSERT_TRUE(watch.Start(log.Listener()));

    WifiDevice::Profile home;
    home.name = "Home";
    home.ssid = {'H', 'o', 'm', 'e'};
    home.authentication = "WPA2PSK";
    home.encryption = "AES";
    home.keyType = "passPhrase";
    home.key = "correct-horse";
    // Saving the same name again without overwrite gives kAlreadyExists.
    ASSERT_EQ(WifiDevice::SetProfile(kIf, home, false), SystemError::kSuccess);
    EXPECT_EQ(WifiDevice::SetProfile(kIf, home, false), SystemError::kAlreadyExists);
    // The current user's name, which the stored connection's permissions must name.
    const passwd* pw = getpwuid(getuid());
    const std::string printed =
        Py("s = bus.get_object(NM, '/org/freedesktop/NetworkManager/Settings/0').GetSettings("
           "dbus_interface='org.freedesktop.NetworkManager.Settings.Connection')\n"
           "print(s['connection']['id'], s['connection']['type'], [str(p) for p in s['connection']['permissions']])\n"
           "print(bytes(s['802-11-wireless']['ssid']).decode(), s['802-11-wireless']['mode'])\n"
           "print(s['802-11-wireless-security']['key-mgmt'], s['802-11-wireless-security']['psk'])\n");
    // The connection is restricted to the current user ('user:<name>:') and saved as an
    // infrastructure connection with wpa-psk and the given key.
    EXPECT_EQ(printed, "Home 802-11-wireless ['user:" + std::string(pw->pw_name) + ":']\nHome infrastructure\n"
                       "wpa-psk correct-horse\n");

    std::vector<std::string> names;
    ASSERT_EQ(WifiDevice::ProfileNames(kIf, names), SystemError::kSuccess);
    EXPECT_EQ(names, std::vector<std::string> {"Home"});
    WifiDevice::Profile stored;
    ASSERT_EQ(WifiDevice::GetProfile(kIf, "Home", stored), SystemError::kSuccess);
    EXPECT_EQ(stored.authentication, "WPA2PSK");
    EXPECT_EQ(stored.encryption, "AES");
    EXPECT_EQ(stored.ssid, home.ssid);
    // GetProfile gives back the settings but not the key.
    EXPECT_TRUE(stored.key.empty());
    std::vector<WifiDevice::Network> networks;
    ASSERT_EQ(WifiDevice::Networks(kIf, networks), SystemError::kSuccess);
    ASSERT_FALSE(networks.empty());
    // The first network is tagged with the Home profile and reports auth 7.
    EXPECT_EQ(networks[0].profileName, "Home");
    EXPECT_EQ(networks[0].auth, 7u);

    // Activation on the device with Home's strongest access point; the link reads back.
    ASSERT_EQ(WifiDevice::Connect(kIf, "Home"), SystemError::kSuccess);
    WifiDevice::Event event;
    // The completion arrives as an event from the watch, carrying the interface and profile.
    ASSERT_TRUE(log.Find(WifiDevice::Event::Kind::ConnectionComplete, event));
    EXPECT_EQ(event.interface, kIf);
    EXPECT_EQ(event.profileName, "Home");
    WifiDevice::Connection link;
    ASSERT_EQ(WifiDevice::Current(kIf, link), SystemError::kSuccess);
    EXPECT_EQ(link.profileName, "Home");
    EXPECT_EQ(link.bssid, "02:4e:56:00:00:01");
    EXPECT_EQ(link.auth, 7u);
    // A profile name not saved gives kNotFound.
    EXPECT_EQ(WifiDevice::Connect(kIf, "Nobody"), SystemError::kNotFound);

    // A failing activation (the template always succeeds): the error comes back.
    Py("nm = dbus.Interface(bus.get_object(NM, '/org/freedesktop/NetworkManager'), 'org.freedesktop.DBus.Mock')\n"
       "nm.AddMethod('org.freedesktop.NetworkManager', 'ActivateConnection', 'ooo', 'o',\n"
       "  'raise dbus.exceptions.DBusException(\"no secrets\", name=\"org.freedesktop.NetworkManager.AgentManager.NoSecrets\")')\n");
    EXPECT_EQ(WifiDevice::Connect(kIf, "Home"), SystemError::kGenFailure);
    EXPECT_NE(WifiDevice::LastProblem().find(L"NoSecrets"), std::wstring::npos);

    // The device's state changes come as events: a failure with its reason, a drop.
    Py("d = dbus.Interface(bus.get_object(NM, '" + device + "'), 'org.freedesktop.DBus.Mock')\n"
       "d.EmitSignal('org.freedesktop.NetworkManager.Device', 'StateChanged', 'uuu', [40, 30, 0])\n"
       "d.EmitSignal('org.freedesktop.NetworkManager.Device', 'StateChanged', 'uuu', [120, 50, 7])\n"
       "d.EmitSignal('org.freedesktop.DBus.Properties', 'PropertiesChanged', 'sa{sv}as',\n"
       "  ['org.freedesktop.NetworkManager.Device.Wireless', dbus.Dictionary({'LastScan': dbus.Int64(5)}, signature='sv'),\n"
       "   dbus.Array([], signature='s')])\n");
    // The emitted device states are expected to give ConnectionStart and then ConnectionFailed.
    // The failure carries the signal's reason, 7, and the profile that was being used.
    ASSERT_TRUE(log.Find(WifiDevice::Event::Kind::ConnectionStart, event));
    ASSERT_TRUE(log.Find(WifiDevice::Event::Kind::ConnectionFailed, event));
    EXPECT_EQ(event.reason, 7u);
    EXPECT_EQ(event.profileName, "Home");
    // A change of the device's LastScan is reported as ScanComplete.
    ASSERT_TRUE(log.Find(WifiDevice::Event::Kind::ScanComplete, event));
    // Disconnects the device, adds a second Wi-Fi device wlan1, and turns wireless off, all in one
    // script.
    Py("nm = dbus.Interface(bus.get_object(NM, '/org/freedesktop/NetworkManager'), 'org.freedesktop.DBus.Mock')\n"
       "nm.SetDeviceDisconnected('" + device + "')\n"
       "nm.AddWiFiDevice('wifi1', 'wlan1', 30)\n"
       "nm.SetProperty('/org/freedesktop/NetworkManager', 'org.freedesktop.NetworkManager', 'WirelessEnabled', False)\n");
    ASSERT_TRUE(log.Find(WifiDevice::Event::Kind::Disconnected, event));
    ASSERT_TRUE(log.Find(WifiDevice::Event::Kind::InterfaceArrival, event));
    EXPECT_EQ(event.interface, "wlan1");
    // Turning wireless off is reported as a Radio event with mode 0.
    ASSERT_TRUE(log.Find(WifiDevice::Event::Kind::Radio, event));
    EXPECT_EQ(event.mode, 0u);
    watch.Stop();
    // Counted after Stop, so no listener call can still be adding events.
    const size_t seen = log.events.size();
    Py("d = dbus.Interface(bus.get_object(NM, '" + device + "'), 'org.freedesktop.DBus.Mock')\n"
       "d.EmitSignal('org.freedesktop.NetworkManager.Device', 'StateChanged', 'uuu', [120, 50, 7])\n");
    // Nothing is logged for the signal sent after Stop.
    EXPECT_EQ(log.events.size(), seen);  // nothing after Stop

    // Adds a Disconnect that does nothing, so the call below finds the method on the device.
    Py("d = dbus.Interface(bus.get_object(NM, '" + device + "'), 'org.freedesktop.DBus.Mock')\n"
       "d.AddMethod('org.freedesktop.NetworkManager.Device', 'Disconnect', '', '', '')\n");
    ASSERT_EQ(WifiDevice::Disconnect(kIf), SystemError::kSuccess);
    ASSERT_EQ(WifiDevice::DeleteProfile(kIf, "Home"), SystemError::kSuccess);
    // Deleting again gives kNotFound.
    EXPECT_EQ(WifiDevice::DeleteProfile(kIf, "Home"), SystemError::kNotFound);
    std::vector<WifiDevice::Interface> interfaces;
    ASSERT_EQ(WifiDevice::Interfaces(interfaces), SystemError::kSuccess);
    // Two interfaces: wlp0s20f3 and the wlan1 added above, with kIf listed first.
    ASSERT_EQ(interfaces.size(), 2u);
    EXPECT_EQ(interfaces[0].name, kIf);
}
