// The mobile-broadband view (Network) in the window, against the simulated
// machine's modem through the module in this process.
#include "tests/settings/SettingsWindowFixture.h"

#include "foundation/LocalizedString.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "messaging/SerializeUtil.h"
#include "tests/service/ServiceUnderTest.h"
#include "ui/settings/ViewMbnNetwork.h"
#include "ui/settings/CustomEdit.h"
#include "ui/settings/DlgEdit.h"
#include "ui/toolkit/WtsResources.h"
#include "ui/settings/ViewWiredNetwork.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QtTest/QTest>

#include <map>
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

namespace {

std::vector<std::map<std::wstring, std::wstring>> StoredProfiles()
{
    std::wstring stored;
    SettingsDataBase::Get(L"ModuleWired", L"Profiles", stored);
    std::vector<std::map<std::wstring, std::wstring>> out;
    for (const std::wstring& text : SerializeUtil::Json2Vec(stored)) {
        out.push_back(SerializeUtil::Json2Map(text));
    }
    return out;
}

// Fills the editor's six fields.
void Fill(PopupWiredNetwork& editor, const std::vector<std::wstring>& texts)
{
    editor.Field(0)->Edit()->setText(QString::fromStdWString(texts[0]));
    for (int i = 1; i < PopupWiredNetwork::kFields; ++i) {
        editor.Field(i)->SetText(texts[static_cast<size_t>(i)]);
    }
}

bool FocusIn(DlgEdit* field) { return field->HasFocusInside(); }

}  // namespace

TEST_F(WiredWindow, TheEditorStoresTheProfileSaysWhyAnAddressIsRefusedAndStaysOpenWithoutTheService)
{
    ViewWiredNetwork& view = Wired();
    ASSERT_TRUE(view.IsWindowVisible());
    PopupWiredNetwork& editor = view.Editor();
    view.OnControlEvent(ViewWiredNetwork::kIdAdd, 0);
    ASSERT_TRUE(PumpUntil([&] { return editor.IsShown(); }));
    EXPECT_FALSE(editor.IsEdit());
    EXPECT_EQ(editor.GetInfo().title, GetLocalizedString(L"PC_NORVANESETTINGS_WIRED_ADD"));
    // On automatic addressing the fields start empty; an empty address field reads 0.0.0.0.
    EXPECT_EQ(editor.Field(1)->GetText(), L"0.0.0.0");

    // Tab released in a field goes to the next one, round from the last to the name; Shift+Tab back.
    editor.Field(0)->Focus();
    Pump();
    QTest::keyClick(editor.Field(0)->Edit(), Qt::Key_Tab);
    EXPECT_TRUE(FocusIn(editor.Field(1)));
    editor.Field(5)->Focus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(FocusIn(editor.Field(0)));
    QTest::keyClick(editor.Field(0)->Edit(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_TRUE(FocusIn(editor.Field(5)));
    // Typing reaches the field; the name takes 20 characters at most.
    editor.Field(0)->Edit()->clear();
    editor.Field(0)->Focus();
    QTest::keyClicks(editor.Field(0)->Edit(), "A name longer than twenty");
    EXPECT_EQ(editor.Field(0)->GetText(), L"A name longer than t");

    // Refused: the message of the code, the popup stays, nothing is stored.
    struct Case {
        std::vector<std::wstring> fields;
        const wchar_t* message;
    };
    // The address entries deliver 0.0.0.0 for an empty field: the gateway and the
    // primary DNS server must be filled in, the secondary may stay empty.
    const Case cases[] = {
        {{L"Lo", L"127.0.0.1", L"255.0.0.0", L"10.0.0.1", L"8.8.8.8", L""}, L"PC_NORVANESETTINGS_ERROR_WIRED_IP"},
        {{L"Gw", L"10.0.0.5", L"255.0.0.0", L"", L"8.8.8.8", L""}, L"PC_NORVANESETTINGS_ERROR_WIRED_GATEWAY"},
        {{L"M4", L"10.0.0.5", L"255.255.0.252", L"10.0.0.1", L"8.8.8.8", L""}, L"PC_NORVANESETTINGS_ERROR_WIRED_SUBNET"},
        {{L"Mask", L"192.168.0.9", L"255.255.0.0", L"192.168.0.1", L"8.8.8.8", L""},
         L"PC_NORVANESETTINGS_ERROR_WIRED_SUBNET"},
        {{L"Dns", L"10.0.0.5", L"255.0.0.0", L"10.0.0.1", L"", L""}, L"PC_NORVANESETTINGS_ERROR_WIRED_DNS1"},
        {{L"Dns2", L"10.0.0.5", L"255.0.0.0", L"10.0.0.1", L"8.8.8.8", L"8.8.8.8"}, L"PC_NORVANESETTINGS_ERROR_WIRED_DNS2"},
        {{L"Office", L"10.0.0.5", L"255.0.0.0", L"10.0.0.1", L"8.8.8.8", L""}, L"PC_NORVANESETTINGS_ERROR_WIRED_NAME"},
    };
    for (const Case& c : cases) {
        Fill(editor, c.fields);
        editor.PressEnter();
        Pump();
        EXPECT_TRUE(editor.IsShown()) << SerializeUtil::ToUtf8(c.fields[0]);
        EXPECT_EQ(editor.Message(), GetLocalizedString(c.message)) << SerializeUtil::ToUtf8(c.fields[0]);
        EXPECT_EQ(StoredProfiles().size(), 1u);
    }

    // The service stopped: the popup stays open and says the profile was not saved.
    service.Stop();
    Fill(editor, {L"Home", L"10.1.2.3", L"255.0.0.0", L"10.1.2.1", L"1.1.1.1", L""});
    editor.PressEnter();
    Pump();
    EXPECT_TRUE(editor.IsShown());
    EXPECT_EQ(editor.Message(), GetLocalizedString(L"PC_NORVANESETTINGS_ERROR_WIRED_NOT_SAVED"));
    ASSERT_TRUE(service.Start(root.Path()));

    // Saved with an empty name: the IP address is the name; the popup closes and the list shows it.
    Fill(editor, {L"", L"10.1.2.3", L"255.0.0.0", L"10.1.2.1", L"1.1.1.1", L""});
    editor.PressEnter();
    ASSERT_TRUE(PumpUntil([&] { return !editor.IsShown(); }));
    const auto stored = StoredProfiles();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].at(L"ProfileName"), L"10.1.2.3");
    EXPECT_EQ(stored[1].at(L"Gateway"), L"10.1.2.1");
    EXPECT_EQ(stored[1].at(L"PrimaryDnsServer"), L"1.1.1.1");
    EXPECT_EQ(stored[1].at(L"SecondaryDnsServer"), L"0.0.0.0");
    ASSERT_TRUE(PumpUntil([&] { return view.List().Rows().size() == 2; }));

    // Edit keeps the key and takes the changed fields.
    view.List().Select(1);
    Pump();
    view.List().EditButton().OnClick();
    ASSERT_TRUE(PumpUntil([&] { return editor.IsShown(); }));
    EXPECT_TRUE(editor.IsEdit());
    EXPECT_EQ(editor.Field(0)->GetText(), L"10.1.2.3");
    editor.Field(0)->Edit()->setText(QStringLiteral("Home"));
    editor.PressEnter();
    ASSERT_TRUE(PumpUntil([&] { return !editor.IsShown(); }));
    EXPECT_EQ(StoredProfiles()[1].at(L"ProfileName"), L"Home");
    EXPECT_EQ(StoredProfiles()[1].at(L"ProfileKey"), L"1");
}

TEST_F(WiredWindow, TheBusyListIsCoveredInGreyOrInDarkGreyInHighContrast)
{
    CtrlWiredNetList& list = Wired().List();
    const QRect area(0, 0, 400, 120);
    const auto cornerWhileBusy = [&](bool highContrast) {
        Wts::SetHighContrast(highContrast);
        QImage image(area.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        list.DrawD2D(painter, area, 0);
        painter.end();
        return image.pixelColor(area.width() - 2, area.height() - 2);
    };
    list.SetBusy(true);
    const QColor normal = cornerWhileBusy(false);
    const QColor dark = cornerWhileBusy(true);
    list.SetBusy(false);
    Wts::SetHighContrast(false);
    // 80 % of grey 245 (10 in high contrast) over the white list.
    EXPECT_NEAR(normal.red(), 247, 2);
    EXPECT_NEAR(dark.red(), 59, 2);
}

// The password field: the eye shows the key in plain text while it is held,
// the mask comes back on release with the caret at the end, and Enter goes to
// the owner instead of the window.
TEST(DlgEditPassword, TheEyeRevealsWhileHeldAndEnterGoesToTheOwner)
{
    QWidget parent;
    parent.resize(300, 40);
    DlgEdit field(&parent, DlgEdit::kPassword);
    field.setGeometry(0, 0, 300, 40);
    parent.show();
    int entered = 0;
    field.onEnter = [&] { ++entered; };
    field.SetText(L"s3cret");
    ASSERT_NE(field.EyeButton(), nullptr);
    QWidget& eye = *field.EyeButton();
    // 22 wide at the right edge, 5 in from the top, the right and the bottom.
    const qreal scale = Wts::WtsBase::Scale();
    EXPECT_EQ(eye.geometry(), QRect(300 - static_cast<int>(5 * scale) - static_cast<int>(22 * scale),
                                    static_cast<int>(5 * scale), static_cast<int>(22 * scale),
                                    40 - 2 * static_cast<int>(5 * scale)));
    EXPECT_EQ(field.Edit()->displayText(), QString(6, field.Edit()->displayText().at(0)));
    EXPECT_NE(field.Edit()->displayText(), QStringLiteral("s3cret"));

    field.Edit()->setCursorPosition(2);
    QTest::mousePress(&eye, Qt::LeftButton);
    EXPECT_EQ(field.Edit()->displayText(), QStringLiteral("s3cret"));
    const QImage held = eye.grab().toImage();
    EXPECT_EQ(held.pixelColor(1, 1), QColor(218, 218, 218));
    QTest::mouseRelease(&eye, Qt::LeftButton);
    EXPECT_NE(field.Edit()->displayText(), QStringLiteral("s3cret"));
    EXPECT_EQ(field.Edit()->cursorPosition(), 6);
    EXPECT_EQ(field.GetText(), L"s3cret");

    Wts::SetHighContrast(true);
    QTest::mousePress(&eye, Qt::LeftButton);
    EXPECT_EQ(eye.grab().toImage().pixelColor(1, 1), QColor(37, 37, 37));
    QTest::mouseRelease(&eye, Qt::LeftButton);
    Wts::SetHighContrast(false);

    QTest::keyClick(field.Edit(), Qt::Key_Return);
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(field.GetText(), L"s3cret");

    // The other modes have no eye.
    DlgEdit text(&parent, DlgEdit::kText);
    EXPECT_EQ(text.EyeButton(), nullptr);
}
