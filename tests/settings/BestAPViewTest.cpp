// The best-access-point page (Network) in the window, against the simulated
// machine's Wi-Fi radio through the module in this process.
#include "tests/settings/SettingsWindowFixture.h"

#include "foundation/LocalizedString.h"
#include "foundation/SettingsDataBase.h"
#include "platform/WifiDevice.h"
#include "tests/framework/LogCapture.h"
#include "ui/settings/CustomEdit.h"
#include "ui/settings/DlgEdit.h"
#include "ui/settings/ViewBestAP.h"
#include "ui/toolkit/WtsMessageEvent.h"

#include <QApplication>

#include <algorithm>
#include <string>
#include <vector>

using namespace settingstest;
using testsupport::LogCapture;

namespace {

// Fixture that opens the window on category 3 and reaches the best-access-point page's list. The
// helpers look rows up by key every time because the row order changes with state: a connected row
// moves to the top.
class BestAPWindow : public WindowFixture {
protected:
    // Set in the constructor, so it is already in place when gtest calls SetUp on the fixture.
    BestAPWindow() { startCategory = 3; }

    // dynamic_cast on a reference throws std::bad_cast if view 13 is not a ViewBestAP, so a wrong
    // view fails the test instead of yielding a bad reference.
    ViewBestAP& Page() { return dynamic_cast<ViewBestAP&>(*View(13)); }
    CtrlBestAPList& List() { return Page().List(); }

    // Searches a fresh copy of the rows, so it sees the current order. It returns -1 when no row
    // has the key, for example after the radio has emptied the list.
    int IndexOf(const std::wstring& key)
    {
        const auto rows = List().Rows();
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].key == key) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // A missing key gives a default-constructed BestAPRow rather than an out-of-range index, so
    // waits on state or connected simply keep polling.
    BestAPRow Row(const std::wstring& key)
    {
        const int i = IndexOf(key);
        return i >= 0 ? List().Rows()[static_cast<size_t>(i)] : BestAPRow();
    }
    // Selects a row, types a key and presses Connect.
    void ConnectTo(const std::wstring& key, const std::wstring& password)
    {
        // Pump lets the selection take effect before the key is typed. An unknown key passes -1 to
        // Select.
        List().Select(IndexOf(key));
        Pump();
        List().Password()->SetText(password);
        List().Button().OnClick();
    }
    // True when any captured line contains part as a substring, not only when it is the whole
    // line.
    bool HasLine(LogCapture& log, const std::wstring& part)
    {
        const auto lines = log.Lines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::wstring& l) { return l.find(part) != std::wstring::npos; });
    }
};

// Profile names for the simulated interface wlp0s20f3. The tests use them to see whether a connect
// attempt kept or removed its profile.
std::vector<std::string> Profiles()
{
    std::vector<std::string> names;
    platform::WifiDevice::ProfileNames("wlp0s20f3", names);
    return names;
}

}  // namespace

// The expected values 10.0, 6.2, 5.1, 3.9, 3.4 fall in descending order. The first three rows
// carry the top heading and the rest carry the list heading.
TEST_F(BestAPWindow, TheNetworksShowInScoreOrderUnderTheirHeadingsWithOneDecimal)
{
    ViewBestAP& page = Page();
    ASSERT_TRUE(page.IsWindowVisible());
    EXPECT_EQ(page.GetInfo().flag, 1);
    const auto rows = List().Rows();
    std::vector<std::wstring> names;
    std::vector<float> values;
    for (const auto& r : rows) {
        names.push_back(r.name);
        values.push_back(r.value);
    }
    EXPECT_EQ(names, (std::vector<std::wstring> {L"Home", L"Cafe <&Guest>", L"Office@@N@@Lab", L"Neighbour", L"Attic"}));
    EXPECT_EQ(values, (std::vector<float> {10.0f, 6.2f, 5.1f, 3.9f, 3.4f}));
    const std::wstring best = GetLocalizedString(L"PC_NORVANESETTINGS_BESTAP_TOP3AP");
    const std::wstring all = GetLocalizedString(L"PC_NORVANESETTINGS_BESTAP_WIFILIST");
    EXPECT_EQ(rows[0].section, best);
    EXPECT_EQ(rows[2].section, best);
    EXPECT_EQ(rows[3].section, all);
    EXPECT_FALSE(rows[1].secured);
    EXPECT_TRUE(rows[0].secured);
    EXPECT_FALSE(page.MainSwitch().IsOn());

    // Row heights by state: 60; open row selected 154; secured without profile 235.
    const int s60 = CtrlBestAPList::RowHeight(rows[0]);
    // Selecting the open row at index 1 grows it to 154 scaled units and shows no key entry.
    List().Select(1);
    Pump();
    EXPECT_EQ(CtrlBestAPList::RowHeight(Row(L"Cafe <&Guest>")), static_cast<int>(154 * Wts::WtsBase::Scale()));
    EXPECT_FALSE(List().Password()->isVisible());
    // A secured row with no stored profile, once selected, is 235 scaled units tall and shows an
    // empty key entry.
    List().Select(0);
    Pump();
    EXPECT_EQ(Row(L"Home").state, CtrlBestAPList::kStateSelected);
    EXPECT_EQ(CtrlBestAPList::RowHeight(Row(L"Home")), static_cast<int>(235 * Wts::WtsBase::Scale()));
    EXPECT_TRUE(List().Password()->isVisible());
    EXPECT_EQ(List().Password()->GetText(), L"");
    // s60 was measured before any selection, so it is the plain row height. With Scale() at 1.5 it
    // is static_cast<int>(90.0), which is 90.
    EXPECT_EQ(s60, static_cast<int>(60 * Wts::WtsBase::Scale()));

    // The header switch is the feature's stored value.
    page.OnMainSwitch(true);
    std::wstring stored;
    // Reads back the value written by OnMainSwitch(true) from section ModuleBestAP.
    SettingsDataBase::Get(L"ModuleBestAP", L"BestAP", stored);
    EXPECT_EQ(stored, L"1");
}

TEST_F(BestAPWindow, AWrongKeyShowsTheKeyErrorAndTheNoticeAndTheRightOneConnectsAndComesFirst)
{
    LogCapture log;
    ConnectTo(L"Home", L"wrong-horse");
    // The connect runs asynchronously, so the test waits up to 10000 ms both for the key-error
    // state and for busy to clear.
    ASSERT_TRUE(PumpUntil([&] { return Row(L"Home").state == CtrlBestAPList::kStateKeyError && !List().IsBusy(); }, 10000));
    // The key-error row is 289 scaled units, taller than the 235 of a selected secured row.
    EXPECT_EQ(CtrlBestAPList::RowHeight(Row(L"Home")), static_cast<int>(289 * Wts::WtsBase::Scale()));
    EXPECT_TRUE(Profiles().empty());  // the failed profile is gone
    const auto& notices = dlg->NoticeQueue();
    const std::wstring fail = GetLocalizedString(L"PC_NORVANESETTINGS_BESTAP_OSD_FAIL");
    // The failure notice counts whether it sits in the dialog's queue or only appears in the log.
    EXPECT_TRUE(std::find(notices.begin(), notices.end(), fail) != notices.end() || HasLine(log, fail));
    EXPECT_TRUE(HasLine(log, L"Profile=Home"));
    EXPECT_TRUE(HasLine(log, L"SSID=Home"));
    EXPECT_TRUE(HasLine(log, L"WlanReasonCode=7"));
    EXPECT_TRUE(HasLine(log, L"ProfileXML=<?xml"));
    EXPECT_TRUE(HasLine(log, L"ViewBestAP::OnConnect Home - 0"));

    // Enter in the key entry connects as the button does.
    List().Password()->SetText(L"correct-horse");
    // Focus goes to the inner edit first, so onEnter acts as Enter typed into the focused field.
    List().Password()->Edit()->setFocus();
    List().Password()->onEnter();
    // Waits on row 0 because the connected row moves to the top once the connection succeeds.
    ASSERT_TRUE(PumpUntil([&] { return !List().Rows().empty() && List().Rows()[0].connected && !List().IsBusy(); }, 10000));
    const BestAPRow first = List().Rows()[0];
    EXPECT_EQ(first.key, L"Home");
    EXPECT_EQ(first.section, GetLocalizedString(L"PC_NORVANESETTINGS_BESTAP_CONNECTEDAP"));
    EXPECT_EQ(first.state, CtrlBestAPList::kStateConnected);  // still selected, now as the connected row
    EXPECT_TRUE(first.hasProfile);
    EXPECT_EQ(Profiles(), std::vector<std::string> {"Home"});
    // Pump before reading the caption, so the button shows the connected row's action.
    Pump();
    EXPECT_EQ(List().Button().GetCaption(), GetLocalizedString(L"PC_NORVANESETTINGS_BESTAP_LIST_DISCONNECT"));
    EXPECT_FALSE(List().Password()->isVisible());

    // Disconnect: the row is an ordinary one again.
    List().Button().OnClick();
    ASSERT_TRUE(PumpUntil([&] { return !Row(L"Home").connected; }, 10000));
    // No log line may contain either typed key, whether it was the failed one or the successful
    // one.
    for (const std::wstring& line : log.Lines()) {
        EXPECT_EQ(line.find(L"wrong-horse"), std::wstring::npos) << line;
        EXPECT_EQ(line.find(L"correct-horse"), std::wstring::npos) << line;
    }
}

// With no value stored, three networks are compared. The cases bound the stored count: "0", "-4"
// and the unreadable "x" give 1, and "99" gives 5, the number of rows in the list.
TEST_F(BestAPWindow, TheSubPageComparesAsManyAsDebugBestAPSaysWithinTheList)
{
    ViewBestAP& page = Page();
    EXPECT_EQ(page.Compared(), 3);
    for (const auto& [value, expected] : std::vector<std::pair<std::wstring, int>> {{L"0", 1}, {L"-4", 1}, {L"2", 2},
                                                                                    {L"99", 5}, {L"x", 1}}) {
        SettingsDataBase::Set(L"Global", L"DebugBestAP", value);
        EXPECT_EQ(page.Compared(), expected) << value;
    }
    // The network details link opens the sub-page.
    List().Select(IndexOf(L"Cafe <&Guest>"));
    Pump();
    // Posts a link-click message carrying kIdLink to the list's window. The sub-page opens
    // asynchronously, so the test waits up to 5000 ms.
    Wts::WtsMessageEvent::Send(List().GetSafeHwnd(), Wts::WTS_MSG_LINK_CLICK, CtrlBestAPList::kIdLink, 1);
    ASSERT_TRUE(PumpUntil([&] { return dlg->IsSubPageOpen(); }, 5000));
}

TEST_F(BestAPWindow, TheRadioSwitchedOffEmptiesTheListThroughItsEvents)
{
    ASSERT_FALSE(List().Rows().empty());
    // The simulator's command line switches the radio off. The list must then empty on its own,
    // with no call from the test.
    ASSERT_EQ(testsupport::SimMachine::Cli({"wifi", "radio", "off"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return List().Rows().empty(); }, 10000));
    ASSERT_EQ(testsupport::SimMachine::Cli({"wifi", "radio", "on"}), 0);
    // With the radio back on, all five networks must return.
    ASSERT_TRUE(PumpUntil([&] { return List().Rows().size() == 5; }, 10000));
}

TEST_F(BestAPWindow, ABusyListTurnsItsPictureAndItsTimeOutComesOnTheUserInterfaceThread)
{
    List().Select(0);
    Pump();
    List().Password()->SetText(L"typed");
    // While busy the list window is disabled.
    List().SetBusy(true, 1);
    EXPECT_FALSE(List().IsWindowEnabled());
    // Waiting for a counter of at least 2 shows the busy picture advanced more than once on its
    // own.
    ASSERT_TRUE(PumpUntil([&] { return List().BusyCounter() >= 2; }, 5000));
    // The time-out ends busy and empties and hides the key entry (the view's answer to event 5).
    ASSERT_TRUE(PumpUntil([&] { return !List().IsBusy(); }, 5000));
    EXPECT_TRUE(List().IsWindowEnabled());
    EXPECT_EQ(List().Password()->GetText(), L"");
    EXPECT_FALSE(List().Password()->isVisible());
    // The counter returns to 0 once busy ends.
    EXPECT_EQ(List().BusyCounter(), 0);
}
