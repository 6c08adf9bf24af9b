// The earphones end to end: the simulated BlueZ on the test's own system bus
// (earphones come near with "NorvaneFirmwareSim bt add"), the real
// system-support service with the earphones module, the companion
// (PairLinkManager) it starts, its list file, norvanectl, and the recorded
// toast launches.
#include "foundation/SettingsDataBase.h"
#include "messaging/SerializeUtil.h"
#include "modules/network/ModuleEasyConnect.h"
#include "platform/BluezClient.h"
#include "platform/MachinePaths.h"
#include "platform/RemoteWindow.h"
#include "platform/WindowMailbox.h"
#include "platform/SystemError.h"
#include "tests/devices/ServiceAsk.h"
#include "tests/modules/PowerTestRig.h"
#include "tests/notify/PrivateSessionBus.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateSystemBus.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <csignal>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <sys/stat.h>

using devicestest::Ask;
using devicestest::Custom;
using testsupport::ChildProcess;
using testsupport::PowerTestRig;
using testsupport::SimMachine;

namespace {

constexpr const wchar_t* kSection = ModuleEasyConnect::kSection;

// The rig with the earphones' parts: a system bus of its own, the simulated
// BlueZ on it (no pen), and the companion beside the service.
class EarphonesRig {
public:
    EarphonesRig() : bus((std::filesystem::create_directories(rig.root.Resolve("/run")), rig.root.Resolve("/run/dbus")))
    {
        std::filesystem::copy_file(testsupport::TestMachineRoot::BinDir() + "/PairLinkManager",
                                   rig.root.Resolve("/opt/norvane/PairLinkManager"));
    }
    ~EarphonesRig()
    {
        CloseCompanion();
        rig.StopService();
        bluez.Kill(SIGTERM);
        int code = 0;
        bluez.WaitFor(10000, code);
    }

    bool Start(const std::string& profile = "")
    {
        if (!bus.Ready() || !rig.sim.Start(profile)) {
            return false;
        }
        if (!bluez.Start(testsupport::TestMachineRoot::BinDir() + "/NorvaneBluezSim", {"--no-pen"}, {},
                         rig.root.Path())) {
            return false;
        }
        // The stack answers (with its adapter, when the machine has one).
        if (!PowerTestRig::WaitUntil([] { return SimMachine::Cli({"bt", "show"}) == 0; })) {
            return false;
        }
        return rig.StartService();
    }

    // The companion ends when asked (as the module closes it); the test ends every process it made.
    void CloseCompanion()
    {
        if (auto window = platform::RemoteWindow::Find(L"PairLinkManager", L"PairLinkManager")) {
            int32_t result = 0;
            window->SendMessage(0x0010, 0, 0, result);
        }
        PowerTestRig::WaitUntil([] { return !platform::RemoteWindow::Find(L"PairLinkManager", L"PairLinkManager"); });
    }

    static std::string Add(const std::string& name, const std::string& modalias = "")
    {
        std::vector<std::string> args = {"bt", "add", name};
        if (!modalias.empty()) {
            args.insert(args.end(), {"--modalias", modalias});
        }
        std::string out;
        EXPECT_EQ(SimMachine::Cli(args, &out), 0);
        while (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        return out;
    }

    std::string CompanionLog() const
    {
        return testsupport::ReadFileBytes(rig.root.Resolve("/var/lib/norvane/NorvaneSettings/PairLinkManager.log"));
    }
    int CountInCompanionLog(const std::string& text) const
    {
        const std::string log = CompanionLog();
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++n;
        }
        return n;
    }
    bool WaitForCompanionLog(const std::string& text, int count = 1) const
    {
        return PowerTestRig::WaitUntil([&] { return CountInCompanionLog(text) >= count; });
    }

    // The paired list as the companion wrote it: "Index" -> "DeviceName" / "Status".
    static Json::Value List()
    {
        const std::string path = platform::MachinePaths::UserRuntimeDir() + "/NebulaBTSettings.BT";
        return SerializeUtil::ToJson(SerializeUtil::ToWide(testsupport::ReadFileBytes(path)));
    }
    static bool WaitForStatus(int index, const std::string& status)
    {
        return PowerTestRig::WaitUntil([&] {
            for (const Json::Value& row : List()) {
                if (row["Index"].asInt() == index && row["Status"].asString() == status) {
                    return true;
                }
            }
            return false;
        });
    }

    PowerTestRig rig;
    testsupport::PrivateSystemBus bus;
    ChildProcess bluez;
};

}  // namespace

TEST(EasyConnectServiceTest, FirstEarphonesSwitchTheFeatureOnOnceAndTheirToastConnectsThem)
{
    EarphonesRig ear;
    ASSERT_TRUE(ear.Start());
    PowerTestRig& rig = ear.rig;
    EXPECT_EQ(Ask(L"EasyConnect", L"Support").value, L"1");
    EXPECT_EQ(Custom(L"EasyConnect", L"GET_QUICKTRAY").value, L"1") << "a fresh machine shows the tray entry";

    // Earphones come near while "OnOff" was never stored: on, "FirstPopup", one companion.
    const std::string address = EarphonesRig::Add("nebula earlets pro");
    ASSERT_TRUE(rig.WaitForServiceLog("Find Earlets")) << rig.ServiceLog();
    ASSERT_TRUE(PowerTestRig::WaitForSetting(kSection, L"OnOff", L"1"));
    EXPECT_EQ(PowerTestRig::Setting(kSection, L"FirstPopup"), L"1");
    ASSERT_TRUE(ear.WaitForCompanionLog("PairLinkManager start  (tray on)")) << ear.CompanionLog();

    // The companion offers them: the earphone toasts are cleared, then this one is shown.
    const std::string toast = "TOAST_EARLETS_CONN_0$PC_NORVANESETTINGS_TOAST_EARLETS_FOUND$nebula earlets pro";
    ASSERT_TRUE(rig.WaitForLaunch("-Toast " + toast)) << rig.ServiceLog();
    const auto launches = rig.Launches();
    const auto shown = std::find(launches.begin(), launches.end(), "-Toast " + toast);
    ASSERT_NE(shown, launches.begin());
    EXPECT_EQ(*(shown - 1), "-ClearToast TOAST_EARLETS");

    // A second pair arriving changes nothing and starts nothing.
    EarphonesRig::Add("Nebula Earlets Live");
    ASSERT_TRUE(rig.WaitForServiceLog("Find Earlets", 2));
    ASSERT_TRUE(rig.WaitForLaunch("-Toast TOAST_EARLETS_CONN_1$PC_NORVANESETTINGS_TOAST_EARLETS_FOUND$Nebula Earlets Live"));
    EXPECT_EQ(PowerTestRig::Setting(kSection, L"OnOff"), L"1");
    EXPECT_EQ(ear.CountInCompanionLog("PairLinkManager start"), 1) << ear.CompanionLog();
    EXPECT_EQ(rig.CountInServiceLog("ModuleEasyConnect::StartCompanion"), 1) << rig.ServiceLog();

    // The toast's Connect button ("<index>_btn1", as the activator sends it): paired and connected.
    EXPECT_EQ(Custom(L"EasyConnect", L"CONNECT", L"0_btn1").received, L"1");
    ASSERT_TRUE(EarphonesRig::WaitForStatus(0, "Connected")) << ear.CompanionLog();
    EXPECT_EQ(EarphonesRig::List().size(), 1u) << "only paired earphones are listed";
    std::string show;
    ASSERT_EQ(SimMachine::Cli({"bt", "show"}, &show), 0);
    EXPECT_NE(show.find("\"address\":\"" + address + "\",\"modalias\":\"\",\"nearby\":true,\"listed\":true,"
                        "\"paired\":true,\"connected\":true"),
              std::string::npos)
        << show;
    // The list changed: the windows were told to refresh.
    EXPECT_TRUE(rig.WaitForServiceLog("[EasyConnect] CustomData key=EVENT_DEVICE_CHANGE"));

    // A row click's request disconnects them again.
    EXPECT_EQ(Custom(L"EasyConnect", L"DISCONNECT", L"0").received, L"1");
    ASSERT_TRUE(EarphonesRig::WaitForStatus(0, "Paired")) << ear.CompanionLog();

    // The list file is the user's own.
    struct stat st {};
    ASSERT_EQ(stat((platform::MachinePaths::UserRuntimeDir() + "/NebulaBTSettings.BT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second companion refuses to run beside the first.
    EXPECT_EQ(ChildProcess::Run(rig.root.Resolve("/opt/norvane/PairLinkManager"), {""}), 1);
}

TEST(EasyConnectServiceTest, SwitchedOffByTheUserArrivalsStartTheCompanionWithoutTrayOnce)
{
    EarphonesRig ear;
    ASSERT_EQ(SettingsDataBase::Set(kSection, L"OnOff", L"0"), 0u);
    ASSERT_TRUE(ear.Start());
    PowerTestRig& rig = ear.rig;
    EarphonesRig::Add("NEBULA EARLETS PRO");
    ASSERT_TRUE(rig.WaitForServiceLog("Find Earlets"));
    ASSERT_TRUE(ear.WaitForCompanionLog("PairLinkManager start TRAY_OFF")) << ear.CompanionLog();
    // A second arrival while the companion answers starts none.
    EarphonesRig::Add("Nebula Earlets Live");
    ASSERT_TRUE(rig.WaitForServiceLog("Find Earlets", 2));
    ASSERT_TRUE(rig.WaitForServiceLog("ModuleEasyConnect::StartCompanion - the companion answers already"));
    EXPECT_EQ(ear.CountInCompanionLog("PairLinkManager start"), 1);
    EXPECT_EQ(PowerTestRig::Setting(kSection, L"OnOff"), L"0");
    EXPECT_EQ(PowerTestRig::Setting(kSection, L"FirstPopup"), L"");
    EXPECT_EQ(Ask(L"EasyConnect", L"GetOnOff").value, L"0");
}

TEST(EasyConnectServiceTest, SwitchedOnBeforeTheCompanionStartsWithTheService)
{
    EarphonesRig ear;
    ASSERT_EQ(SettingsDataBase::Set(kSection, L"OnOff", L"1"), 0u);
    ASSERT_TRUE(ear.Start());
    ASSERT_TRUE(ear.WaitForCompanionLog("PairLinkManager start  (tray on)")) << ear.rig.ServiceLog();
    EXPECT_EQ(Ask(L"EasyConnect", L"GetOnOff").value, L"1");
}

TEST(EasyConnectServiceTest, TheSwitchAndTheTraySettingStartSteerAndCloseTheCompanion)
{
    EarphonesRig ear;
    ASSERT_TRUE(ear.Start());
    // The tray entry off, then the feature on: the companion starts without it.
    EXPECT_EQ(Custom(L"EasyConnect", L"SET_QUICKTRAY", L"0").received, L"1");
    EXPECT_EQ(Custom(L"EasyConnect", L"GET_QUICKTRAY").value, L"0");
    ASSERT_EQ(PowerTestRig::Ctl({"set", "EasyConnect", "on"}), 0);
    ASSERT_TRUE(ear.WaitForCompanionLog("PairLinkManager start TRAY_OFF")) << ear.CompanionLog();
    ASSERT_TRUE(PowerTestRig::WaitUntil([] { return platform::RemoteWindow::Find(L"PairLinkManager", L"PairLinkManager").has_value(); }));
    // The tray setting reaches the running companion.
    EXPECT_EQ(Custom(L"EasyConnect", L"SET_QUICKTRAY", L"1").received, L"1");
    ASSERT_TRUE(ear.WaitForCompanionLog("PairLinkManager tray on"));
    // Switched on again while it runs: the tray message, no second start.
    ASSERT_EQ(PowerTestRig::Ctl({"set", "EasyConnect", "on"}), 0);
    ASSERT_TRUE(ear.WaitForCompanionLog("PairLinkManager tray on", 2));
    // The sync notices are passed on with their number.
    EXPECT_EQ(Custom(L"EasyConnect", L"SYNC_ON", L"5").received, L"1");
    ASSERT_TRUE(ear.WaitForCompanionLog("PairLinkManager sync on 5"));
    // Off: the companion ends.
    ASSERT_EQ(PowerTestRig::Ctl({"set", "EasyConnect", "off"}), 0);
    ASSERT_TRUE(ear.WaitForCompanionLog("PairLinkManager end"));
    EXPECT_EQ(ear.CountInCompanionLog("PairLinkManager start"), 1);
    EXPECT_FALSE(platform::RemoteWindow::Find(L"PairLinkManager", L"PairLinkManager").has_value());
    EXPECT_EQ(Custom(L"EasyConnect", L"GetSyncStatus").value, L"0");
    EXPECT_EQ(Custom(L"EasyConnect", L"GetNCloud").value, L"0");
}

TEST(EasyConnectServiceTest, OutsideTextNeverBecomesMoreThanOneSafeToastOrAPost)
{
    EarphonesRig ear;
    ASSERT_TRUE(ear.Start());
    PowerTestRig& rig = ear.rig;
    // A device names itself: "$", ":" and a line break would make fields, keys or lines of their own.
    EarphonesRig::Add("Nebula Earlets$PC_X:y\nz");
    const std::string safe = "TOAST_EARLETS_CONN_0$PC_NORVANESETTINGS_TOAST_EARLETS_FOUND$Nebula Earlets_PC_X_y_z";
    ASSERT_TRUE(rig.WaitForLaunch("-Toast " + safe)) << rig.LaunchRecord() << ear.CompanionLog();
    // A long name is cut to 64 characters.
    const std::string longName = "Nebula Earlets " + std::string(100, 'L');
    EarphonesRig::Add(longName);
    ASSERT_TRUE(rig.WaitForLaunch("-Toast TOAST_EARLETS_CONN_1$PC_NORVANESETTINGS_TOAST_EARLETS_FOUND$" +
                                  longName.substr(0, 64)));

    // Device ids that are not numbers of 31 bits post nothing.
    const int errorsBefore = rig.CountInServiceLog("not a device id");
    for (const wchar_t* bad : {L"abc", L"-3", L"99999999999", L"1_btn1"}) {
        EXPECT_EQ(Custom(L"EasyConnect", L"DISCONNECT", bad).received, L"0");
    }
    for (const wchar_t* bad : {L"abc", L"-3", L"99999999999", L"2147483648_btn1"}) {
        EXPECT_EQ(Custom(L"EasyConnect", L"CONNECT", bad).received, L"0");
    }
    EXPECT_EQ(rig.CountInServiceLog("not a device id"), errorsBefore + 8);
    // A toast key of two lines is refused: no clear, no toast.
    const size_t launches = rig.Launches().size();
    EXPECT_EQ(Custom(L"EasyConnect", L"TOAST_EARLETS_CONN_7$PC_X$two\nlines").received, L"0");
    EXPECT_TRUE(rig.WaitForServiceLog("a toast key that is not one short line"));
    EXPECT_EQ(Custom(L"EasyConnect", L"TOAST_EARLETS_CONN_8$PC_X$" + std::wstring(1100, L'x')).received, L"0");
    // A device path outside the stack is not the earphones.
    EXPECT_EQ(Custom(L"EasyConnect", L"BTHENUM", L"/tmp/Nebula Earlets").received, L"1");
    ASSERT_TRUE(rig.WaitForServiceLog("START FirstPopup"));
    EXPECT_EQ(rig.Launches().size(), launches);
    EXPECT_EQ(ear.CountInCompanionLog("PairLinkManager connect"), 0);
    EXPECT_EQ(ear.CountInCompanionLog("PairLinkManager disconnect"), 0);
}

TEST(EasyConnectServiceTest, TheStartToastsRoadShowsTheNetworkPageOrStartsTheWindowOnIt)
{
    EarphonesRig ear;
    ASSERT_TRUE(ear.Start());
    PowerTestRig& rig = ear.rig;
    // A settings window of the console user (ours here) gets restored and steered to category 3.
    platform::WindowMailbox window;
    std::mutex mutex;
    std::vector<platform::WindowMailbox::Letter> letters;
    ASSERT_EQ(window.Open(L"NorvaneSettings", L"Norvane Settings",
                          [&](const platform::WindowMailbox::Letter& letter) {
                              std::lock_guard<std::mutex> lock(mutex);
                              letters.push_back(letter);
                              return true;
                          }),
              0);
    EXPECT_EQ(Custom(L"EasyConnect", L"SHOW_EARLETS_ST_PAGE").received, L"1");
    ASSERT_TRUE(PowerTestRig::WaitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return letters.size() >= 2;
    }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(letters[0].verb, platform::WindowMailbox::Verb::Restore);
        EXPECT_EQ(letters[1].message, 11023u);
        EXPECT_EQ(letters[1].wParam, 3);
    }
    EXPECT_EQ(rig.CountLaunches("-Go-EasyConnect"), 0);
    window.Close();
    // No window: the application starts on the earphones page.
    EXPECT_EQ(Custom(L"EasyConnect", L"SHOW_EARLETS_ST_PAGE").received, L"1");
    EXPECT_TRUE(rig.WaitForLaunch("-Go-EasyConnect"));
    // The start toast itself.
    EXPECT_EQ(Custom(L"EasyConnect", L"ShowEasyPairStartToast").received, L"1");
    EXPECT_TRUE(rig.WaitForLaunch("-Toast TOAST_EASYPAIR_START"));
}

TEST(EasyConnectServiceTest, AMachineWithoutBluetoothHasNoEarphonesFeature)
{
    EarphonesRig ear;
    ASSERT_TRUE(ear.Start("bare"));
    EXPECT_EQ(Ask(L"EasyConnect", L"Support").value, L"0");
    EXPECT_EQ(Custom(L"EasyConnect", L"GET_QUICKTRAY").received, L"0");
}

namespace {

// The notification service of the desktop as the toast runs see it: a session
// bus of the test's own with the recording notification server on it.
class RecordingDesktop {
public:
    explicit RecordingDesktop(const std::string& root)
        : bus(root, (std::filesystem::create_directories(root + "/dbus-services"), root + "/dbus-services")),
          record_(root + "/notifications.jsonl")
    {
        ready = bus.IsRunning() &&
                server.Start(testsupport::TestMachineRoot::BinDir() + "/RecordingNotificationServer",
                             {"--record", record_}, {}, root) &&
                PowerTestRig::WaitUntil([&] { return Records().find("\"Ready\"") != std::string::npos; });
    }
    ~RecordingDesktop()
    {
        server.Kill(SIGTERM);
        server.Wait();
    }
    std::string Records() const { return testsupport::ReadFileBytes(record_); }
    // The Notify record of a toast id.
    Json::Value Notify(const std::string& toastId) const
    {
        Json::Value found;
        PowerTestRig::WaitUntil([&] {
            std::istringstream in(Records());
            for (std::string line; std::getline(in, line);) {
                const Json::Value record = SerializeUtil::ToJson(SerializeUtil::ToWide(line));
                if (record["call"] == "Notify" && record["hints"]["x-norvane-toast-id"] == toastId) {
                    found = record;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::string Invoke(int64_t id, const std::string& key) const
    {
        std::string out;
        ChildProcess::Run(testsupport::TestMachineRoot::BinDir() + "/RecordingNotificationServer",
                          {"--invoke", std::to_string(id), key}, &out);
        return out.substr(0, out.find('\n'));
    }

    testsupport::PrivateSessionBus bus;
    ChildProcess server;
    bool ready = false;

private:
    std::string record_;
};

}  // namespace

TEST(EasyConnectServiceTest, TheOfferToastsConnectButtonConnectsTheEarphones)
{
    EarphonesRig ear;
    ASSERT_TRUE(ear.Start());
    PowerTestRig& rig = ear.rig;
    RecordingDesktop desktop(rig.root.Path());
    ASSERT_TRUE(desktop.ready) << desktop.server.Stderr();

    // The service asks for the offer as the companion finds the earphones.
    EarphonesRig::Add("Nebula Earlets Pro");
    const std::string argument = "-Toast TOAST_EARLETS_CONN_0$PC_NORVANESETTINGS_TOAST_EARLETS_FOUND$Nebula Earlets Pro";
    ASSERT_TRUE(rig.WaitForLaunch(argument)) << rig.LaunchRecord();

    // That launch, made by the real executable: the toast with its Connect button.
    ChildProcess run;
    ASSERT_TRUE(run.Start(testsupport::TestMachineRoot::BinDir() + "/NorvaneSettings", {argument}, {},
                          rig.root.Path()));
    const Json::Value notify = desktop.Notify("TOAST_EARLETS_CONN_0");
    ASSERT_FALSE(notify.isNull()) << desktop.Records();
    // One text: the summary ("{}" replaced by the device's name).
    EXPECT_EQ(notify["summary"].asString(), "Nebula Earlets Pro are nearby. Connect them to this notebook?") << notify;
    EXPECT_NE(desktop.Records().find("TOAST_EARLETS_CONN_0_btn1"), std::string::npos);

    // Connect clicked: the activator asks the service, the companion pairs and connects them.
    EXPECT_EQ(desktop.Invoke(notify["id"].asInt64(), "TOAST_EARLETS_CONN_0_btn1"), "signal");
    ASSERT_TRUE(rig.WaitForServiceLog("[EasyConnect] CustomData key=CONNECT, Input=0_btn1")) << rig.ServiceLog();
    ASSERT_TRUE(EarphonesRig::WaitForStatus(0, "Connected")) << ear.CompanionLog();
    int code = -1;
    EXPECT_TRUE(run.WaitFor(10000, code));
    EXPECT_EQ(code, 0);

    // The first-pairing toast's button: no settings window, so the application starts on the page.
    ChildProcess start;
    ASSERT_TRUE(start.Start(testsupport::TestMachineRoot::BinDir() + "/NorvaneSettings", {"-Toast TOAST_EASYPAIR_START"},
                            {}, rig.root.Path()));
    const Json::Value pair = desktop.Notify("TOAST_EASYPAIR_START");
    ASSERT_FALSE(pair.isNull()) << desktop.Records();
    EXPECT_EQ(desktop.Invoke(pair["id"].asInt64(), "TOAST_EASYPAIR_START_btn1"), "signal");
    EXPECT_TRUE(rig.WaitForLaunch("-Go-EasyConnect")) << rig.ServiceLog();
    EXPECT_TRUE(start.WaitFor(10000, code));
}
