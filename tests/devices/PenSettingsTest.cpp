// The pen modules on the simulated firmware, in-process: the gesture settings
// and their checks, the battery notice's checks, the action table against the
// default gestures, and the Bluetooth pen's support and application table.
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "messaging/SerializeUtil.h"
#include "modules/devices/ModuleBTStylo.h"
#include "modules/devices/ModulePenMotion.h"
#include "modules/devices/PenActionTable.h"
#include "platform/StringConv.h"
#include "tests/framework/SimMachine.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

using testsupport::ReadFileBytes;

namespace {

// Reads the settings file as raw bytes, so a test can compare it byte for byte before and after a
// call. The wide path from FilePath is turned into UTF-8 for ReadFileBytes.
std::string SettingsBytes() { return ReadFileBytes(platform::StringConv::WideToUtf8(SettingsDataBase::FilePath())); }

// Builds the JSON object that SetGestureAction takes: App, Gesture and Action, all as strings, so
// an action code such as 3 travels as "3".
std::wstring Gesture(const std::wstring& app, const std::wstring& gesture, const std::wstring& action)
{
    return SerializeUtil::Map2Json({{L"App", app}, {L"Gesture", gesture}, {L"Action", action}});
}

// By member order, root_ is built before sim_ and destroyed after it, so the simulated machine
// lives inside the test's own machine root.
class PenFixture : public ::testing::Test {
protected:
    // ASSERT in SetUp ends the test at once if the simulated machine does not start.
    void SetUp() override { ASSERT_TRUE(sim_.Start()); }
    // The toasts the module raised are started on a thread of their own: over before the process ends.
    void TearDown() override { EXPECT_TRUE(EventHelper::Instance().WaitForLaunches(std::chrono::seconds(10))); }

    testsupport::TestMachineRoot root_;
    testsupport::SimMachine sim_;
};

}  // namespace

TEST_F(PenFixture, OutsideTextNeverBecomesASectionOrKeyAndLeavesTheFileByteForByte)
{
    ModulePenMotion pen;
    ASSERT_TRUE(pen.Support());
    // Initialize runs first so the settings file exists; the test asserts it is not empty before
    // any bad input is tried.
    ASSERT_TRUE(pen.CustomData(L"Initialize"));
    const std::string before = SettingsBytes();
    ASSERT_FALSE(before.empty());

    // Each entry names a CustomData call and its payload: a section break inside the App name,
    // "UseApp" as a gesture name, the action codes "abc" and "99", a 65-character name, text that
    // is not JSON, and odd or empty UseApp names.
    struct Bad {
        const wchar_t* key;
        std::wstring value;
    } bad[] = {
        {L"SetGestureAction", Gesture(L"X]\r\n[Global", L"GESTURE_UP", L"3")},
        {L"SetGestureAction", Gesture(L"POWERPOINT", L"UseApp", L"3")},
        {L"SetGestureAction", Gesture(L"POWERPOINT", L"GESTURE_UP", L"abc")},
        {L"SetGestureAction", Gesture(L"POWERPOINT", L"GESTURE_UP", L"99")},
        {L"SetGestureAction", Gesture(std::wstring(65, L'A'), L"GESTURE_UP", L"3")},
        {L"SetGestureAction", L"not json"},
        {L"SetUseApp", L"X]\r\n[Global"},
        {L"SetNoUseApp", L"../GLOBAL"},
        {L"SetUseApp", L""},
    };
    // Every entry must be refused, and the file must be unchanged after each call, not just at the
    // end, so a failure points at the exact input.
    for (Bad& b : bad) {
        SCOPED_TRACE(platform::StringConv::WideToUtf8(b.value));
        // CustomData can write its answer into the string it is given, as GetGestureAction does
        // below, so each call gets a copy of the table's value.
        std::wstring value = b.value;
        EXPECT_FALSE(pen.CustomData(b.key, value));
        EXPECT_EQ(SettingsBytes(), before);
    }

    // A valid request must still succeed after all the refusals. This shows the checks reject only
    // bad input, not every write.
    std::wstring good = Gesture(L"POWERPOINT", L"GESTURE_UP", L"3");
    ASSERT_TRUE(pen.CustomData(L"SetGestureAction", good));
    std::wstring app = L"POWERPOINT";
    ASSERT_TRUE(pen.CustomData(L"GetGestureAction", app));
    // GetGestureAction replaces the app name with a JSON array; the GESTURE_UP action set to 3 is
    // expected at index 2.
    EXPECT_EQ(SerializeUtil::Json2Vec(app)[2], L"3");
    std::wstring off = L"MICROSOFT.WINDOWS.PHOTOS";
    ASSERT_TRUE(pen.CustomData(L"SetNoUseApp", off));
    std::wstring read = L"MICROSOFT.WINDOWS.PHOTOS";
    ASSERT_TRUE(pen.CustomData(L"GetUseApp", read));
    // GetUseApp also answers in place: after SetNoUseApp the same string holds "0".
    EXPECT_EQ(read, L"0");
}

TEST_F(PenFixture, InitializeWritesTheDefaultTableOnlyWhereUseAppIsMissing)
{
    ModulePenMotion pen;
    // This runs before Initialize, so an unknown app answers eight empty strings rather than
    // failing.
    std::wstring never = L"NEVER.SEEN";
    ASSERT_TRUE(pen.CustomData(L"GetGestureAction", never));
    EXPECT_EQ(SerializeUtil::Json2Vec(never), std::vector<std::wstring>(8));

    // Writing UseApp=0 straight into the section PenMotion_POWERPOINT makes POWERPOINT look
    // already set up.
    SettingsDataBase::Set(L"PenMotion_POWERPOINT", L"UseApp", L"0");
    ASSERT_TRUE(pen.CustomData(L"Initialize"));
    std::wstring global = L"GLOBAL";
    ASSERT_TRUE(pen.CustomData(L"GetGestureAction", global));
    // These GLOBAL defaults are the same eight codes as the GLOBAL row in PenActionTableTest.
    EXPECT_EQ(SerializeUtil::Json2Vec(global),
              (std::vector<std::wstring> {L"25", L"26", L"27", L"28", L"29", L"30", L"3", L"5"}));
    std::wstring useApp = L"GLOBAL";
    ASSERT_TRUE(pen.CustomData(L"GetUseApp", useApp));
    EXPECT_EQ(useApp, L"1");
    // An application the user has set up keeps its settings.
    std::wstring powerpoint = L"POWERPOINT";
    ASSERT_TRUE(pen.CustomData(L"GetGestureAction", powerpoint));
    // POWERPOINT still reads eight empty entries, not its default row {6, 32, 0, 0, 2, 4, 0, 0},
    // because its UseApp key was already there.
    EXPECT_EQ(SerializeUtil::Json2Vec(powerpoint), std::vector<std::wstring>(8));
}

TEST_F(PenFixture, ABatteryNoticeTakesALevelFrom0To100Only)
{
    ModulePenMotion pen;
    // The refused values are a negative number, letters, 101, an empty string and a number with a
    // trailing "%". The accepted ones include both ends of the range, 0 and 100.
    for (const wchar_t* wrong : {L"-1", L"abc", L"101", L"", L"25%"}) {
        std::wstring value = wrong;
        EXPECT_FALSE(pen.CustomData(L"STYLO_BATTNOTI", value)) << platform::StringConv::WideToUtf8(wrong);
    }
    for (const wchar_t* level : {L"0", L"25", L"100"}) {
        std::wstring value = level;
        EXPECT_TRUE(pen.CustomData(L"STYLO_BATTNOTI", value)) << platform::StringConv::WideToUtf8(level);
    }
}

TEST_F(PenFixture, TheGarageAnswersWhereThePenIsAndAResetIsRefusedWhileItIsOut)
{
    ModulePenMotion pen;
    // The default simulated machine reports 0; "pen out" turns this into 1 and "pen absent" into
    // -1.
    EXPECT_EQ(ModulePenMotion::CheckPenInOut(), 0);
    ASSERT_EQ(testsupport::SimMachine::Cli({"pen", "out"}), 0);
    EXPECT_EQ(ModulePenMotion::CheckPenInOut(), 1);
    std::wstring reset;
    // While the pen is out, the call itself still returns true, but the answer written back is
    // "-1".
    ASSERT_TRUE(pen.CustomData(L"StyloReset", reset));
    EXPECT_EQ(reset, L"-1");
    ASSERT_EQ(testsupport::SimMachine::Cli({"pen", "absent"}), 0);
    EXPECT_EQ(ModulePenMotion::CheckPenInOut(), -1);
}

TEST(PenActionTableTest, EveryDefaultCodeHasAnActionAndEveryViewLabelACode)
{
    // Each default row holds eight action codes, in the same slot order as the array
    // GetGestureAction returns. Code 0 appears too, so Find must also know it.
    const std::map<std::wstring, std::vector<int>> defaults = {
        {L"GLOBAL", {25, 26, 27, 28, 29, 30, 3, 5}},        {L"POWERPOINT", {6, 32, 0, 0, 2, 4, 0, 0}},
        {L"NORVANEAPPS.RECORDER", {33, 34, 0, 0, 0, 0, 0, 0}}, {L"MICROSOFT.WINDOWS.PHOTOS", {0, 0, 0, 0, 21, 22, 16, 17}},
        {L"NORVANEAPPS.PHOTOALBUM", {0, 0, 0, 0, 21, 22, 0, 0}}, {L"MILLIE", {25, 30, 23, 24, 21, 22, 3, 5}},
    };
    for (const auto& [app, codes] : defaults) {
        for (int code : codes) {
            const PenAction* action = PenActionTable::Find(code);
            ASSERT_NE(action, nullptr) << code;
            // The global drop-downs can show every global default.
            if (app == L"GLOBAL") {
                EXPECT_TRUE(action->global) << code;
            }
        }
    }
    // For CodeOf, any result of 0 or more counts as found. Labels such as PLAYPAUSE, UP, DOWN,
    // LEFT, RIGHT, ENTER and ESC appear in both lists, so they are looked up with both flag
    // values.
    for (const wchar_t* label :
         {L"PC_NORVANESETTINGS_BTSTYLO_PLAYPAUSE", L"PC_NORVANESETTINGS_BTSTYLO_MUTE", L"PC_NORVANESETTINGS_BTSTYLO_VOLUMEUP",
          L"PC_NORVANESETTINGS_BTSTYLO_VOLUMEDOWN", L"PC_NORVANESETTINGS_BTSTYLO_SKIPBACK",
          L"PC_NORVANESETTINGS_BTSTYLO_SKIPFORWARD", L"PC_NORVANESETTINGS_BTSTYLO_UP", L"PC_NORVANESETTINGS_BTSTYLO_DOWN",
          L"PC_NORVANESETTINGS_BTSTYLO_LEFT", L"PC_NORVANESETTINGS_BTSTYLO_RIGHT", L"PC_NORVANESETTINGS_BTSTYLO_ENTER",
          L"PC_NORVANESETTINGS_BTSTYLO_ESC", L"PC_NORVANESETTINGS_BTSTYLO_SLEEP", L"PC_NORVANESETTINGS_BTSTYLO_DONOTHING"}) {
        EXPECT_GE(PenActionTable::CodeOf(label, false), 0) << platform::StringConv::WideToUtf8(label);
    }
    for (const wchar_t* label :
         {L"PC_NORVANESETTINGS_BTSTYLO_NEXT", L"PC_NORVANESETTINGS_BTSTYLO_PREV", L"PC_NORVANESETTINGS_BTSTYLO_NOTCONFIG",
          L"PC_NORVANESETTINGS_BTSTYLO_NEXTPAGE", L"PC_NORVANESETTINGS_BTSTYLO_PREVPAGE", L"PC_NORVANESETTINGS_BTSTYLO_PPF5",
          L"PC_NORVANESETTINGS_BTSTYLO_PPSHIFTF5", L"PC_NORVANESETTINGS_BTSTYLO_LASERPOINTER",
          L"PC_NORVANESETTINGS_BTSTYLO_RECORDSTOP", L"PC_NORVANESETTINGS_BTSTYLO_BOOKMARK",
          L"PC_NORVANESETTINGS_BTSTYLO_ZOOMIN", L"PC_NORVANESETTINGS_BTSTYLO_ZOOMOUT",
          L"PC_NORVANESETTINGS_BTSTYLO_PLAYPAUSE", L"PC_NORVANESETTINGS_BTSTYLO_DOWN", L"PC_NORVANESETTINGS_BTSTYLO_UP",
          L"PC_NORVANESETTINGS_BTSTYLO_LEFT", L"PC_NORVANESETTINGS_BTSTYLO_RIGHT", L"PC_NORVANESETTINGS_BTSTYLO_ENTER",
          L"PC_NORVANESETTINGS_BTSTYLO_ESC"}) {
        EXPECT_GE(PenActionTable::CodeOf(label, true), 0) << platform::StringConv::WideToUtf8(label);
    }
}

// The application language is read once per process: one test per language.
TEST_F(PenFixture, TheBluetoothPenIsNotSupportedOutsideTheKoreanLanguageEvenWithItsDevice)
{
    ModuleBTStylo stylo;
    // The language is written before Support is called; with 0409 the test expects no support.
    SettingsDataBase::Set(L"Global", L"Lang", L"0409");
    EXPECT_FALSE(stylo.Support());
}

TEST_F(PenFixture, TheBluetoothPenNeedsTheKoreanLanguageAndItsDeviceAndTakesOnly0And1)
{
    ModuleBTStylo stylo;
    SettingsDataBase::Set(L"Global", L"Lang", L"0412");
    EXPECT_TRUE(stylo.Support());
    // The log is cleared after Support, so only the traffic that SetValue causes is checked.
    sim_.ClearLog();
    stylo.SetValue(2);  // only logged: no codes go to the firmware (byte 22 = 0x02)
    for (const Json::Value& entry : sim_.Log()) {
        const std::string input = entry["input"].asString();
        // The log input is hex text, two characters per byte. Any entry longer than 68 characters
        // that has "91" at characters 6–7 and "02" at 66–67 fails the test.
        EXPECT_FALSE(input.size() > 68 && input.substr(6, 2) == "91" && input.substr(66, 2) == "02") << input;
    }
}

TEST(PenAppTableTest, TheFirstEntryMatchingThePathOrTheTitleWins)
{
    // The cases give a process path and a window title; matching may use either. Both Korean
    // titles are compared as they stand.
    struct Case {
        const char* path;
        const char* title;
        const char* key;  // nullptr: no entry
    } cases[] = {
        {"/opt/office/powerpoint.bin", "", "POWERPOINT"},
        {"/usr/bin/eog", "사진 - holiday.jpg", "MICROSOFT.WINDOWS.PHOTOS"},
        {"/usr/bin/album", "Norvane Album", nullptr},  // the stored title is compared with the upper-cased one
        {"/usr/bin/gom", "곰플레이어", "곰플레이어"},
        {"/usr/bin/gedit", "notes.txt", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ModuleBTStylo::PenAppEntry* entry = ModuleBTStylo::Match(c.path, c.title);
        if (c.key == nullptr) {
            EXPECT_EQ(entry, nullptr);
        } else {
            // ASSERT rather than EXPECT, so a missing entry stops the case before entry->key is
            // read.
            ASSERT_NE(entry, nullptr);
            EXPECT_STREQ(entry->key, c.key);
        }
    }
}
