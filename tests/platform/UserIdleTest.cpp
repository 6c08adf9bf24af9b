// The console user's idle time: the simulated desktop's record, the X
// server's screen-saver extension (Xvfb, with input made by XTest), and
// logind's idle hint (python3-dbusmock's logind on a private system bus).
#include "platform/SystemError.h"
#include "platform/UserIdle.h"
#include "tests/notify/XvfbServer.h"
#include "tests/platform/MockScript.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/TestMachineRoot.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

using platform::SystemError;
using platform::UserIdle;
using testsupport::TestMachineRoot;

TEST(UserIdleTest, TheSimulatedDesktopCountsFromItsLastInput)
{
    TestMachineRoot root;
    uint64_t idle = 0;
    // No input recorded yet: no idle source.
    EXPECT_EQ(UserIdle::IdleMilliseconds(idle), SystemError::kNotReady);

    ASSERT_EQ(UserIdle::RecordSimulatedInput(5000), 0u);
    ASSERT_EQ(UserIdle::IdleMilliseconds(idle), 0u);
    EXPECT_GE(idle, 5000u);
    EXPECT_LT(idle, 15000u);

    ASSERT_EQ(UserIdle::RecordSimulatedInput(0), 0u);
    ASSERT_EQ(UserIdle::IdleMilliseconds(idle), 0u);
    EXPECT_LT(idle, 5000u);
}

TEST(UserIdleTest, TheXServerTellsTheIdleTimeAndInputResetsIt)
{
    TestMachineRoot root;
    testsupport::XvfbServer xvfb(root.Path());
    ASSERT_TRUE(xvfb.IsRunning());

    Display* input = XOpenDisplay(xvfb.Display().c_str());
    ASSERT_NE(input, nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(input, &event, &error, &major, &minor));

    // Quiet for a while: the idle time grows past it.
    XTestFakeMotionEvent(input, 0, 10, 10, CurrentTime);
    XSync(input, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    uint64_t idle = 0;
    ASSERT_EQ(UserIdle::X11IdleMilliseconds(xvfb.Display(), "", idle), 0u);
    EXPECT_GE(idle, 500u);

    // A key press: idle again from 0.
    XTestFakeKeyEvent(input, XKeysymToKeycode(input, 'a'), True, CurrentTime);
    XTestFakeKeyEvent(input, XKeysymToKeycode(input, 'a'), False, CurrentTime);
    XSync(input, False);
    ASSERT_EQ(UserIdle::X11IdleMilliseconds(xvfb.Display(), "", idle), 0u);
    EXPECT_LT(idle, 500u);
    XCloseDisplay(input);

    // No server there.
    EXPECT_EQ(UserIdle::X11IdleMilliseconds(":99999", "", idle), SystemError::kNotReady);
}

TEST(UserIdleTest, WithoutAnXDisplayLogindsIdleHintCounts)
{
    TestMachineRoot root;
    if (testsupport::DbusDaemon().empty()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    const std::string python = testsupport::PythonWithDbusmock();
    if (python.empty()) {
        GTEST_SKIP() << "python3-dbusmock is not installed";
    }
    testsupport::PrivateSystemBus bus(root.Resolve("/bus"));
    ASSERT_TRUE(bus.Ready());
    ASSERT_TRUE(bus.StartMock(python, {"--template", "logind"}, "org.freedesktop.login1")) << bus.MockErrors();
    platformtest::RunMockScript(python, "bus.get_object('org.freedesktop.login1', '/org/freedesktop/login1')"
                                        ".AddSession('c1', 'seat0', dbus.UInt32(" + std::to_string(geteuid()) +
                                            "), 'user', True, dbus_interface='org.freedesktop.DBus.Mock')\n");

    // The desktop has not called the session idle: 0.
    uint64_t idle = 12345;
    ASSERT_EQ(UserIdle::LogindIdleMilliseconds("c1", idle), 0u);
    EXPECT_EQ(idle, 0u);

    // Idle since 5 s ago on the monotonic clock (in microseconds).
    const uint64_t sinceUs = (UserIdle::MonotonicMilliseconds() - 5000) * 1000;
    platformtest::RunMockScript(
        python, "s = bus.get_object('org.freedesktop.login1', '/org/freedesktop/login1/session/c1')\n"
                "s.Set('org.freedesktop.login1.Session', 'IdleHint', True, "
                "dbus_interface='org.freedesktop.DBus.Properties')\n"
                "s.Set('org.freedesktop.login1.Session', 'IdleSinceHintMonotonic', dbus.UInt64(" +
                    std::to_string(sinceUs) + "), dbus_interface='org.freedesktop.DBus.Properties')\n");
    ASSERT_EQ(UserIdle::LogindIdleMilliseconds("c1", idle), 0u);
    EXPECT_GE(idle, 5000u);
    EXPECT_LT(idle, 15000u);

    // A session logind does not know.
    EXPECT_NE(UserIdle::LogindIdleMilliseconds("nobody", idle), 0u);
}
