// The mobile-broadband view (Network) in the window, against the simulated
// machine's modem through the module in this process.
#include "tests/settings/SettingsWindowFixture.h"

#include "foundation/LocalizedString.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "messaging/SerializeUtil.h"
#include "tests/service/ServiceUnderTest.h"
#include "ui/settings/ViewMbnNetwork.h"
#include "ui/settings/ViewWiredNetwork.h"

#include <string>
#include <vector>

using namespace settingstest;

namespace {

class NetworkWindow : public WindowFixture {
protected:
    NetworkWindow() { startCategory = 3; }
    void BeforeOpen() override { Prepare(); }
    virtual void Prepare() {}

    ViewMbnNetwork& Mbn() { return dynamic_cast<ViewMbnNetwork&>(*View(16)); }

    std::vector<std::wstring> Items() { return Mbn().ModeDropDown().GetItems(); }
};

// A modem of LTE and 5G only, running on LTE.
class NetworkWindowNarrowModem : public NetworkWindow {
protected:
    void Prepare() override
    {
        ASSERT_EQ(testsupport::SimMachine::Cli({"modem", "set", "modes", "4g,5g", "access", "lte"}), 0);
    }
};

// A modem of 3G and LTE: no mode of the view fits, so there is no page.
class NetworkWindowOldModem : public NetworkWindow {
protected:
    void Prepare() override { ASSERT_EQ(testsupport::SimMachine::Cli({"modem", "set", "modes", "3g,4g"}), 0); }
};

Json::Value Modem(testsupport::SimMachine& sim)
{
    Json::Value request;
    request["cmd"] = "show";
    return sim.Control(request)["network"]["modem"];
}

}  // namespace

TEST_F(NetworkWindow, TheWideModemOffersThreeModesAndTheChoiceRegistersAtOnce)
{
    ViewMbnNetwork& view = Mbn();
    ASSERT_TRUE(view.IsWindowVisible());
    EXPECT_EQ(view.GetInfo().flag, 1);
    EXPECT_EQ(Items(), (std::vector<std::wstring> {GetLocalizedString(L"PC_NORVANESETTINGS_MBN_5GLTE3G"),
                                                   GetLocalizedString(L"PC_NORVANESETTINGS_MBN_LTE3G"),
                                                   GetLocalizedString(L"PC_NORVANESETTINGS_MBN_3G")}));
    EXPECT_EQ(view.ModeDropDown().GetCurrentItem(), 0);  // on 5G NR

    view.OnControlEvent(ViewMbnNetwork::kIdMode, 2);
    EXPECT_EQ(Modem(sim)["current"]["allowed"], 4);  // the 3G mode
    std::wstring stored;
    SettingsDataBase::Get(L"ModuleMbnNetwork", L"NetStatus", stored);
    EXPECT_EQ(stored, L"2");
    view.OnControlEvent(ViewMbnNetwork::kIdMode, 1);
    EXPECT_EQ(Modem(sim)["current"]["allowed"], 12);  // 3G and 4G
}

TEST_F(NetworkWindowNarrowModem, LteAnd5gOnlyOfferTwoModesAndShowTheCurrentOne)
{
    ViewMbnNetwork& view = Mbn();
    ASSERT_TRUE(view.IsWindowVisible());
    EXPECT_EQ(Items(), (std::vector<std::wstring> {GetLocalizedString(L"PC_NORVANESETTINGS_MBN_5GLTE"),
                                                   GetLocalizedString(L"PC_NORVANESETTINGS_MBN_LTE")}));
    EXPECT_EQ(view.ModeDropDown().GetCurrentItem(), 1);
    view.OnControlEvent(ViewMbnNetwork::kIdMode, 0);
    EXPECT_EQ(Modem(sim)["current"]["allowed"], 24);
    view.OnControlEvent(ViewMbnNetwork::kIdMode, 5);  // no such item: nothing
    EXPECT_EQ(Modem(sim)["current"]["allowed"], 24);
}

TEST_F(NetworkWindowOldModem, AModemWithoutTheseModesHasNoPage)
{
    EXPECT_FALSE(Mbn().Support());
    EXPECT_FALSE(Mbn().IsWindowVisible());
}

namespace {

// The Network category with the real system-support service and one stored profile.
class WiredWindow : public NetworkWindow {
protected:
    void Prepare() override
    {
        ASSERT_TRUE(service.Start(root.Path()));
        const std::wstring office = SerializeUtil::Map2Json({{L"ProfileName", L"Office"},
                                                             {L"IpAddress", L"192.168.0.10"},
                                                             {L"SubnetMask", L"255.255.255.0"},
                                                             {L"Gateway", L"192.168.0.1"},
                                                             {L"PrimaryDnsServer", L"8.8.8.8"},
                                                             {L"SecondaryDnsServer", L""}});
        ASSERT_EQ(EventHelper::Instance().CustomData(18, L"AddProfile", office), L"0");
    }
    ViewWiredNetwork& Wired() { return dynamic_cast<ViewWiredNetwork&>(*View(15)); }

    Json::Value Adapter()
    {
        Json::Value request;
        request["cmd"] = "show";
        const Json::Value network = sim.Control(request)["network"];
        for (const auto& a : network["wired"]) {
            if (a["interface"] == "enp1s0") {
                return a;
            }
        }
        return Json::Value();
    }

    testsupport::ServiceUnderTest service;
};

}  // namespace

TEST_F(WiredWindow, AProfileIsAppliedOnAWorkerReadsAppliedAndDhcpAndDeleteFollow)
{
    ViewWiredNetwork& view = Wired();
    ASSERT_TRUE(view.IsWindowVisible());
    EXPECT_EQ(view.ModeDropDown().GetCurrentItem(), 0);
    ASSERT_EQ(view.List().Rows().size(), 1u);
    EXPECT_EQ(view.List().Rows()[0].name, L"Office");
    EXPECT_EQ(view.List().Rows()[0].ipAddress, L"192.168.0.10");
    EXPECT_FALSE(view.List().Rows()[0].connected);

    // Apply: the list is busy until the worker's answer is shown.
    view.List().Select(0);
    Pump();
    view.List().ApplyButton().OnClick();
    ASSERT_TRUE(PumpUntil([&] { return view.List().IsBusy(); }, 5000));
    ASSERT_TRUE(PumpUntil([&] { return !view.List().IsBusy() && !view.List().Rows().empty() && view.List().Rows()[0].connected; },
                          10000));
    EXPECT_EQ(Adapter()["method"], "manual");
    EXPECT_EQ(Adapter()["static"]["address"], "192.168.0.10");
    EXPECT_EQ(view.List().Selected(), 0);
    Pump();
    EXPECT_FALSE(view.List().ApplyButton().IsWindowEnabled());  // the applied row cannot be applied again
    EXPECT_TRUE(view.List().EditButton().IsWindowEnabled());

    // Automatic addressing: the profile is no longer in effect.
    view.OnControlEvent(ViewWiredNetwork::kIdMode, 0);
    EXPECT_EQ(Adapter()["method"], "auto");
    EXPECT_FALSE(view.List().Rows()[0].connected);

    // Delete removes it and says so in the banner.
    view.List().Select(0);
    Pump();
    view.List().DeleteButton().OnClick();
    ASSERT_TRUE(PumpUntil([&] { return view.List().Rows().empty(); }, 5000));
}
