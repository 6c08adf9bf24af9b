// The BlueZ client and the service's Bluetooth mirror against python3-dbusmock's
// bluez5 template on the test's own system bus (GATT objects added with
// AddObject, their notifications sent with EmitSignal).
#include "foundation/RegistryKey.h"
#include "platform/BluezClient.h"
#include "platform/PenService.h"
#include "platform/SystemError.h"
#include "service/BluetoothPanelMirror.h"
#include "tests/devices/BluezMockTest.h"
#include "tests/platform/MockScript.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

using platform::BluezClient;
using platform::SystemError;

namespace {

// The device path follows the address given to AddDevice below, with colons as underscores, under
// adapter hci0.
constexpr const char* kDevice = "/org/bluez/hci0/dev_E4_5F_01_0A_0B_0C";
// The gesture characteristic, placed under the GATT service object that SetUp adds.
constexpr const char* kChar = "/org/bluez/hci0/dev_E4_5F_01_0A_0B_0C/service0010/char0011";

// Sets up one adapter and one device advertising the pen service UUID. The device has a primary
// GATT service and a gesture characteristic that is not notifying and answers StartNotify with no
// arguments and no body.
class BluezMockFixture : public BluezMockTest {
protected:
    void SetUp() override
    {
        BluezMockTest::SetUp();
        // The base skips without python3-dbusmock or fails on a bus that did not start; the script
        // must not run then.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        Mock("mock.AddAdapter('hci0', 'notebook')\n"
             "mock.AddDevice('hci0', 'E4:5F:01:0A:0B:0C', 'Stylo')\n"
             "dev = dbus.Interface(bus.get_object('org.bluez', '" + std::string(kDevice) + "'), 'org.freedesktop.DBus.Mock')\n"
             "dev.UpdateProperties('org.bluez.Device1', {'UUIDs': dbus.Array(['" + platform::PenService::kServiceUuid + "'], signature='s')})\n"
             "mock.AddObject('" + std::string(kDevice) + "/service0010', 'org.bluez.GattService1', {'UUID': '" +
             platform::PenService::kServiceUuid + "', 'Device': dbus.ObjectPath('" + kDevice + "'), 'Primary': True}, [])\n"
             "mock.AddObject('" + kChar + "', 'org.bluez.GattCharacteristic1', {'UUID': '" +
             platform::PenService::kGestureUuid + "', 'Service': dbus.ObjectPath('" + kDevice + "/service0010'), "
             "'Value': dbus.Array([], signature='y'), 'Notifying': False}, "
             "[('StartNotify', '', '', '')])\n");
    }

    // Every script gets mock bound to the template's interface, with AddObject taken from the
    // generic DBus.Mock interface on / so scripts call it through mock. The output of
    // RunMockScript is returned.
    std::string Mock(const std::string& code)
    {
        return platformtest::RunMockScript(
            python_, "mock = dbus.Interface(bus.get_object('org.bluez', '/org/bluez'), 'org.bluez.Mock')\n"
                     "dbusmock = dbus.Interface(bus.get_object('org.bluez', '/'), 'org.freedesktop.DBus.Mock')\n"
                     "mock.AddObject = dbusmock.AddObject\n" + code);
    }
};

// Linear search of the read devices by object path; nullptr when none matches.
const BluezClient::Device* FindDevice(const BluezClient::Objects& objects, const std::string& path)
{
    for (const auto& d : objects.devices) {
        if (d.path == path) {
            return &d;
        }
    }
    return nullptr;
}

}  // namespace

TEST_F(BluezMockFixture, ListsAdapterDeviceAndCharacteristicAndPairsConnectsAndSwitches)
{
    BluezClient client;
    BluezClient::Objects objects;
    // Read fills adapters, devices and characteristics from the bus. The template's adapter starts
    // powered.
    ASSERT_EQ(client.Read(objects), SystemError::kSuccess);
    ASSERT_EQ(objects.adapters.size(), 1u);
    EXPECT_EQ(objects.adapters[0].path, "/org/bluez/hci0");
    EXPECT_TRUE(objects.adapters[0].powered);
    const BluezClient::Device* pen = FindDevice(objects, kDevice);
    ASSERT_NE(pen, nullptr);
    EXPECT_EQ(pen->address, "E4:5F:01:0A:0B:0C");
    EXPECT_EQ(pen->adapter, "/org/bluez/hci0");
    EXPECT_EQ(pen->uuids, std::vector<std::string>{platform::PenService::kServiceUuid});
    EXPECT_FALSE(pen->paired);
    ASSERT_EQ(objects.characteristics.size(), 1u);
    EXPECT_EQ(objects.characteristics[0].device, kDevice);
    EXPECT_EQ(objects.characteristics[0].uuid, platform::PenService::kGestureUuid);

    EXPECT_EQ(client.Pair(kDevice), SystemError::kSuccess);
    // Pairing is refused once the device is paired.
    EXPECT_EQ(client.Pair(kDevice), SystemError::kAlreadyExists);
    EXPECT_EQ(client.Connect(kDevice), SystemError::kSuccess);
    EXPECT_EQ(client.StartNotify(kChar), SystemError::kSuccess);
    // The same Objects is read into again and must show the device paired.
    ASSERT_EQ(client.Read(objects), SystemError::kSuccess);
    ASSERT_NE(FindDevice(objects, kDevice), nullptr);
    EXPECT_TRUE(FindDevice(objects, kDevice)->paired);
    // The template tells of the connection by signal only; a second disconnect is refused as BlueZ does.
    EXPECT_EQ(client.Disconnect(kDevice), SystemError::kSuccess);
    EXPECT_EQ(client.Disconnect(kDevice), SystemError::kDeviceNotConnected);

    EXPECT_TRUE(client.AnyAdapterPowered());
    // Powering off the only adapter leaves AnyAdapterPowered false. A path of no device gives
    // kNotFound.
    EXPECT_EQ(client.SetPowered("/org/bluez/hci0", false), SystemError::kSuccess);
    EXPECT_FALSE(client.AnyAdapterPowered());
    EXPECT_EQ(client.Pair("/org/bluez/hci0/dev_00_00_00_00_00_00"), SystemError::kNotFound);
}

TEST_F(BluezMockFixture, WatchHearsAGattNotificationAndTheMirrorFollowsTheAdaptersPower)
{
    BluezClient client;
    std::mutex mutex;
    std::condition_variable cv;
    bool notified = false;
    // The flag is set under the mutex that the wait below holds, and waiters are then woken.
    ASSERT_TRUE(client.Watch([&](const BluezClient::Change& change) {
        if (change.path == kChar && change.interface == BluezClient::kCharacteristicInterface) {
            std::lock_guard<std::mutex> lock(mutex);
            notified = true;
            cv.notify_all();
        }
    }));
    // Sends PropertiesChanged for the characteristic's Value with one byte, as BlueZ reports a
    // GATT notification.
    Mock("ch = dbus.Interface(bus.get_object('org.bluez', '" + std::string(kChar) + "'), 'org.freedesktop.DBus.Mock')\n"
         "ch.EmitSignal('org.freedesktop.DBus.Properties', 'PropertiesChanged', 'sa{sv}as', "
         "['org.bluez.GattCharacteristic1', {'Value': dbus.Array([dbus.Byte(3)], signature='y')}, dbus.Array([], signature='s')])\n");
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return notified; }));
    }
    // Watching ends before the mirror part begins.
    client.StopWatch();

    // The mirror: 1 while the adapter is powered, 0 once it is not.
    BluetoothPanelMirror mirror;
    mirror.Start();
    // State is read only after WaitStarted returns, and must then already be 1 for the powered
    // adapter.
    mirror.WaitStarted();
    RegistryKey key;
    key.SetRoot(RegistryKey::Root::LocalMachine, BluetoothPanelMirror::kKey);
    // 9 is neither expected answer, so a read that leaves it untouched cannot pass.
    uint32_t state = 9;
    ASSERT_TRUE(key.ReadDword(L"State", state));
    EXPECT_EQ(state, 1u);
    Mock("a = dbus.Interface(bus.get_object('org.bluez', '/org/bluez/hci0'), 'org.freedesktop.DBus.Properties')\n"
         "a.Set('org.bluez.Adapter1', 'Powered', False)\n");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls, yielding, until State reads 0 or ten seconds pass. The EXPECT below reports a
    // timeout.
    while (!(key.ReadDword(L"State", state) && state == 0) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(state, 0u);
    mirror.Stop();
}
