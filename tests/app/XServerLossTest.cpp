// The X server goes away under an open window, as when a desktop session
// ends: Qt ends the process with exit(1). It must end with that status, not
// die of a signal while its threads still use what the exit destroys.
#include "foundation/SettingsDataBase.h"
#include "tests/framework/SimMachine.h"
#include "tests/notify/X11TestClient.h"
#include "tests/quickmenu/FakeSystemSupportService.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <thread>

using testsupport::ChildProcess;
using testsupport::TestMachineRoot;
using namespace std::chrono_literals;

namespace {

// An X server of the test's own, which the test can take away.
class OwnXServer {
public:
    explicit OwnXServer(const std::string& workDir)
    {
        if (mkdir("/tmp/.X11-unix", 01777) == 0) {
            chmod("/tmp/.X11-unix", 01777);
        }
        if (!server_.Start("/usr/bin/Xvfb",
                           {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"}, {},
                           workDir)) {
            return;
        }
        // -displayfd: the number of the display it took, written once it serves.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (display_.empty() && std::chrono::steady_clock::now() < deadline) {
            const std::string out = server_.Stdout();
            if (const size_t eol = out.find('\n'); eol != std::string::npos) {
                display_ = ":" + out.substr(0, eol);
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
    }
    ~OwnXServer() { Kill(); }
    const std::string& Display() const { return display_; }
    void Kill()
    {
        if (server_.Pid() > 0 && !killed_) {
            killed_ = true;
            server_.Kill(SIGKILL);
            server_.Wait();
        }
    }

private:
    ChildProcess server_;
    std::string display_;
    bool killed_ = false;
};

struct WindowCase {
    const char* name;
    std::vector<std::string> args;
    const char* title;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class XServerLossTest : public ::testing::TestWithParam<WindowCase> {};

}  // namespace

TEST_P(XServerLossTest, TheProcessEndsWithStatusOneAndNoSignal)
{
    TestMachineRoot root;
    ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Debug", L"1"), 0u);
    ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Lang", L"0409"), 0u);
    ASSERT_EQ(SettingsDataBase::Set(L"ModuleQuickSettings", L"OnOff", L"1"), 0u);
    // The settings window needs the firmware device; the quick menu the service's tiles.
    testsupport::SimMachine sim;
    ASSERT_TRUE(sim.Start());
    testsupport::FakeSystemSupportService service;
    ASSERT_TRUE(service.IsListening());
    service.SetSupported(L"QuickSettings", true);
    service.SetSupported(L"AutoBoot", true);
    service.SetTileList(L"[\"1\"]");

    OwnXServer x(root.Path());
    ASSERT_FALSE(x.Display().empty());
    ChildProcess app;
    ASSERT_TRUE(app.Start(TestMachineRoot::BinDir() + "/NorvaneSettings", GetParam().args,
                          {"DISPLAY=" + x.Display(), "QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY"}, root.Path()));
    {
        testsupport::X11TestClient client(x.Display());
        ASSERT_TRUE(client.IsOpen());
        ASSERT_EQ(client.WaitForWindows(GetParam().title, 1, 15s).size(), 1u) << app.Stderr();
    }
    // The window's threads are busy as they are while it is open.
    std::this_thread::sleep_for(300ms);

    x.Kill();
    int code = -1;
    ASSERT_TRUE(app.WaitFor(15000, code)) << app.Stderr();
    EXPECT_EQ(code, 1) << app.Stderr();  // 128 + signal when it died of one
    EXPECT_NE(app.Stderr().find("The X11 connection broke"), std::string::npos) << app.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Table, XServerLossTest,
                         ::testing::Values(WindowCase{"SettingsWindow", {}, "Norvane Settings"},
                                           WindowCase{"QuickMenu",
                                                      {"-Background"},
                                                      "{5A68050E-D9A4-4804-B5BA-CE696290F5FE}"}),
                         [](const auto& info) { return std::string(info.param.name); });
