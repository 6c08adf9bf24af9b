// The earphone views (Network) in the window: the simulated BlueZ with the
// "earphones" machine's two paired pairs on the test's own system bus, the real
// system-support service with the earphones module, the companion it starts
// (PairLinkManager) and its list file; the expansion pack's version choosing
// the view; the second view's cloud sync through its URI.
#include "tests/settings/SettingsWindowFixture.h"

#include "foundation/LocalizedString.h"
#include "foundation/SettingsDataBase.h"
#include "foundation/SysUtil.h"
#include "messaging/EventHelper.h"
#include "platform/RemoteWindow.h"
#include "tests/framework/LogCapture.h"
#include "tests/service/ServiceUnderTest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateSystemBus.h"
#include "ui/settings/ViewEasyConnect.h"
#include "ui/settings/ViewEasyConnect2.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <unistd.h>

using namespace settingstest;

namespace {

// The earphones fixture builds its own world before the window opens. It sets up a private system
// bus under the machine root with the BlueZ simulator on it, session files that make this user the
// console user, and the service with the feature on. It then waits for the companion's two-row
// list. TearDown undoes this in reverse.
class EarphonesWindow : public WindowFixture {
protected:
    EarphonesWindow()
    {
        startCategory = 3;
        profile = "earphones";
    }
    // An empty version leaves the expansion version unstored. A subclass returns a version to
    // bring up the second view.
    virtual std::wstring ExpansionVersion() { return L""; }

    void BeforeOpen() override
    {
        // /run must exist before the private bus creates its directory beneath it.
        std::filesystem::create_directories(root.Resolve("/run"));
        bus = std::make_unique<testsupport::PrivateSystemBus>(root.Resolve("/run/dbus"));
        ASSERT_TRUE(bus->Ready());
        ASSERT_TRUE(bluez.Start(testsupport::TestMachineRoot::BinDir() + "/NorvaneBluezSim", {"--no-pen"}, {},
                                root.Path()));
        // The simulator is ready once its command line answers "bt show" with exit code 0.
        ASSERT_TRUE(PumpUntil([] { return testsupport::SimMachine::Cli({"bt", "show"}) == 0; }, 10000));
        // A privileged service starts the companion for the console user only: that is us.
        testsupport::WriteFileBytes(root.Resolve("/run/systemd/sessions/c1"),
                                    "UID=" + std::to_string(geteuid()) + "\nSTATE=active\nCLASS=user\n");
        // The seat points at session c1, the file just written with this process's effective uid.
        testsupport::WriteFileBytes(root.Resolve("/run/systemd/seats/seat0"), "ACTIVE=c1\n");
        // Debug on makes the "[DBG]" lines appear that a later test looks for.
        ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Debug", L"1"), 0u);
        if (!ExpansionVersion().empty()) {
            ASSERT_EQ(SettingsDataBase::Set(L"Expansion", L"Version", ExpansionVersion()), 0u);
        }
        ASSERT_TRUE(service.Start(root.Path()));
        // The feature on: the companion starts and writes the paired list.
        ASSERT_EQ(EventHelper::Instance().SetOnOff(37, 1), 0u);
        // value_or treats a missing or unreadable list as zero rows, so the wait goes on until the
        // companion has written both pairs. On failure the service log is printed.
        ASSERT_TRUE(PumpUntil([] { return ViewEasyConnect::ReadList(ViewEasyConnect::ListPath()).value_or(
                                                  std::vector<EasyConnRow>()).size() == 2; },
                              10000))
            << service.Log();
    }

    void TearDown() override
    {
        // The window closes first. Then the companion gets message 0x0010 and is waited for, up to
        // 10000 ms. The result is ignored, so the service and simulator are stopped even if the
        // companion lingers.
        WindowFixture::TearDown();
        if (auto companion = platform::RemoteWindow::Find(L"PairLinkManager", L"PairLinkManager")) {
            int32_t result = 0;
            companion->SendMessage(0x0010, 0, 0, result);
        }
        PumpUntil([] { return !platform::RemoteWindow::Find(L"PairLinkManager", L"PairLinkManager"); }, 10000);
        service.Stop();
        // The simulator is ended with SIGTERM and reaped for up to 10000 ms.
        bluez.Kill(SIGTERM);
        int code = 0;
        bluez.WaitFor(10000, code);
    }

    ViewEasyConnect& First() { return dynamic_cast<ViewEasyConnect&>(*View(11)); }
    ViewEasyConnect2& Second() { return dynamic_cast<ViewEasyConnect2&>(*View(12)); }

    // Returns the status of the first row with that name, or an empty string if there is none.
    static std::wstring Status(ViewEasyConnect& view, const std::wstring& name)
    {
        for (const EasyConnRow& row : view.List().Rows()) {
            if (row.name == name) {
                return row.status;
            }
        }
        return L"";
    }

    // A click on the row of name, as the pointer makes it.
    static void ClickRow(ViewEasyConnect& view, const std::wstring& name)
    {
        // Move, press and release all land on the row's centre, in that order. The move sets the
        // hovered row before the press.
        for (const EasyConnRow& row : view.List().Rows()) {
            if (row.name == name) {
                const QPoint point = row.rect.center();
                view.List().OnMouseMoveHook(0, point);
                view.List().OnLButtonDownHook(0, point);
                view.List().OnLButtonUpHook(0, point);
                return;
            }
        }
        // ADD_FAILURE marks the test failed but lets it continue.
        ADD_FAILURE() << "no row of that name";
    }

    // Held by pointer because the bus can only be made in BeforeOpen, once the machine root's path
    // is known.
    std::unique_ptr<testsupport::PrivateSystemBus> bus;
    testsupport::ChildProcess bluez;
    testsupport::ServiceUnderTest service;
};

class EarphonesWindowNewPack : public EarphonesWindow {
protected:
    std::wstring ExpansionVersion() override { return L"1.10.0"; }
};

}  // namespace

TEST_F(EarphonesWindow, ThePairedEarphonesAreListedAndARowClickDisconnectsAndConnectsThem)
{
    ViewEasyConnect& view = First();
    ASSERT_TRUE(view.IsWindowVisible());
    EXPECT_FALSE(Second().Support()) << "without an expansion pack only the first view";
    EXPECT_FALSE(Second().IsWindowVisible());
    EXPECT_TRUE(view.MainSwitch().IsOn());
    EXPECT_TRUE(view.TraySwitch().IsOn());
    ASSERT_EQ(view.List().Rows().size(), 2u);
    EXPECT_EQ(Status(view, L"Nebula Earlets Pro"), L"Connected");
    EXPECT_EQ(Status(view, L"Nebula Earlets Live"), L"Paired");
    Pump();

    // The connected pair: "Disconnecting" at once, then "Paired" when the companion's list changed.
    ClickRow(view, L"Nebula Earlets Pro");
    // The status changes at once, before any reply. WaitForRequests then waits for the request
    // itself, and "Paired" comes from the rewritten list.
    EXPECT_EQ(Status(view, L"Nebula Earlets Pro"), L"Disconnecting");
    ASSERT_TRUE(view.List().WaitForRequests(10000));
    ASSERT_TRUE(PumpUntil([&] { return Status(view, L"Nebula Earlets Pro") == L"Paired"; }, 10000))
        << service.Log();
    std::string show;
    ASSERT_EQ(testsupport::SimMachine::Cli({"bt", "show"}, &show), 0);
    // The simulator's own record must show the pair still paired but no longer connected.
    EXPECT_NE(show.find("\"name\":\"Nebula Earlets Pro\",\"address\":\"DC:4E:F4:10:20:01\",\"modalias\":"
                        "\"bluetooth:v0075pA013d0100\",\"nearby\":true,\"listed\":true,\"paired\":true,"
                        "\"connected\":false"),
              std::string::npos)
        << show;

    // The other one connects.
    Pump();
    ClickRow(view, L"Nebula Earlets Live");
    EXPECT_EQ(Status(view, L"Nebula Earlets Live"), L"Connecting");
    ASSERT_TRUE(PumpUntil([&] { return Status(view, L"Nebula Earlets Live") == L"Connected"; }, 10000));

    // The tray switch goes to the module through the service.
    view.OnControlEvent(ViewEasyConnect::kIdTray, 0);
    // Tray switch value 0 must be reported back as "0" by the module.
    EXPECT_EQ(EventHelper::Instance().CustomData(37, L"GET_QUICKTRAY", L""), L"0");
    // The feature switch off closes the companion.
    view.OnMainSwitch(false);
    ASSERT_TRUE(PumpUntil([] { return !platform::RemoteWindow::Find(L"PairLinkManager", L"PairLinkManager"); }, 10000));
}

TEST_F(EarphonesWindow, RowsFollowThePointerAndAPressMovedOffItsRowAsksNothing)
{
    ViewEasyConnect& view = First();
    ASSERT_TRUE(view.IsWindowVisible());
    Pump();
    CtrlEasyConnDeviceList& list = view.List();
    ASSERT_EQ(list.Rows().size(), 2u);
    const QPoint first = list.Rows()[0].rect.center();
    const QPoint second = list.Rows()[1].rect.center();
    const QPoint outside(-5, -5);
    // Reads both rows' states afresh on each call. In the cases below, 0 is normal, 1 is pointer
    // over and 2 is pressed.
    auto states = [&] { return std::vector<int> {list.Rows()[0].state, list.Rows()[1].state}; };

    list.OnMouseMoveHook(0, first);
    EXPECT_EQ(states(), (std::vector<int> {1, 0}));
    list.OnMouseMoveHook(0, second);
    EXPECT_EQ(states(), (std::vector<int> {0, 1}));
    list.OnMouseMoveHook(0, outside);
    EXPECT_EQ(states(), (std::vector<int> {0, 0}));
    // Pressed: moves change nothing until the button comes up.
    list.OnMouseMoveHook(0, first);
    list.OnLButtonDownHook(0, first);
    list.OnMouseMoveHook(0, second);
    list.OnMouseMoveHook(0, outside);
    // While pressed, the first row stays in state 2 wherever the pointer moves.
    EXPECT_EQ(states(), (std::vector<int> {2, 0}));
    // Released on the other row: no request, every row normal.
    const std::vector<std::wstring> before = {list.Rows()[0].status, list.Rows()[1].status};
    list.OnLButtonUpHook(0, second);
    EXPECT_EQ(states(), (std::vector<int> {0, 0}));
    EXPECT_EQ(list.Rows()[0].status, before[0]);
    EXPECT_EQ(list.Rows()[1].status, before[1]);
    // A zero wait succeeds only when no request is pending, which shows the release sent none.
    EXPECT_TRUE(list.WaitForRequests(0));
}

TEST_F(EarphonesWindow, ABrokenListShowsNoDevices)
{
    ViewEasyConnect& view = First();
    ASSERT_TRUE(view.IsWindowVisible());
    ASSERT_EQ(view.List().Rows().size(), 2u);
    // Closed first, so the companion does not write it again.
    view.OnMainSwitch(false);
    ASSERT_TRUE(PumpUntil([] { return !platform::RemoteWindow::Find(L"PairLinkManager", L"PairLinkManager"); }, 10000));
    // Four broken lists: truncated JSON, an object instead of an array, a non-numeric Index, and
    // an unknown Status. ReadList rejects each one, and the view shows no rows.
    for (const char* text : {"[{\"Index\":0,\"DeviceName\":\"A\",\"Status\":\"Paired\"", "{\"Index\":0}",
                             "[{\"Index\":\"x\",\"DeviceName\":\"A\",\"Status\":\"Paired\"}]",
                             "[{\"Index\":0,\"DeviceName\":\"A\",\"Status\":\"Lost\"}]"}) {
        testsupport::WriteFileBytes(ViewEasyConnect::ListPath(), text);
        EXPECT_FALSE(ViewEasyConnect::ReadList(ViewEasyConnect::ListPath()).has_value()) << text;
        // RefreshClient makes the view read the list file again.
        EventHelper::Instance().RefreshClient();
        ASSERT_TRUE(PumpUntil([&] { return view.List().Rows().empty(); }, 10000)) << text;
    }
    testsupport::WriteFileBytes(ViewEasyConnect::ListPath(),
                                "[{\"Index\":4,\"DeviceName\":\"Nebula Earlets Pro\",\"Status\":\"Connected\"}]");
    EventHelper::Instance().RefreshClient();
    ASSERT_TRUE(PumpUntil([&] { return view.List().Rows().size() == 1; }, 10000));
    // The row id comes from Index (4), not from the row's position.
    EXPECT_EQ(view.List().Rows()[0].id, 4);
}

TEST_F(EarphonesWindowNewPack, TheNewPackShowsTheSecondViewWhoseSyncOpensTheSyncAppOrOffersItsStore)
{
    EXPECT_FALSE(First().Support());
    ViewEasyConnect2& view = Second();
    ASSERT_TRUE(view.IsWindowVisible());
    ASSERT_EQ(view.List().Rows().size(), 2u);
    EXPECT_FALSE(view.SyncSwitch().IsOn());

    // No program handles the scheme: the store popup, the switch stays off.
    view.OnControlEvent(ViewEasyConnect2::kIdSync, 1);
    // With no handler for the scheme, the store popup appears and the switch stays off.
    ASSERT_TRUE(PumpUntil([&] { return view.InstallPopup().IsShown(); }));
    EXPECT_FALSE(view.SyncSwitch().IsOn());
    EXPECT_EQ(view.InstallPopup().GetInfo().okText, GetLocalizedString(L"PC_NORVANESETTINGS_INSTALLBTSYNC_STORE"));
    view.InstallPopup().PressEscape();
    ASSERT_TRUE(PumpUntil([&] { return !view.InstallPopup().IsShown(); }));

    // Installed: its URI opens it, and one worker waits until it has ended.
    testsupport::WriteFileBytes(root.Resolve("/usr/share/applications/norvane-bluetooth-sync.desktop"),
                                "[Desktop Entry]\nType=Application\nName=Bluetooth sync\nExec=" +
                                    testsupport::TestMachineRoot::BinDir() +
                                    "/NorvaneBluetoothSync %u\nMimeType=x-scheme-handler/norvanencloudsync;\n");
    // Capture starts here, so only this run's lines are searched.
    testsupport::LogCapture log;
    view.OnControlEvent(ViewEasyConnect2::kIdSync, 1);
    // The wait worker starts at once and ends when the sync program exits, up to 15000 ms later.
    EXPECT_TRUE(view.SyncWaitRunning());
    ASSERT_TRUE(PumpUntil([&] { return !view.SyncWaitRunning(); }, 15000));
    const auto lines = log.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        L"[DBG]ViewEasyConnect2::WaitSync - NorvaneBluetoothSync.exe has ended"),
              lines.end());
    const std::string syncLog =
        testsupport::ReadFileBytes(root.Resolve("/var/lib/norvane/NorvaneSettings/NorvaneBluetoothSync.log"));
    // The sync program's own log shows it received the URI with SYNC_ON.
    EXPECT_NE(syncLog.find("NorvaneBluetoothSync norvanencloudsync:SYNC_ON"), std::string::npos) << syncLog;

    // A second switch while one wait runs keeps one worker; closing the view's window stops it.
    view.OnControlEvent(ViewEasyConnect2::kIdSync, 0);
    view.OnControlEvent(ViewEasyConnect2::kIdSync, 1);
    EXPECT_TRUE(view.SyncWaitRunning());
    // StopSyncWait ends the worker before returning, so the very next check already sees it
    // stopped.
    view.StopSyncWait();
    EXPECT_FALSE(view.SyncWaitRunning());
    // The sync programs end on their own within a second.
    EXPECT_TRUE(PumpUntil([] { return !SysUtil::IsAtoRunning(ViewEasyConnect2::kSyncProgram); }, 10000));
}

TEST(EasyConnectVersionTest, TheExpansionPacksVersionChoosesTheView)
{
    testsupport::TestMachineRoot root;
    struct Case {
        const wchar_t* stored;
        std::array<int, 3> parsed;
        bool second;
    };
    // Parsing fills missing parts with 0, turns negative or non-numeric parts into 0, keeps
    // leading digits ("3x" gives 3), ignores a fourth part and caps overflow at 2147483647. The
    // second view starts at 1.2.12, compared part by part, so 1.10.0 qualifies. The nullptr case
    // must come first: later cases overwrite the stored version.
    const Case cases[] = {
        {nullptr, {0, 0, 0}, false},      {L"1.2.11", {1, 2, 11}, false}, {L"1.2.12", {1, 2, 12}, true},
        {L"1.10.0", {1, 10, 0}, true},    {L"1.2", {1, 2, 0}, false},     {L"2", {2, 0, 0}, true},
        {L"1.-3.20", {1, 0, 20}, false},  {L"-1.2.12", {0, 2, 12}, false}, {L"abc", {0, 0, 0}, false},
        {L"1.2.12.5", {1, 2, 12}, true},  {L"1.3x.0", {1, 3, 0}, true},
        {L"99999999999.0.0", {2147483647, 0, 0}, true},
    };
    for (const Case& c : cases) {
        if (c.stored != nullptr) {
            ASSERT_EQ(SettingsDataBase::Set(L"Expansion", L"Version", c.stored), 0u);
            EXPECT_EQ(ViewEasyConnect::ParseVersion(c.stored), c.parsed) << std::wstring(c.stored).size();
        }
        EXPECT_EQ(ViewEasyConnect::IsSecondViewVersion(), c.second)
            << (c.stored != nullptr ? std::string(c.stored, c.stored + std::wcslen(c.stored)) : "none");
    }
}
