// ModuleQuickSettings in-process, with stand-in modules answering Support.
#include "tests/notify/PipeServiceRecorder.h"
#include "tests/support/TestMachineRoot.h"

#include "foundation/Logger.h"
#include "foundation/LoggerObserver.h"
#include "foundation/SettingsDataBase.h"
#include "foundation/SystemInfo.h"
#include "messaging/SerializeUtil.h"
#include "modules/framework/ModuleRegistry.h"
#include "modules/power/ModuleQuickSettings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using testsupport::PipeServiceRecorder;
using testsupport::TestMachineRoot;

namespace {

class StandInModule : public IModule {
public:
    // Reports a fixed type and a fixed OnSupport answer, so the test decides which module types
    // ModuleQuickSettings treats as supported.
    StandInModule(int type, bool supported) : type_(type), supported_(supported) {}
    int GetType() override { return type_; }
    bool OnSupport() override { return supported_; }

private:
    int type_;
    bool supported_;
};

class LogCapture : public LoggerObserver {
public:
    // Observes the Logger for its own lifetime only. Tests create it after the steps whose log
    // lines must not be counted.
    LogCapture() { Logger::AddObserver(this); }
    ~LogCapture() override { Logger::RemoveObserver(this); }
    void OnLogLine(const std::wstring& line) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    }
    // Counts lines that contain text anywhere. The level tag such as "[ERR]" is part of text so
    // that the level is checked too.
    size_t Count(const std::wstring& text) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const auto& line : lines_) {
            n += line.find(text) != std::wstring::npos ? 1 : 0;
        }
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::wstring> lines_;
};

std::wstring Stored()
{
    std::wstring value;
    // The result of Get is not checked, so the value stays empty when the key is missing.
    SettingsDataBase::Get(ModuleQuickSettings::kSection, L"QuickTile", value);
    return value;
}

// Expected lists are built with Vec2Json, so a comparison holds only for text in exactly that
// serialised form.
std::wstring List(const std::vector<std::wstring>& types) { return SerializeUtil::Vec2Json(types); }

class ModuleQuickSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The debug level is needed for the "[DBG]" lines that the support and service-start tests
        // count.
        Logger::SetLevel(Logger::kLevelDebug);
        // This machine: lid start, silent, keyboard light, battery protection,
        // display colour and performance modes; no USB charging, no charge lend.
        for (auto [type, supported] : std::vector<std::pair<int, bool>>{
                 {1, true}, {3, true}, {5, true}, {6, true}, {11, true}, {38, true}, {2, false}, {26, false}}) {
            // The fixture owns the modules and the registry gets raw pointers. Types 2 and 26 are
            // registered but answer unsupported.
            modules_.push_back(std::make_unique<StandInModule>(type, supported));
            RegisterModule(modules_.back().get());
        }
        RegisterModule(&module_);
    }

    std::wstring Call(const std::wstring& key, std::wstring value = std::wstring())
    {
        // CustomData writes its answer into value by reference. Call returns value, so a key that
        // answers nothing gives back its input.
        module_.CustomData(key, value);
        return value;
    }

    TestMachineRoot root_;
    std::vector<std::unique_ptr<StandInModule>> modules_;
    ModuleQuickSettings module_;
    // The six types whose StandInModule answers supported, in registration order.
    const std::wstring all_ = List({L"1", L"3", L"5", L"6", L"11", L"38"});
};

}  // namespace

TEST_F(ModuleQuickSettingsTest, LoadDropsUnsupportedEntriesAndLeavesTheStoredListAlone)
{
    ASSERT_EQ(SettingsDataBase::Set(ModuleQuickSettings::kSection, L"QuickTile", L"[\"5\",\"26\"]"), 0u);
    // Type 26 is unsupported and is dropped from the answer, while the stored text is not
    // rewritten.
    EXPECT_EQ(Call(L"Load"), List({L"5"}));
    EXPECT_EQ(Stored(), L"[\"5\",\"26\"]");
    // Order is the stored order; an entry without a tile kind (7) is the menu's business.
    ASSERT_EQ(SettingsDataBase::Set(ModuleQuickSettings::kSection, L"QuickTile", L"[\"38\",\"2\",\"1\",\"11\"]"), 0u);
    // Type 2 is dropped and the remaining types keep the stored order 38, 1, 11.
    EXPECT_EQ(Call(L"Load"), List({L"38", L"1", L"11"}));
}

TEST_F(ModuleQuickSettingsTest, LoadWithoutAUsableListAnswersAndStoresTheDefault)
{
    EXPECT_EQ(Call(L"All"), all_);
    const std::wstring deep = std::wstring(2000, L'[') + std::wstring(2000, L']');  // past the reader's limit
    const wchar_t* const unusable[] = {
        nullptr,                       // nothing stored
        L"{\"1\":\"3\"}",              // not an array
        L"garbage",
        L"[\"26\",\"2\",\"8\"]",       // nothing of it is supported
        L"[]",
        deep.c_str(),
    };
    for (const wchar_t* stored : unusable) {
        SCOPED_TRACE(stored ? SerializeUtil::ToUtf8(stored) : "missing");
        // nullptr comes first, so it runs before anything is stored in this test. Each later entry
        // overwrites the default that the previous pass stored.
        if (stored != nullptr) {
            ASSERT_EQ(SettingsDataBase::Set(ModuleQuickSettings::kSection, L"QuickTile", stored), 0u);
        }
        // The input "ignored" shows that Load's answer does not depend on the value passed in.
        EXPECT_EQ(Call(L"Load", L"ignored"), all_);
        EXPECT_EQ(Stored(), all_);
    }
}

TEST_F(ModuleQuickSettingsTest, SaveStoresOnlyListsOfKnownModuleTypes)
{
    // An accepted Save echoes its input unchanged, whitespace included, but stores the list in
    // Vec2Json form.
    EXPECT_EQ(Call(L"Save", L"[\"5\", \"1\",\n\"38\"]"), L"[\"5\", \"1\",\n\"38\"]");
    EXPECT_EQ(Stored(), List({L"5", L"1", L"38"}));

    LogCapture log;
    const std::wstring deep = std::wstring(2000, L'[') + std::wstring(2000, L']');  // past the reader's limit
    const wchar_t* const refused[] = {
        L"", L"garbage", L"{\"Tiles\":[\"1\"]}", L"[1,3]", L"[\"0\"]", L"[\"39\"]", L"[\"-1\"]", L"[\"01\"]",
        L"[\"1 \"]", L"[\"abc\"]", L"[[\"1\"]]", L"[\"1\",null]", L"\"1\"", L"[\"5\"] trailing", deep.c_str(),
    };
    for (const wchar_t* text : refused) {
        SCOPED_TRACE(SerializeUtil::ToUtf8(text));
        // Every refused text leaves in place the list stored by the first Save.
        EXPECT_EQ(Call(L"Save", text), text);  // the output is the input
        EXPECT_EQ(Stored(), List({L"5", L"1", L"38"}));
    }
    // One error line per refused text, which is fifteen for the array above.
    EXPECT_EQ(log.Count(L"[ERR]ModuleQuickSettings::OnCustomData Save fail: 87"), std::size(refused));
    // Exactly one of the refused inputs also logs a tile-list error.
    EXPECT_EQ(log.Count(L"[ERR]ModuleQuickSettings tile list: "), 1u);
    // Other keys change nothing.
    EXPECT_EQ(Call(L"Other", L"x"), L"x");
}

TEST_F(ModuleQuickSettingsTest, SwitchingStoresTheValueAndUpdatesTheTray)
{
    PipeServiceRecorder service(L"NorSysSupSvc");
    ASSERT_TRUE(service.IsListening());
    // With no OnOff stored, GetOnOff answers 0.
    EXPECT_EQ(module_.GetOnOff(), 0);  // missing counts as off
    module_.SetOnOff(1);
    EXPECT_EQ(module_.GetOnOff(), 1);
    EXPECT_TRUE(service.WaitFor({L"\"TrayUpdate\"", L"\"TRAY_QUICK_ON\""}, std::chrono::seconds(5)));
    module_.SetOnOff(0);
    std::wstring stored;
    // Switching off stores "0" rather than removing the key.
    SettingsDataBase::Get(ModuleQuickSettings::kSection, L"OnOff", stored);
    EXPECT_EQ(stored, L"0");
    EXPECT_TRUE(service.WaitFor({L"\"TrayUpdate\"", L"\"TRAY_QUICK_OFF\""}, std::chrono::seconds(5)));
}

TEST_F(ModuleQuickSettingsTest, SupportedOnNotebooksAndConvertiblesOnly)
{
    const std::pair<const wchar_t*, bool> cases[] = {{L"1", true}, {L"4", true}, {L"2", false}, {L"3", false}};
    for (const auto& [sku, supported] : cases) {
        // SystemInfo is reset on each pass so the new SkuType is read again.
        ResetSystemInfoForTesting();
        ASSERT_EQ(SettingsDataBase::Set(L"System", L"SkuType", sku), 0u);
        LogCapture log;
        EXPECT_EQ(module_.Support(), supported) << SerializeUtil::ToUtf8(sku);
        // The "NP" debug line appears only for the supported sku types, once each.
        EXPECT_EQ(log.Count(L"[DBG]ModuleQuickSettings NP"), supported ? 1u : 0u);
    }
}

TEST_F(ModuleQuickSettingsTest, ServiceStartAnnouncesTheTrayEntryOnceTenSecondsLater)
{
    PipeServiceRecorder service(L"NorSysSupSvc");
    ASSERT_TRUE(service.IsListening());
    // OnOff is stored as "1", so the delayed announcement is TRAY_QUICK_ON.
    ASSERT_EQ(SettingsDataBase::Set(ModuleQuickSettings::kSection, L"OnOff", L"1"), 0u);
    LogCapture log;
    const auto started = std::chrono::steady_clock::now();
    module_.OnServiceStart();
    ASSERT_TRUE(service.WaitFor({L"\"TRAY_QUICK_ON\""}, std::chrono::seconds(15)));
    // The 9900 ms bound leaves a little room for timer imprecision below the ten-second delay.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(9900));
    EXPECT_EQ(log.Count(L"[DBG]ModuleQuickSettings:OnServiceStart - Delay 10sec"), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a one-shot: nothing follows
    // After another 1.5 s the service has still seen exactly one request.
    EXPECT_EQ(service.Requests().size(), 1u);
}
