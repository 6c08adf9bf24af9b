// The audio effect page in the window against the real system-support
// service, the firmware simulator and the audio simulator: its items with and
// without the automatic one, the check popup, and the mode read back.
#include "tests/modules/AudioSimProcess.h"
#include "tests/service/ServiceUnderTest.h"
#include "tests/settings/SettingsWindowFixture.h"

#include "foundation/LocalizedString.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "ui/settings/ViewAudio.h"

#include <QTest>
#include <QWidget>

using namespace settingstest;

namespace {

constexpr int kPage = 24;

std::wstring Stored(const std::wstring& section, const std::wstring& key)
{
    std::wstring value;
    SettingsDataBase::Get(section, key, value);
    return value;
}

Json::Value Effect() { return testsupport::AudioSimProcess::Status()["effect"]; }

int SetEffect(const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"set", "effect"};
    all.insert(all.end(), args.begin(), args.end());
    return testsupport::AudioSimProcess::Cli(all);
}

class AudioWindow : public WindowFixture {
protected:
    AudioWindow() { startCategory = 5; }
    void BeforeOpen() override
    {
        ASSERT_TRUE(audio.Start(profile.empty() ? "default" : profile));
        ASSERT_TRUE(service.Start(root.Path()));
    }
    ViewAudio& Audio() { return dynamic_cast<ViewAudio&>(*View(kPage)); }
    // Chooses an item as the list would, and reads the page again as its activation would.
    void Choose(int index)
    {
        Audio().OnControlEvent(ViewAudio::kIdMode, index);
        Pump();
    }
    int Reread()
    {
        Audio().QueryActive()();
        return Audio().ModeDropDown().GetCurrentItem();
    }

    testsupport::AudioSimProcess audio;
    testsupport::ServiceUnderTest service;
};

class DefaultAudioWindow : public AudioWindow {};

class ClassicAudioWindow : public AudioWindow {
protected:
    ClassicAudioWindow() { profile = "classic"; }
};

}  // namespace

TEST(ViewAudioIndexTest, ModeValuesAndItemsWithAndWithoutTheAutomaticItem)
{
    struct Case {
        int value;
        int withAuto;
        int withoutAuto;
    };
    // 5 (another mode) and 6 (not identified) have no item, nor automatic without its item.
    const Case cases[] = {{-1, -1, -1}, {0, 0, -1}, {1, 1, 0}, {2, 2, 1}, {3, 3, 2},
                          {4, 4, 3},    {5, -1, -1}, {6, -1, -1}, {7, -1, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(ViewAudio::IndexOf(c.value, true), c.withAuto) << c.value;
        EXPECT_EQ(ViewAudio::IndexOf(c.value, false), c.withoutAuto) << c.value;
        if (c.withAuto >= 0) {
            EXPECT_EQ(ViewAudio::ValueOf(c.withAuto, true), c.value);
        }
        if (c.withoutAuto >= 0) {
            EXPECT_EQ(ViewAudio::ValueOf(c.withoutAuto, false), c.value);
        }
    }
    EXPECT_EQ(ViewAudio::ValueOf(5, true), -1);
    EXPECT_EQ(ViewAudio::ValueOf(4, false), -1);
    EXPECT_EQ(ViewAudio::ValueOf(-1, false), -1);
}

TEST_F(DefaultAudioWindow, AutomaticAsksOnceAndStandardAfterItStaysStandard)
{
    ViewAudio& view = Audio();
    ASSERT_TRUE(view.IsWindowVisible());
    EXPECT_EQ(view.Info().title, GetLocalizedString(L"PC_NORVANESETTINGS_AUDIOEFFECT_TITLE"));
    ASSERT_TRUE(view.HasAutoItem()) << "the machine has the colour engine";
    const std::vector<std::wstring> items = view.ModeDropDown().GetItems();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0], GetLocalizedString(L"PC_NORVANESETTINGS_MODE_AUTO"));
    EXPECT_EQ(items[4], GetLocalizedString(L"PC_NORVANESETTINGS_MODE_AUDIO_GAME"));
    EXPECT_EQ(view.ModeDropDown().GetCurrentItem(), 1) << "standard: the effect is off";

    Choose(3);
    EXPECT_EQ(Effect()["mode"].asInt(), 55);
    EXPECT_EQ(Effect()["subMode"].asInt(), 0);
    EXPECT_FALSE(view.AutoPopup().IsWindow()) << "only automatic asks";

    // Automatic: the popup, ticked at the start; OK stores the tick and it is not shown again.
    Choose(0);
    ASSERT_TRUE(view.AutoPopup().IsWindow() && view.AutoPopup().IsShown());
    EXPECT_EQ(view.AutoPopup().GetInfo().id, ViewAudio::kPopupId);
    EXPECT_EQ(view.AutoPopup().GetInfo().message, GetLocalizedString(L"PC_NORVANESETTINGS_POPUP_AUTOAUDIO"));
    EXPECT_EQ(Stored(L"ModuleAudioEffect", L"AudioEffect_Auto"), L"1");
    EXPECT_FALSE(Effect()["enabled"].asBool()) << "automatic starts from standard";
    QTest::mouseClick(view.AutoPopup().FirstButton().GetSafeHwnd(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    ASSERT_TRUE(PumpUntil([&] { return Stored(L"ViewAudio", L"DoNotShowPopup") == L"1"; }));
    ASSERT_TRUE(PumpUntil([&] { return !view.AutoPopup().IsShown(); }));
    EXPECT_EQ(Reread(), 0);

    // Standard after automatic stays standard: automatic mode is left.
    Choose(1);
    EXPECT_EQ(Stored(L"ModuleAudioEffect", L"AudioEffect_Auto"), L"0");
    EXPECT_EQ(Reread(), 1);
    Choose(0);
    EXPECT_FALSE(view.AutoPopup().IsShown()) << "ticked before";
    EXPECT_EQ(Reread(), 0);

    // Anything but a tick is stored as "0"; another popup's answer is not ours.
    view.OnEvent(L"OnPopupClose", L"{\"Id\":\"11\",\"Data\":\"yes\"}");
    EXPECT_EQ(Stored(L"ViewAudio", L"DoNotShowPopup"), L"0");
    view.OnEvent(L"OnPopupClose", L"{\"Id\":\"12\",\"Data\":\"1\"}");
    EXPECT_EQ(Stored(L"ViewAudio", L"DoNotShowPopup"), L"0");
}

TEST_F(ClassicAudioWindow, WithoutTheEngineFourItemsFromStandard)
{
    ViewAudio& view = Audio();
    EXPECT_FALSE(view.HasAutoItem());
    ASSERT_EQ(view.ModeDropDown().GetItems().size(), 4u);
    EXPECT_EQ(view.ModeDropDown().GetItems()[0], GetLocalizedString(L"PC_NORVANESETTINGS_MODE_AUDIO_STANDARD"));
    EXPECT_EQ(view.ModeDropDown().GetCurrentItem(), 0);
    Choose(3);
    EXPECT_EQ(Effect()["mode"].asInt(), 55);
    EXPECT_EQ(Effect()["subMode"].asInt(), 1);
    EXPECT_FALSE(view.AutoPopup().IsWindow());
    ASSERT_EQ(SetEffect({"on", "50"}), 0);
    EXPECT_EQ(Reread(), 1);
    // A mode the page does not offer selects no item.
    ASSERT_EQ(SetEffect({"on", "55", "2"}), 0);
    EXPECT_EQ(Reread(), -1);
    ASSERT_EQ(SetEffect({"on", "60"}), 0);
    EXPECT_EQ(Reread(), -1);
}
