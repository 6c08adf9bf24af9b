// The installed machine: the service and the firmware device as root, the
// settings window, norvanectl and the other programs of the desktop as an
// ordinary user of the group "norvane", on a machine root laid out by the
// install step.
#include "foundation/SettingsDataBase.h"
#include "messaging/MsgApp.h"
#include "messaging/MsgSender.h"
#include "messaging/PipeName.h"
#include "platform/MachinePaths.h"
#include "platform/Backlight.h"
#include "platform/PowerScheme.h"
#include "platform/PowerSupply.h"
#include "tests/installed/InstalledMachine.h"
#include "tests/notify/X11TestClient.h"
#include "tests/notify/XvfbServer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <json/json.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::ChildProcess;
using testsupport::InstalledMachine;
using testsupport::X11TestClient;
using testsupport::XvfbServer;

namespace {

const std::string kTitle = "Norvane Settings";

struct FileFacts {
    bool exists = false;
    uid_t uid = 0;
    gid_t gid = 0;
    unsigned mode = 0;
};

FileFacts Facts(const std::string& path)
{
    struct stat st {};
    FileFacts facts;
    if (lstat(path.c_str(), &st) == 0) {
        facts = {true, st.st_uid, st.st_gid, static_cast<unsigned>(st.st_mode & 07777)};
    }
    return facts;
}

// Closes a window as the service's "Close" event does; returns its exit code.
int CloseWindow(ChildProcess& app)
{
    MsgApp close;
    close.action = L"Close";
    MsgSender::SendJson(PipeName::FromReceiver(L"NorvaneSettings"), close);
    int code = -1;
    if (!app.WaitFor(15000, code)) {
        app.Kill(SIGKILL);
        app.Wait();
        return -1;
    }
    return code;
}

std::string Stored(const std::wstring& section, const std::wstring& key)
{
    std::wstring value;
    if (SettingsDataBase::Get(section, key, value) != 0) {
        return "(missing)";
    }
    return std::string(value.begin(), value.end());
}

// True while a process of user uid runs the program of that name.
bool RunsProgramAs(uid_t uid, const std::string& program)
{
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return false;
    }
    bool found = false;
    while (dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        struct stat st {};
        if (stat(("/proc/" + pid).c_str(), &st) != 0 || st.st_uid != uid) {
            continue;
        }
        char target[4096];
        const ssize_t n = readlink(("/proc/" + pid + "/exe").c_str(), target, sizeof(target) - 1);
        const std::string exe = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
        if (exe.size() >= program.size() + 1 && exe.compare(exe.size() - program.size() - 1, std::string::npos,
                                                             "/" + program) == 0) {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

// A desktop on its own X server, debug lines on.
class InstalledDesktop : public InstalledMachine {
protected:
    void SetUp() override
    {
        InstalledMachine::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        xvfb_ = std::make_unique<XvfbServer>(root_->Path());
        ASSERT_TRUE(xvfb_->IsRunning());
        x_ = std::make_unique<X11TestClient>(xvfb_->Display());
        ASSERT_TRUE(x_->IsOpen());
        testsupport::WriteFileBytes(root_->Resolve("/run/systemd/sessions/c1"),
                                    "UID=" + std::to_string(desk_) + "\nUSER=" + kDesktopUser +
                                        "\nSTATE=active\nCLASS=user\nDISPLAY=" + xvfb_->Display() + "\n");
    }
    void TearDown() override
    {
        for (ChildProcess* app : {&window_, &second_}) {
            int code = 0;
            if (app->Pid() > 0 && !app->WaitFor(0, code)) {
                app->Kill(SIGKILL);
                app->Wait();
            }
        }
        x_.reset();
        xvfb_.reset();
        InstalledMachine::TearDown();
    }
    bool StartWindow(ChildProcess& app, const std::string& program, const std::string& lang = "C.UTF-8")
    {
        return StartAsUser(app, desk_, program, {}, {"LANG=" + lang});
    }
    std::string UserRuntime() const { return platform::MachinePaths::UserRuntimeDirOf(desk_); }
    bool WaitForReceivers() const
    {
        return WaitFor([&] {
            return Facts(UserRuntime() + "/{BE50E34E-8040-46CF-BE8A-38E81400B8B6}_NorvaneSettings").exists &&
                   Facts(UserRuntime() + "/{BE50E34E-8040-46CF-BE8A-38E81400B8B6}_NorvaneSettingsSub").exists;
        });
    }

    std::unique_ptr<XvfbServer> xvfb_;
    std::unique_ptr<X11TestClient> x_;
    ChildProcess window_;
    ChildProcess second_;
};

}  // namespace

TEST_F(InstalledDesktop, TheUsersWindowListensInTheDesktopRuntimeDirectoryAndASecondStartRaisesIt)
{
    SettingsDataBase::Set(L"Global", L"Debug", L"1");
    ASSERT_TRUE(StartWindow(window_, Program("NorvaneSettings")));
    ASSERT_EQ(x_->WaitForWindows(kTitle, 1, std::chrono::seconds(15)).size(), 1u) << window_.Stderr();

    // Receivers, mailbox and instance lock live in the user's own directory.
    const FileFacts dir = Facts(UserRuntime());
    EXPECT_TRUE(dir.exists);
    EXPECT_EQ(dir.uid, desk_);
    EXPECT_EQ(dir.mode, 0700u);
    ASSERT_TRUE(WaitForReceivers());
    EXPECT_EQ(window_.Stderr().find("CreateNamedPipe Fail"), std::string::npos) << window_.Stderr();

    ASSERT_TRUE(StartWindow(second_, Program("NorvaneSettings")));
    int code = -1;
    ASSERT_TRUE(second_.WaitFor(15000, code));
    EXPECT_EQ(code, 1);
    EXPECT_NE(second_.Stderr().find("[INF]Already run"), std::string::npos) << second_.Stderr();
    EXPECT_TRUE(WaitForLog(window_, "DlgNorvaneSettings - brought to the front")) << window_.Stderr();
    EXPECT_EQ(x_->Windows(kTitle).size(), 1u);

    // The service (root) reaches the user's window.
    EXPECT_EQ(CloseWindow(window_), 0) << window_.Stderr();
}

TEST_F(InstalledDesktop, NorvanectlOfTheUserReachesTheFirmwareAndTheServicesRefreshReachesTheWindow)
{
    SettingsDataBase::Set(L"Global", L"Debug", L"1");
    ASSERT_TRUE(StartWindow(window_, Program("NorvaneSettings")));
    ASSERT_TRUE(WaitForLog(window_, "MenuSelected : ")) << window_.Stderr();

    std::string out;
    std::string err;
    ASSERT_EQ(RunAsUser(desk_, Program("norvanectl"), {"set", "AutoBoot", "on"}, &out, &err), 0) << out << err;
    EXPECT_TRUE(sim_.State()["features"]["autoBoot"]["on"].asBool());
    // The firmware saw the desktop user's request through the service.
    bool fromService = false;
    for (const Json::Value& entry : sim_.Log()) {
        fromService = fromService || entry["pid"].asInt() == service_.Pid();
    }
    EXPECT_TRUE(fromService);

    ASSERT_EQ(RunAsUser(desk_, Program("norvanectl"), {"custom", "AutoBoot", "Test"}, &out, &err), 0) << out << err;
    EXPECT_TRUE(WaitForLog(window_, "NorvaneSettings Event:")) << window_.Stderr();
    EXPECT_EQ(CloseWindow(window_), 0);
}

TEST_F(InstalledDesktop, TheServiceWritesTheSettingsFirstAndTheUsersWindowWritesAfterIt)
{
    // The service (root, umask 022) made the file at its start and writes again for norvanectl.
    const std::string data = platform::MachinePaths::DataDir();
    ASSERT_EQ(Facts(data + "/SettingsREZ.ini").uid, 0u);
    std::string out;
    std::string err;
    ASSERT_EQ(RunAsUser(desk_, Program("norvanectl"), {"set", "AutoBoot", "on"}, &out, &err), 0) << out << err;
    ASSERT_TRUE(WaitFor([] { return Stored(L"ModuleAutoBoot", L"OnOff") == "1"; }));
    // The file is readable by everyone; its lock only by the group (whoever can open it can hold it).
    for (const auto& [name, mode] : {std::pair{"/SettingsREZ.ini", 0664u}, std::pair{"/SettingsREZ.ini.lock", 0660u}}) {
        const FileFacts file = Facts(data + name);
        EXPECT_EQ(file.gid, group_) << name;
        EXPECT_EQ(file.mode, mode) << name;
    }

    // The window stores its version at start.
    ASSERT_TRUE(StartWindow(window_, Program("NorvaneSettings")));
    ASSERT_TRUE(WaitFor([] { return Stored(L"Client", L"Version") != "(missing)"; })) << window_.Stderr();
    EXPECT_EQ(Stored(L"ModuleAutoBoot", L"OnOff"), "1");
    ASSERT_TRUE(WaitForReceivers());
    EXPECT_EQ(window_.Stderr().find("SettingsDataBase::Set("), std::string::npos) << window_.Stderr();
    EXPECT_EQ(CloseWindow(window_), 0);
}

TEST_F(InstalledDesktop, GoPageFromTheServiceFindsTheWindowOfAUserWithAnotherLanguage)
{
    SettingsDataBase::Set(L"Global", L"Debug", L"1");
    // The user reads German; the service runs in the system's English.
    const std::string program = InstallSettingsProgram(
        {{"UI_NVS_0407.ini", "[0407]\r\nPC_NORVANESETTINGS_TITLE=Norvane Einstellungen\r\n"}});
    ASSERT_TRUE(StartWindow(window_, program, "de_DE.UTF-8"));
    ASSERT_EQ(x_->WaitForWindows("Norvane Einstellungen", 1, std::chrono::seconds(15)).size(), 1u)
        << window_.Stderr();
    ASSERT_TRUE(WaitForLog(window_, "MenuSelected : Convenience")) << window_.Stderr();

    std::string out;
    std::string err;
    ASSERT_EQ(RunAsUser(desk_, Program("norvanectl"), {"custom", "BatteryLifeExtenderPlus", "GoPage"}, &out, &err), 0)
        << out << err;
    EXPECT_TRUE(WaitForLog(window_, "MenuSelected : Power")) << window_.Stderr() << service_.Log();
    // No second application was started for it.
    EXPECT_EQ(x_->Windows("Norvane Settings").size(), 0u);
    EXPECT_EQ(CloseWindow(window_), 0);
}

TEST_F(InstalledMachine, TheUserSideUsesEveryFileTheRootSideMadeFirst)
{
    // Root first: a firmware call (the machine-wide lock), a settings write
    // (file and lock), the companion's pid file.
    std::string out;
    std::string err;
    ASSERT_EQ(ChildProcess::Run(Program("firmware_call_child"), {"loop", "2"}, &out, &err), 0) << err;
    ASSERT_EQ(SettingsDataBase::Set(L"Test", L"Root", L"1"), 0u);
    ChildProcess companion;
    ASSERT_TRUE(companion.Start(Program("NorvaneSettingsCompanion"), {}, {}, root_->Path()));
    const std::string pidFile = platform::MachinePaths::RuntimeDir() + "/NorvaneSettingsCompanion.pid";
    ASSERT_TRUE(WaitFor([&] { return Facts(pidFile).exists; })) << companion.Stderr();

    const FileFacts mutex = Facts(platform::MachinePaths::RuntimeDir() + "/mutex/WmiAcpiInterfaceMutex");
    EXPECT_EQ(mutex.gid, group_);
    EXPECT_EQ(mutex.mode, 0660u);
    const FileFacts mutexDir = Facts(platform::MachinePaths::RuntimeDir() + "/mutex");
    EXPECT_EQ(mutexDir.gid, group_);
    EXPECT_EQ(mutexDir.mode, 03775u);

    // Then the desktop user: firmware calls under the same lock, a settings write, the pid read.
    EXPECT_EQ(RunAsUser(desk_, Program("firmware_call_child"), {"loop", "2"}, &out, &err), 0) << err;
    EXPECT_EQ(RunAsUser(desk_, Program("norvane_settings_child"), {"set", "Test", "User", "2"}, &out, &err), 0)
        << err;
    EXPECT_EQ(Stored(L"Test", L"Root"), "1");
    EXPECT_EQ(Stored(L"Test", L"User"), "2");
    EXPECT_EQ(RunAsUser(desk_, "/bin/cat", {pidFile}, &out, &err), 0) << err;
    EXPECT_EQ(out, std::to_string(companion.Pid()) + "\n");
    companion.Kill(SIGTERM);
    companion.Wait();

    // The power schemes' values: the root side wrote them first (the firmware
    // device seeded the schemes at its start), then the user writes, then root again.
    const std::string powerDir = root_->Resolve("/var/lib/norvane/power");
    ASSERT_EQ(platform::PowerScheme::WriteValue(platform::PowerScheme::kBalanced,
                                                platform::PowerScheme::kCriticalBatteryLevel, false, 3),
              0u);
    EXPECT_EQ(Facts(powerDir).gid, group_);
    EXPECT_EQ(Facts(powerDir).mode, 02775u);
    EXPECT_EQ(Facts(powerDir + "/schemes.json").mode, 0664u);
    EXPECT_EQ(Facts(powerDir + "/schemes.json").gid, group_);
    EXPECT_EQ(Facts(powerDir + "/schemes.json.lock").mode, 0660u);
    EXPECT_EQ(Facts(powerDir + "/schemes.json.lock").gid, group_);
    EXPECT_EQ(RunAsUser(desk_, Program("power_module_probe"), {"dc", "40", "15", "4"}, &out, &err), 0) << err;
    EXPECT_NE(out.find("dc=0"), std::string::npos) << out << err;
    uint32_t value = 0;
    EXPECT_EQ(platform::PowerScheme::ReadValue(platform::PowerScheme::kBalanced,
                                               platform::PowerScheme::kBatterySaverThreshold, false, value),
              0u);
    EXPECT_EQ(value, 15u);
    EXPECT_EQ(platform::PowerScheme::WriteValue(platform::PowerScheme::kBalanced,
                                                platform::PowerScheme::kCriticalBatteryLevel, true, 7),
              0u);
    EXPECT_EQ(Facts(powerDir + "/schemes.json").gid, group_);

    // The panel's kept brightness per source, beside the schemes: root keeps
    // the source not in use first, then the user (the window's picture pages).
    platform::PowerSupply::Status power;
    platform::PowerSupply::GetStatus(power);
    const bool other = power.acLineStatus == 0;  // the source the machine does not run on
    ASSERT_EQ(platform::Backlight::SetSourcePercent(other, 40), 0u) << platform::Backlight::LastProblem();
    EXPECT_EQ(Facts(powerDir + "/brightness.json").gid, group_);
    EXPECT_EQ(Facts(powerDir + "/brightness.json").mode, 0664u);
    EXPECT_EQ(Facts(powerDir + "/brightness.json.lock").mode, 0660u);
    EXPECT_EQ(RunAsUser(desk_, Program("power_module_probe"), {"keep-brightness", other ? "ac" : "dc", "30"}, &out, &err),
              0)
        << err;
    EXPECT_NE(out.find("keep=0"), std::string::npos) << out << err;
    int kept = 0;
    EXPECT_EQ(platform::Backlight::GetSourcePercent(other, kept), 0u);
    EXPECT_EQ(kept, 30);
}

TEST_F(InstalledMachine, AUserOutsideTheGroupIsRefusedByTheServiceTheDeviceAndTheSettingsFile)
{
    ASSERT_EQ(SettingsDataBase::Set(L"Test", L"Root", L"1"), 0u);
    std::string out;
    std::string err;
    // norvanectl: 4 is "permission denied" (the service refused the peer).
    EXPECT_EQ(RunAsUser(outsider_, Program("norvanectl"), {"get", "AutoBoot"}, &out, &err), 4) << out << err;
    // The device: every call fails (exit code = failed calls).
    EXPECT_EQ(RunAsUser(outsider_, Program("firmware_call_child"), {"loop", "2"}, &out, &err), 2) << err;
    // The settings file: 5 is "access denied".
    EXPECT_EQ(RunAsUser(outsider_, Program("norvane_settings_child"), {"set", "Test", "Outsider", "1"}, &out, &err),
              5)
        << err;
    EXPECT_EQ(Stored(L"Test", L"Outsider"), "(missing)");
}

namespace {

// The desktop user's session bus and notification server (run as that user:
// a session bus admits only its own user), recording every call.
class UserSession {
public:
    using Starter = std::function<bool(ChildProcess&, const std::string&, const std::vector<std::string>&)>;
    UserSession(const Starter& startAsUser, const std::string& runtime, const std::string& home)
        : records_(runtime + "/notifications.jsonl")
    {
        const std::string config = runtime + "/session-bus.conf";
        address_ = "unix:path=" + runtime + "/bus";
        testsupport::WriteFileBytes(config,
                                    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                    "<busconfig><type>session</type><listen>" + address_ +
                                        "</listen><servicedir>" + home +
                                        "/.local/share/dbus-1/services</servicedir>"
                                        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        chmod(config.c_str(), 0644);
        started_ = startAsUser(bus_, "/usr/bin/dbus-daemon", {"--config-file=" + config, "--nofork", "--nopidfile"}) &&
                   InstalledMachine::WaitFor([&] { return access((runtime + "/bus").c_str(), F_OK) == 0; }) &&
                   startAsUser(server_, testsupport::TestMachineRoot::BinDir() + "/RecordingNotificationServer",
                               {"--record", records_, "--signals-only"}) &&
                   InstalledMachine::WaitFor([&] { return !Calls("Ready").empty(); });
    }
    ~UserSession()
    {
        for (ChildProcess* p : {&server_, &bus_}) {
            if (p->Pid() > 0) {
                p->Kill(SIGTERM);
                p->Wait();
            }
        }
    }
    bool Started() const { return started_; }
    std::string BusEnv() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }
    std::vector<Json::Value> Calls(const std::string& call) const
    {
        std::vector<Json::Value> out;
        std::istringstream lines(testsupport::ReadFileBytes(records_));
        std::string line;
        while (std::getline(lines, line)) {
            Json::Value record;
            std::istringstream in(line);
            if (Json::parseFromStream(Json::CharReaderBuilder(), in, &record, nullptr) &&
                record["call"].asString() == call) {
                out.push_back(record);
            }
        }
        return out;
    }
    Json::Int64 NotifyId(const std::string& toastId) const
    {
        for (const Json::Value& n : Calls("Notify")) {
            if (n["hints"]["x-norvane-toast-id"].asString() == toastId) {
                return n["id"].asInt64();
            }
        }
        return -1;
    }

private:
    std::string records_;
    std::string address_;
    ChildProcess bus_;
    ChildProcess server_;
    bool started_ = false;
};

}  // namespace

TEST_F(InstalledMachine, TheDesktopUsersClearToastClosesOnlyThatGroup)
{
    const std::string runtime = root_->Resolve("/run/user/" + std::to_string(desk_));
    UserSession session(
        [&](ChildProcess& child, const std::string& program, const std::vector<std::string>& args) {
            return StartAsUser(child, desk_, program, args);
        },
        runtime, root_->Resolve("/home/norvane-desk"));
    ASSERT_TRUE(session.Started());
    // The service's start clears stale toasts of some groups (charge lending's
    // among them) through runs as the console user: those runs are over before
    // this test shows its own, or they would clear them.
    // The service starts them one after another: none for half a second means its queue is through.
    auto quiet = [&] {
        return service_.Log().find("OnServiceNotice") != std::string::npos && !RunsProgramAs(desk_, "NorvaneSettings");
    };
    auto quietSince = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] {
        if (!quiet()) {
            quietSince = std::chrono::steady_clock::now();
            return false;
        }
        return std::chrono::steady_clock::now() - quietSince >= std::chrono::milliseconds(500);
    })) << service_.Log();
    // Short runs: each shows its toast, waits a second for it, and ends.
    const std::vector<std::string> env = {session.BusEnv(), "NORVANE_TEST_HOOKS=1", "NORVANE_TOAST_LINGER_MS=1000"};
    std::string out;
    std::string err;
    for (const char* toast : {"-Toast TOAST_WCL_WAIT", "-Toast TOAST_WCL_CHARGING", "-Toast TOAST_BLEPLUS_STOPCHARGING"}) {
        ASSERT_EQ(RunAsUser(desk_, Program("NorvaneSettings"), {toast}, &out, &err, env), 0) << err;
    }
    const auto wait = session.NotifyId("TOAST_WCL_WAIT");
    const auto charging = session.NotifyId("TOAST_WCL_CHARGING");
    const auto stop = session.NotifyId("TOAST_BLEPLUS_STOPCHARGING");
    ASSERT_GT(wait, 0);
    ASSERT_GT(charging, 0);
    ASSERT_GT(stop, 0);
    // The record of shown toasts is the user's own.
    const FileFacts record = Facts(platform::MachinePaths::UserRuntimeDirOf(desk_) + "/toasts.json");
    EXPECT_TRUE(record.exists);
    EXPECT_EQ(record.uid, desk_);
    EXPECT_EQ(record.mode & 077, 0u);

    ASSERT_EQ(RunAsUser(desk_, Program("NorvaneSettings"), {"-ClearToast TOAST_WCL"}, &out, &err, env), 0) << err;
    std::set<Json::Int64> closed;
    for (const Json::Value& close : session.Calls("CloseNotification")) {
        closed.insert(close["id"].asInt64());
    }
    EXPECT_EQ(closed, (std::set<Json::Int64>{wait, charging}));
}
