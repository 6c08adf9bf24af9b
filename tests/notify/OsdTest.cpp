// The on-screen display program on a private X server.
#include "tests/notify/X11TestClient.h"
#include "tests/notify/XvfbServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestMachineRoot.h"

#include "foundation/LocalizedString.h"
#include "foundation/SettingsDataBase.h"
#include "platform/StringConv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

using testsupport::ChildProcess;
using testsupport::TestMachineRoot;
using testsupport::X11TestClient;
using testsupport::XvfbServer;
using Clock = std::chrono::steady_clock;

namespace {

// The window instance name the tests look up to find the display's windows.
constexpr const char* kInstance = "NorvaneSystemSupportOSD";

std::string OsdPath() { return TestMachineRoot::BinDir() + "/NorvaneSystemSupportOSD"; }

// Points the localized-string lookup at the string directory for the canonical BinDir, on every
// call, then returns the text for key as UTF-8. The tests compare window titles with this.
std::string English(const std::wstring& key)
{
    LocalizedString::SetStringDirectoryForTesting(LocalizedString::StringDirectoryFor(
        platform::StringConv::Utf8ToWide(std::filesystem::canonical(TestMachineRoot::BinDir()).string())));
    return platform::StringConv::WideToUtf8(GetLocalizedString(key));
}

// Documentation screenshots go where NORVANE_SCREENSHOT_DIR points, when it does.
void SaveScreenshot(const QImage& image, const char* name)
{
    // When the variable is unset, nothing is saved.
    if (const char* dir = std::getenv("NORVANE_SCREENSHOT_DIR")) {
        image.save(QString::fromUtf8(dir) + QLatin1Char('/') + QString::fromUtf8(name));
    }
}

// Members are built in declaration order, so the machine root exists before the X server started
// on its path, and the server exists before the client connects to its display.
class OsdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Sets the language before each OSD start, so the OSD shows the same text that English()
        // returns.
        ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Lang", L"0409"), 0u);
        ASSERT_TRUE(x_.IsRunning());
        ASSERT_TRUE(client_.IsOpen());
    }

    TestMachineRoot root_;
    XvfbServer x_{root_.Path()};
    X11TestClient client_{x_.Display()};
};

}  // namespace

TEST_F(OsdTest, ShowsTheTextRoundedAtTheBottomCentreForAboutTwoSeconds)
{
    const std::string text = English(L"OSD_KEYBOARDBACKLIGHT_2");
    // Fails when the text starts with "__", so the title check below compares real text.
    ASSERT_NE(text.rfind("__", 0), 0u);
    // Taken before the start, so lived below counts the whole run of the process.
    const auto started = Clock::now();
    ChildProcess osd;
    ASSERT_TRUE(osd.Start(OsdPath(), {"OSD_KEYBOARDBACKLIGHT_2"}, {}, root_.Path()));
    const auto windows = client_.WaitForWindows(kInstance, 1, std::chrono::seconds(10), true);
    ASSERT_EQ(windows.size(), 1u) << osd.Stderr();
    const QRect frame = windows[0].frame;
    EXPECT_EQ(windows[0].title, text);
    // The window is centred to within 1 px. For example, on a 1024-wide screen its centre x must
    // be 511 to 513.
    EXPECT_LE(std::abs(frame.center().x() - x_.Width() / 2), 1);
    // The window lies in the lower half and stops above the last row.
    EXPECT_GT(frame.top(), x_.Height() / 2);
    EXPECT_LT(frame.bottom(), x_.Height() - 1);

    // The panel colour inside (once painted), the desktop showing through the rounded corner.
    QImage shot;
    // The window can be mapped before it is painted, so the grab is retried for up to 1 s until
    // the panel colour shows.
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    do {
        // The 8 px margin puts the frame's top-left corner at (8, 8) in shot. The probe point sits
        // 6 px inside the left edge at mid-height; for a 60 px high frame that is (14, 38).
        shot = client_.Grab(frame.adjusted(-8, -8, 8, 8));
    } while ((shot.pixel(8 + 6, 8 + frame.height() / 2) & 0xFFFFFF) != 0x2F3133u && Clock::now() < deadline);
    SaveScreenshot(shot, "osd.png");
    EXPECT_EQ(shot.pixel(8 + 6, 8 + frame.height() / 2) & 0xFFFFFF, 0x2F3133u);
    // The frame's own corner pixel is not the panel colour, which shows the corner is rounded.
    EXPECT_NE(shot.pixel(8, 8) & 0xFFFFFF, 0x2F3133u);

    int code = -1;
    // Allows up to 8 s for the process to end on its own with code 0, after at least 1.9 s on
    // screen.
    ASSERT_TRUE(osd.WaitFor(8000, code));
    EXPECT_EQ(code, 0);
    const auto lived = Clock::now() - started;
    EXPECT_GE(lived, std::chrono::milliseconds(1900));
    // Once the process has ended, no window of that instance is left.
    EXPECT_TRUE(client_.Windows(kInstance, true).empty());
}

TEST_F(OsdTest, AnUnknownKeyShowsTheKey)
{
    ChildProcess osd;
    ASSERT_TRUE(osd.Start(OsdPath(), {"OSD_NOT_A_KEY"}, {}, root_.Path()));
    const auto windows = client_.WaitForWindows(kInstance, 1, std::chrono::seconds(10), true);
    ASSERT_EQ(windows.size(), 1u) << osd.Stderr();
    EXPECT_EQ(windows[0].title, "OSD_NOT_A_KEY");
    int code = -1;
    // Only checks that the process ends; its exit code is not checked.
    EXPECT_TRUE(osd.WaitFor(8000, code));
}

TEST_F(OsdTest, ANewStartReplacesTheDisplayOnScreen)
{
    ChildProcess first;
    ASSERT_TRUE(first.Start(OsdPath(), {"OSD_TOUCHPAD_ON"}, {}, root_.Path()));
    auto windows = client_.WaitForWindows(kInstance, 1, std::chrono::seconds(10), true);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].title, English(L"OSD_TOUCHPAD_ON"));

    // Taken before the second start, so the check at the end measures from the handover.
    const auto handedOver = Clock::now();
    ChildProcess second;
    ASSERT_TRUE(second.Start(OsdPath(), {"OSD_TOUCHPAD_OFF"}, {}, root_.Path()));
    int code = -1;
    // The second process ends within 5 s with 0, while a window of the first stays on screen.
    ASSERT_TRUE(second.WaitFor(5000, code));
    EXPECT_EQ(code, 0);

    const std::string replaced = English(L"OSD_TOUCHPAD_OFF");
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // Polls without sleeping until exactly one window shows the new text, for up to 5 s.
    do {
        windows = client_.Windows(kInstance, true);
    } while (Clock::now() < deadline && (windows.size() != 1 || windows[0].title != replaced));
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].title, replaced);
    // The time starts again with the new text.
    ASSERT_TRUE(first.WaitFor(8000, code));
    // The first process lives at least 1.9 s past the handover, so its countdown restarted with
    // the new text.
    EXPECT_GE(Clock::now() - handedOver, std::chrono::milliseconds(1900));
}
