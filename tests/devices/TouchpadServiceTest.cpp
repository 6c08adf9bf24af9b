// The touchpad switch end to end: the simulated machine's touchpad, the real
// system-support service watching the console user's switch, the recorded
// on-screen displays and a quick menu that is told to close.
#include "messaging/EventHelper.h"
#include "messaging/MsgApp.h"
#include "messaging/MsgReceiver.h"
#include "messaging/SerializeUtil.h"
#include "platform/RegistryStore.h"
#include "platform/SystemError.h"
#include "tests/devices/ServiceAsk.h"
#include "tests/modules/PowerTestRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unistd.h>

using platform::RegistryStore;
using testsupport::PowerTestRig;
using testsupport::SimMachine;

namespace {

constexpr const wchar_t* kStatusKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PrecisionTouchPad\\Status";

void WriteEnabled(uint32_t number)
{
    std::string keyDir;
    ASSERT_EQ(RegistryStore::CreateKey(platform::RegistryHive::CurrentUser, getuid(), kStatusKey, keyDir), 0u);
    RegistryStore::Value value;
    value.type = RegistryStore::ValueType::Dword;
    value.number = number;
    ASSERT_EQ(RegistryStore::SetValue(keyDir, L"Enabled", value), 0u);
}

// A quick menu that only counts the "Close" messages it gets.
class QuickMenuStandIn {
public:
    QuickMenuStandIn()
        : receiver_(EventHelper::kQuickMenuReceiver, [this](std::wstring& text) {
              if (SerializeUtil::Json2Map(text)[L"Action"] == L"Close") {
                  ++closes_;
              }
              text.clear();
          })
    {
        thread_ = std::thread([this] { receiver_.Run(); });
        receiver_.WaitListening(std::chrono::seconds(10));
    }
    ~QuickMenuStandIn()
    {
        receiver_.Stop();
        thread_.join();
    }
    int Closes() const { return closes_.load(); }

private:
    MsgReceiver receiver_;
    std::atomic<int> closes_ {0};
    std::thread thread_;
};

}  // namespace

TEST(TouchpadServiceTest, SwitchingTheTouchpadShowsItsDisplayOnceAndClosesTheQuickMenu)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());
    ASSERT_EQ(SimMachine::Cli({"set", "touchpad", "on"}), 0);
    QuickMenuStandIn quickMenu;
    ASSERT_TRUE(rig.StartService());

    ASSERT_EQ(SimMachine::Cli({"set", "touchpad", "off"}), 0);
    ASSERT_TRUE(rig.WaitForLaunch("OSD_TOUCHPAD_OFF"));
    ASSERT_TRUE(PowerTestRig::WaitUntil([&] { return quickMenu.Closes() == 1; }));

    // The same value again shows nothing; 2 after 0 counts as on. The watcher takes
    // the changes in order, so once "on" shows, the repeated "off" has been seen.
    ASSERT_EQ(SimMachine::Cli({"set", "touchpad", "off"}), 0);
    WriteEnabled(2);
    ASSERT_TRUE(rig.WaitForLaunch("OSD_TOUCHPAD_ON"));
    EXPECT_EQ(rig.CountLaunches("OSD_TOUCHPAD_OFF"), 1);
    ASSERT_TRUE(PowerTestRig::WaitUntil([&] { return quickMenu.Closes() == 2; }));

    // The stored value is compared as it is: 2 to 1 shows "on" again, then 0 "off".
    WriteEnabled(1);
    ASSERT_TRUE(rig.WaitForLaunch("OSD_TOUCHPAD_ON", 2));
    WriteEnabled(0);
    ASSERT_TRUE(rig.WaitForLaunch("OSD_TOUCHPAD_OFF", 2));
    EXPECT_EQ(rig.StopService(), 0);
}

TEST(TouchpadServiceTest, AMachineWithoutATouchpadOrWithoutTheSwitchWatchesNothing)
{
    {
        PowerTestRig rig;
        ASSERT_TRUE(rig.sim.Start("bare"));
        ASSERT_EQ(SimMachine::Cli({"set", "touchpad", "on"}), 0);
        ASSERT_TRUE(rig.StartService());
        EXPECT_TRUE(rig.WaitForServiceLog("ModuleTouchpad::OnServiceStart - SupportTouchpad Fail"));
        // The settings window still hears that the feature is there.
        EXPECT_EQ(devicestest::Ask(L"Touchpad", L"Support").value, L"1");
    }
    {
        PowerTestRig rig;
        ASSERT_TRUE(rig.sim.Start());
        ASSERT_TRUE(rig.StartService());
        EXPECT_TRUE(rig.WaitForServiceLog("ModuleTouchpad::StartRegistryMonitor - bHkeyFind = false"));
    }
}
