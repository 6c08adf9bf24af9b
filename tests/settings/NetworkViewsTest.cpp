// The mobile-broadband view (Network) in the window, against the simulated
// machine's modem through the module in this process.
#include "tests/settings/SettingsWindowFixture.h"

#include "foundation/LocalizedString.h"
#include "foundation/SettingsDataBase.h"
#include "ui/settings/ViewMbnNetwork.h"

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
