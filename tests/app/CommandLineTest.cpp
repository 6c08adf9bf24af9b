/*
 * Checks the parsing helpers of the entry program: which mode a command line selects, how argv
 * becomes one wide line, which category a -Go- page opens, and how a screen dpi becomes a display
 * scale. Each test walks a table through one static function and prints the failing input.
 */
#include "app/CommandLine.h"
#include "foundation/DisplayScale.h"

#include <gtest/gtest.h>

using Mode = CommandLine::Mode;

// The table shows the search order. -Toast, with its blank or at the very end, beats -ClearToast
// wherever each stands. -ToastActivated beats -ClearToast, -Background beats -InitSvc, and with no
// switch the mode is Settings.
TEST(CommandLineTest, FirstSwitchInTableOrderDecidesTheMode)
{
    const struct {
        const wchar_t* line;
        Mode mode;
    } cases[] = {
        {L"/opt/NorvaneSettings", Mode::Settings},
        {L"/opt/NorvaneSettings -Toast TOAST_WCL_WAIT", Mode::Toast},
        {L"/opt/NorvaneSettings -ToastActivated", Mode::ToastActivated},  // no blank after Toast
        {L"/opt/NorvaneSettings -Toast X -ClearToast Y", Mode::Toast},     // -Toast is tried first
        {L"/opt/NorvaneSettings -ClearToast -Toast X", Mode::Toast},
        {L"/opt/NorvaneSettings -ClearToast TOAST_WCL", Mode::ClearToast},
        {L"/opt/NorvaneSettings -ClearToast", Mode::ClearToast},
        {L"/opt/NorvaneSettings -ToastActivated -ClearToast", Mode::ToastActivated},
        {L"/opt/NorvaneSettings -Background -InitSvc", Mode::Background},
        {L"/opt/NorvaneSettings -InitSvc", Mode::InitSvc},
        {L"/opt/NorvaneSettings -background", Mode::Settings},  // case-sensitive
        {L"/opt/NorvaneSettings -Go-BestAP", Mode::Settings},
        {L"/opt/NorvaneSettings x-Backgroundy", Mode::Background},  // plain substring search
        // A "-Toast " whose blank was trimmed away at the end still asks for a toast.
        {L"/opt/NorvaneSettings -Toast", Mode::Toast},
    };
    for (const auto& c : cases) {
        // The wide line is narrowed one character per char for the failure message, which is
        // enough for these ASCII lines.
        EXPECT_EQ(CommandLine::Detect(c.line), c.mode) << std::string(c.line, c.line + wcslen(c.line));
    }
}

// An empty last argument leaves a trailing blank that is trimmed. Blanks at either end of the
// whole line go but inner ones stay, and UTF-8 bytes become one wide character.
TEST(CommandLineTest, ArgvIsJoinedWithBlanksAndTrimmed)
{
    const char* argv[] = {"/opt/NorvaneSettings", "-ClearToast", ""};
    EXPECT_EQ(CommandLine::FromArgv(3, argv), L"/opt/NorvaneSettings -ClearToast");
    const char* argv2[] = {"  /opt/N", "-Toast", "TOAST_A B  "};
    EXPECT_EQ(CommandLine::FromArgv(3, argv2), L"/opt/N -Toast TOAST_A B");
    const char* argv3[] = {"/opt/N", "\xed\x95\x9c"};
    EXPECT_EQ(CommandLine::FromArgv(2, argv3), L"/opt/N \ud55c");
}

// Category 1 is the answer for every miss. Page 13 is served by two views, and the first, category
// 3, wins.
TEST(CommandLineTest, GoPageSelectsTheCategoryOfTheFirstViewServingIt)
{
    // (page, category) in registration order: BestAP is page 13, BatteryLifeExt page 8.
    const std::vector<std::pair<int, int>> views = {{2, 1}, {8, 2}, {13, 3}, {13, 9}, {31, 10}};
    const struct {
        const wchar_t* line;
        int category;
    } cases[] = {
        {L"N -Go-BestAP", 3},
        {L"N -Go-bestap", 1},           // wrong case
        {L"N -Go-None", 1},             // page 0 never selects
        {L"N -Go-BatteryLifeExt", 2},
        {L"N -Go-Info", 10},
        {L"N -Go-DisplayColor", 1},     // no view serves it
        {L"N -Go-NoSuchPage", 1},
        {L"N -Go-BestAP extra", 1},     // the whole rest must be the name
        {L"N -Go-BestAP -Go-Info", 1},  // the first "-Go-" counts
        {L"N", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommandLine::StartCategory(c.line, views), c.category)
            << std::string(c.line, c.line + wcslen(c.line));
    }
}

// The scale is the dpi over 96 cut down to a tenth. 134 / 96 is about 1.396, so 1.3. 192 would
// give 2.0 but stops at 1.5. A missing or zero dpi gives 1.0.
TEST(DisplayScaleTest, StepsOfATenthCappedAtOneAndAHalf)
{
    const struct {
        std::optional<int> dpi;
        float scale;
    } cases[] = {
        {96, 1.0f}, {100, 1.0f}, {110, 1.1f}, {120, 1.2f}, {134, 1.3f}, {143, 1.4f},
        {144, 1.5f}, {192, 1.5f}, {std::nullopt, 1.0f}, {0, 1.0f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(DisplayScale::FromDpi(c.dpi), c.scale) << (c.dpi ? *c.dpi : -1);
    }
}
