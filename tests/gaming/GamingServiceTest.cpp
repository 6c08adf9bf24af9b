// The gaming profiles and the game overlay on the simulated gaming laptop
// (profile "voyant"): the real firmware simulator, the real system-support
// service with our programs beside it, norvanectl, and the overlay on a
// private X server.
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "platform/FrameSource.h"
#include "platform/MonitorRecord.h"
#include "platform/PowerScheme.h"
#include "platform/ProcFs.h"
#include "platform/SoundPlayer.h"
#include "tests/modules/PowerTestRig.h"
#include "tests/notify/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using platform::MonitorRecord;
using testsupport::ChildProcess;
using testsupport::PowerTestRig;
using testsupport::ReadFileBytes;
using testsupport::TestMachineRoot;
using testsupport::WriteFileBytes;

namespace fs = std::filesystem;

namespace {

// This settings section holds the current profile ("Value"), FirstRun and each per-profile key.
const std::wstring kMode = L"ModuleVoyantMode";

// Trailing newlines are stripped from the output so it compares directly with plain expected
// strings. The exit code is returned through rc only when asked for.
std::string Ctl(const std::vector<std::string>& args, int* rc = nullptr)
{
    std::string out;
    const int code = PowerTestRig::Ctl(args, &out);
    if (rc != nullptr) {
        *rc = code;
    }
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

// The rig's service with our gaming programs beside it, on the gaming laptop.
class GamingRig : public PowerTestRig {
public:
    GamingRig()
    {
        // The gaming programs are copied from the build into /opt/norvane of the fake root, where
        // the service looks for them (see Dir).
        const std::string bin = TestMachineRoot::BinDir();
        for (const char* program : {"VoyantPerfAnalyzerOSD", "VoyantCrossHair", "Voyant"}) {
            fs::copy_file(bin + "/" + program, Dir() + "/" + program);
        }
    }
    ~GamingRig()
    {
        // The service is stopped first so it cannot launch new helpers while the leftovers are
        // being killed.
        StopService();
        // Whatever of ours the service started for the console user ends with the test.
        for (pid_t pid : Ours("VoyantPerfAnalyzerOSD")) {
            kill(pid, SIGTERM);
        }
        for (pid_t pid : Ours("VoyantCrossHair")) {
            kill(pid, SIGTERM);
        }
        // The companion is killed and reaped only if it was started.
        if (companionRunning_) {
            companion_.Kill(SIGTERM);
            companion_.Wait();
        }
    }

    std::string Dir() const { return root.Resolve("/opt/norvane"); }

    // The profiles' own start (profile 0 in full) waits for startMs: by default
    // longer than a test, so it never runs in the middle of one.
    bool Start(const std::string& startMs = "600000")
    {
        // The simulator has to run the "voyant" machine before the service starts, because the
        // service finds its devices at start. The delay is passed to the service through its
        // environment.
        return sim.Start("voyant") && StartService({"NORVANE_TEST_VOYANT_START_MS=" + startMs});
    }

    // The processes of this machine (its root in their environment) running program.
    std::vector<pid_t> Ours(const std::string& program) const
    {
        // Processes are matched by executable name, then by their environment. That environment is
        // NUL-separated, so requiring a NUL after the root keeps a root that is a prefix of
        // another from matching.
        std::vector<platform::ProcFs::ProcessEntry> all;
        platform::ProcFs::EnumerateProcesses(all);
        std::vector<pid_t> out;
        for (const auto& p : all) {
            if (p.exeName != program) {
                continue;
            }
            std::ifstream in("/proc/" + std::to_string(p.pid) + "/environ");
            std::stringstream env;
            env << in.rdbuf();
            if (env.str().find("NORVANE_ROOT=" + root.Path() + '\0') != std::string::npos) {
                out.push_back(p.pid);
            }
        }
        return out;
    }

    // The gaming companion, as the console user runs it.
    bool StartCompanion()
    {
        companionRunning_ = companion_.Start(Dir() + "/Voyant", {}, {}, root.Path());
        // The companion writes its message log once it is up, so a non-empty log means it is
        // ready.
        return companionRunning_ && WaitUntil([&] { return !CompanionLog().empty(); });
    }
    std::string CompanionLog() const
    {
        return ReadFileBytes(root.Resolve("/run/user/" + std::to_string(geteuid()) + "/norvane/voyant-messages.log"));
    }

    Json::Value Gaming() { return Feature("gaming"); }

    int32_t RecordField(MonitorRecord::Field field)
    {
        MonitorRecord record;
        // INT32_MIN marks a record that cannot be opened. No test expects that value, so a wait on
        // a field keeps polling.
        return record.OpenReadOnly() == 0 ? record.Get(field) : INT32_MIN;
    }

private:
    ChildProcess companion_;
    bool companionRunning_ = false;
};

std::wstring ActiveScheme()
{
    std::wstring guid;
    platform::PowerScheme::GetActive(guid);
    return guid;
}

}  // namespace

TEST(GamingServiceTest, FnKeyCyclesTheProfilesTellsTheCompanionAndUnsetKeysReadTheirDefaults)
{
    GamingRig rig;
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.StartCompanion());
    // Keys never set read their defaults through the control tool.
    EXPECT_EQ(Ctl({"custom", "Voyant", "Get_DisplayColor1"}), "14");
    EXPECT_EQ(Ctl({"custom", "Voyant", "Get_OSDSettings0"}), "0,1,1,1,1,1,50,2,0");

    // From profile 2, the Fn key wraps around to profile 0.
    ASSERT_EQ(PowerTestRig::Ctl({"set", "Voyant", "2"}), 0);
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "Voyant", "FnKey"}), 0);
    EXPECT_EQ(PowerTestRig::Setting(kMode, L"Value"), L"0");
    EXPECT_TRUE(rig.WaitForLaunch("OSD_VOYANTMODE0"));
    // The first-time toast follows the first Fn key press, and the companion is told about the
    // change through its log.
    EXPECT_TRUE(rig.WaitForLaunch("-Toast TOAST_VOYANTMODE_FIRST"));
    EXPECT_TRUE(PowerTestRig::WaitUntil([&] { return rig.CompanionLog().find("8000 0 0\n") != std::string::npos; }))
        << rig.CompanionLog();

    ASSERT_EQ(PowerTestRig::Ctl({"custom", "Voyant", "FnKey"}), 0);
    EXPECT_EQ(PowerTestRig::Setting(kMode, L"Value"), L"1");
    EXPECT_TRUE(rig.WaitForLaunch("OSD_VOYANTMODE1"));
    // The first-run toast is not shown on the second press; FirstRun is now stored as 1.
    EXPECT_EQ(rig.CountLaunches("-Toast TOAST_VOYANTMODE_FIRST"), 1);
    EXPECT_EQ(PowerTestRig::Setting(kMode, L"FirstRun"), L"1");
}

TEST(GamingServiceTest, TheServiceStartAppliesProfileZeroInFullInItsOrder)
{
    GamingRig rig;
    ASSERT_EQ(SettingsDataBase::Set(kMode, L"Value", L"2"), 0u);
    ASSERT_EQ(SettingsDataBase::Set(kMode, L"WinLock0", L"1"), 0u);
    // The stored profile 2 and WinLock0=1 are written before start, and a 300 ms delay lets the
    // start-time application run during the test.
    ASSERT_TRUE(rig.Start("300"));
    const std::string changed = "ModuleVoyant Profile Changed - ";
    ASSERT_TRUE(rig.WaitForServiceLog(changed + "CrossHair")) << rig.ServiceLog();
    const std::string log = rig.ServiceLog();
    size_t at = 0;
    // Each part is searched from the position of the previous one, so the parts must appear in
    // this order.
    for (const char* part : {"Best Mode", "Display", "DolbyAtmos", "GameOSD", "WinLock", "CrossHair"}) {
        const size_t next = log.find(changed + part, at);
        ASSERT_NE(next, std::string::npos) << part;
        at = next;
    }
    EXPECT_EQ(rig.CountInServiceLog(changed + "Best Mode"), 1);  // once: the timer stopped itself
    // The start applies profile 0 in full and stores it as current, replacing the stored 2.
    EXPECT_EQ(PowerTestRig::Setting(kMode, L"Value"), L"0");
    EXPECT_TRUE(rig.Gaming()["winLock"].asBool());
    EXPECT_FALSE(rig.Gaming()["beast"].asBool());
    EXPECT_EQ(rig.CountInServiceLog("[DisplayColor] SetValue=14"), 1);

    // A resume applies the current profile in full again.
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "Voyant", "Set_WinLock0", "0"}), 0);
    // The stored value is changed without the module seeing it, so only a full re-read at resume
    // can turn the lock back on.
    ASSERT_EQ(SettingsDataBase::Set(kMode, L"WinLock0", L"1"), 0u);  // changed behind the module's back
    rig.SignalService(SIGUSR2);
    // The second "CrossHair" line marks the end of the second full application.
    ASSERT_TRUE(rig.WaitForServiceLog(changed + "CrossHair", 2)) << rig.ServiceLog();
    EXPECT_TRUE(rig.Gaming()["winLock"].asBool());
    EXPECT_EQ(PowerTestRig::Setting(kMode, L"Value"), L"0");
}

TEST(GamingServiceTest, ChangesOnlyApplicationSwitchesWhatDiffersAndOtherProfilesWait)
{
    GamingRig rig;
    ASSERT_TRUE(rig.Start());
    ASSERT_EQ(PowerTestRig::Ctl({"set", "Voyant", "1"}), 0);
    // Profile 2 differs in Dolby Atmos only; its setting waits until it is selected.
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "Voyant", "Set_DolbyAtmos2", "1"}), 0);
    EXPECT_EQ(PowerTestRig::Setting(kMode, L"DolbyAtmos2"), L"1");
    const std::string changed = "ModuleVoyant Profile Changed - ";
    EXPECT_EQ(rig.CountInServiceLog(changed), 0);
    // Switching to profile 2 logs the Dolby Atmos change only, and it is the single change logged.
    ASSERT_EQ(PowerTestRig::Ctl({"set", "Voyant", "2"}), 0);
    EXPECT_EQ(rig.CountInServiceLog(changed + "DolbyAtmos"), 1);
    EXPECT_EQ(rig.CountInServiceLog(changed), 1) << rig.ServiceLog();
    EXPECT_EQ(rig.CountInServiceLog("[DolbyAtmos] SetOnOff=1"), 1);  // reached through the registry

    // The Windows key lock of the current profile reaches the firmware at once.
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "Voyant", "Set_WinLock2", "1"}), 0);
    EXPECT_TRUE(rig.Gaming()["winLock"].asBool());
    bool sent = false;
    // The firmware simulator's log is scanned for the command that carries the lock to the
    // firmware.
    for (const Json::Value& entry : rig.sim.Log()) {
        sent = sent || entry["input"].asString().find("7a 00 00 82 a6 10 01") != std::string::npos;
    }
    EXPECT_TRUE(sent);
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "Voyant", "Set_WinLock2", "0"}), 0);
    EXPECT_FALSE(rig.Gaming()["winLock"].asBool());
}

TEST(GamingServiceTest, BeastModeResetsSilentModeTakesHighPerformanceAndTheOffsetAndGivesThemBack)
{
    GamingRig rig;
    ASSERT_TRUE(rig.Start());
    const std::wstring balanced = ActiveScheme();
    // Silent mode selects the power saver scheme.
    ASSERT_EQ(PowerTestRig::Ctl({"set", "SilentMode", "on"}), 0);
    ASSERT_EQ(ActiveScheme(), platform::PowerScheme::kPowerSaver);

    ASSERT_EQ(PowerTestRig::Ctl({"custom", "Voyant", "Set_GameBeast0", "1"}), 0);
    EXPECT_TRUE(rig.Gaming()["beast"].asBool());
    // Silent mode, then Vadeder Uzar, are reset through the registry.
    const std::string log = rig.ServiceLog();
    const size_t silent = log.find("[SilentMode] CustomData key=Reset");
    ASSERT_NE(silent, std::string::npos) << log;
    EXPECT_NE(log.find("[BatteryPlus] CustomData key=Reset", silent), std::string::npos);
    EXPECT_EQ(Ctl({"get", "SilentMode", "--json"}).find("\"on\":true"), std::string::npos);
    EXPECT_EQ(PowerTestRig::Setting(L"ModuleSlientMode", L"SilentMode"), L"0");
    EXPECT_EQ(ActiveScheme(), platform::PowerScheme::kHighPerformance);
    // The backup holds the scheme that was active before silent mode, which beast mode restores on
    // exit.
    EXPECT_EQ(PowerTestRig::Setting(L"ModuleGameBeast", L"PowerPlanBackup"), balanced);
    EXPECT_NE(ReadFileBytes(rig.root.Resolve("/run/norvane/gpu/pstates.json")).find("\"offsetKHz\":50000"),
              std::string::npos);
    EXPECT_EQ(Ctl({"custom", "Voyant", "GetBeastMode"}), "1");

    // On again: no second backup over the first (it would record High performance).
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "Voyant", "Set_GameBeast0", "1"}), 0);
    EXPECT_EQ(PowerTestRig::Setting(L"ModuleGameBeast", L"PowerPlanBackup"), balanced);

    // Turning beast mode off restores the backed-up scheme and a zero clock offset.
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "Voyant", "Set_GameBeast0", "0"}), 0);
    EXPECT_FALSE(rig.Gaming()["beast"].asBool());
    EXPECT_EQ(ActiveScheme(), balanced);
    EXPECT_NE(ReadFileBytes(rig.root.Resolve("/run/norvane/gpu/pstates.json")).find("\"offsetKHz\":0"),
              std::string::npos);
    EXPECT_EQ(Ctl({"custom", "Voyant", "GetBeastMode"}), "0");
}

TEST(GamingServiceTest, BeastModeFollowsThePowerSource)
{
    GamingRig rig;
    ASSERT_TRUE(rig.Start());
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "Voyant", "Set_GameBeast1", "1"}), 0);
    // Profile 1 is not current here, so the sound setting is stored and used only when profile 1
    // is applied.
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "Voyant", "Set_GameBeastSound1", "2"}), 0);  // stored: profile 1 waits
    ASSERT_EQ(PowerTestRig::Ctl({"set", "Voyant", "1"}), 0);
    EXPECT_TRUE(rig.Gaming()["beast"].asBool());
    // The sound for level 2 is played exactly once when the profile is applied.
    EXPECT_EQ(ReadFileBytes(platform::SoundPlayer::PlayedRecordPath()), "Beastmode2.wav\n");

    // Unplugging turns beast mode off with a toast, and plugging back in turns it on with another.
    ASSERT_TRUE(rig.SimSet("ac", false));
    EXPECT_TRUE(rig.WaitForLaunch("-Toast TOAST_GAMEBEAST_OFF"));
    EXPECT_TRUE(PowerTestRig::WaitUntil([&] { return !rig.Gaming()["beast"].asBool(); }));
    ASSERT_TRUE(rig.SimSet("ac", true));
    EXPECT_TRUE(rig.WaitForLaunch("-Toast TOAST_GAMEBEAST_ON"));
    EXPECT_TRUE(PowerTestRig::WaitUntil([&] { return rig.Gaming()["beast"].asBool(); }));

    // Profile 0 keeps beast mode off: plugging in does nothing.
    ASSERT_EQ(PowerTestRig::Ctl({"set", "Voyant", "0"}), 0);
    EXPECT_FALSE(rig.Gaming()["beast"].asBool());
    // The event counts are taken before the power changes so that only new events are waited for.
    const int unplugged = rig.CountInServiceLog("OnACDCChange=0");
    const int plugged = rig.CountInServiceLog("OnACDCChange=1");
    ASSERT_TRUE(rig.SimSet("ac", false));
    ASSERT_TRUE(rig.WaitForServiceLog("OnACDCChange=0", unplugged + 1)) << rig.ServiceLog();
    ASSERT_TRUE(rig.SimSet("ac", true));
    ASSERT_TRUE(rig.WaitForServiceLog("OnACDCChange=1", plugged + 1)) << rig.ServiceLog();
    // Events run one after another: once the refresh after them is done, so are they.
    ASSERT_TRUE(rig.RefreshService());
    EXPECT_EQ(rig.CountLaunches("-Toast TOAST_GAMEBEAST_OFF"), 1);
    EXPECT_EQ(rig.CountLaunches("-Toast TOAST_GAMEBEAST_ON"), 1);
    EXPECT_FALSE(rig.Gaming()["beast"].asBool());
}

TEST(GamingServiceTest, BadInputIsRefusedAndStoresNothing)
{
    GamingRig rig;
    ASSERT_TRUE(rig.Start());
    ASSERT_EQ(PowerTestRig::Ctl({"set", "Voyant", "1"}), 0);
    const std::string settings = rig.root.Resolve("/var/lib/norvane/NorvaneSettings/SettingsREZ.ini");
    // The settings file is captured as bytes so that any write by a refused command shows up.
    const std::string before = ReadFileBytes(settings);
    // The cases are: a key that is not a per-profile key, a prefixed verb, profiles 7 and -1,
    // profile digit 9, an empty key, and a get of a key that is not per profile.
    const std::vector<std::vector<std::string>> cases = {{"custom", "Voyant", "Set_Value", "2"},
                                                         {"custom", "Voyant", "XSet_GameBeast1", "1"},
                                                         {"set", "Voyant", "7"},
                                                         {"set", "Voyant", "-1"},
                                                         {"custom", "Voyant", "Set_GameBeast9", "1"},
                                                         {"custom", "Voyant", "Set_", "1"},
                                                         {"custom", "Voyant", "Get_FirstRun"}};
    for (const auto& args : cases) {
        EXPECT_NE(PowerTestRig::Ctl(args), 0) << args[2];
    }
    EXPECT_EQ(ReadFileBytes(settings), before);
    EXPECT_TRUE(rig.WaitForServiceLog("ModuleVoyantMode::OnCustomData - Invalid Key:Set_GameBeast9"));
    // A stored profile outside 0 to 2 reads as 0.
    ASSERT_EQ(SettingsDataBase::Set(kMode, L"Value", L"7"), 0u);
    EXPECT_EQ(EventHelper::Instance().GetValue(33), 0);
}

TEST(GamingServiceTest, OverlayShowsOnceFillsTheRecordAndMonitoringEndsWithIt)
{
    GamingRig rig;
    // A private X server under the fake root gives the overlay somewhere to show.
    testsupport::XvfbServer display(rig.root.Path());
    ASSERT_TRUE(display.IsRunning());
    // The console user's session shows on that display.
    WriteFileBytes(rig.root.Resolve("/run/systemd/sessions/c1"), "UID=" + std::to_string(geteuid()) +
                                                                     "\nSTATE=active\nCLASS=user\nDISPLAY=" +
                                                                     display.Display() + "\n");
    ASSERT_TRUE(rig.Start());
    const auto overlays = [&] { return rig.Ours("VoyantPerfAnalyzerOSD").size(); };
    // The overlay and the crosshair each leave an entry in this directory once their window
    // exists.
    const std::string mailbox = rig.root.Resolve("/run/user/" + std::to_string(geteuid()) + "/norvane/windows");

    // The settings text is stored as given, and the overlay is marked as shown.
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "SystemMonitoring", "GameOsdOn", "3,1,1,1,1,1,60,2,1"}), 0);
    EXPECT_EQ(PowerTestRig::Setting(L"OSD", L"Current"), L"3,1,1,1,1,1,60,2,1");
    EXPECT_EQ(PowerTestRig::Setting(L"OSD", L"osd.show"), L"1");
    ASSERT_TRUE(PowerTestRig::WaitUntil([&] { return overlays() == 1 && fs::exists(mailbox) && !fs::is_empty(mailbox); }));
    // The record is filled at once; no game presents yet.
    EXPECT_EQ(rig.RecordField(MonitorRecord::MemoryTotalMB), 16384);
    EXPECT_EQ(rig.RecordField(MonitorRecord::GpuClock), 1200);
    EXPECT_EQ(rig.RecordField(MonitorRecord::FirmwareReading), 45);
    EXPECT_EQ(rig.RecordField(MonitorRecord::FrameRate), -1);
    // Shown again: the overlay there takes it, none starts beside it.
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "SystemMonitoring", "GameOsdOn", "3,1,1,1,1,1,60,2,1"}), 0);
    EXPECT_EQ(overlays(), 1u);

    // Frames 100 ms apart: 10 a second; when they stop, -1 within 3 seconds (and a tick).
    ASSERT_EQ(testsupport::SimMachine::Cli({"frames", "4242", "10"}), 0);
    EXPECT_TRUE(PowerTestRig::WaitUntil([&] { return rig.RecordField(MonitorRecord::FrameRate) == 10; }))
        << rig.RecordField(MonitorRecord::FrameRate);
    ASSERT_EQ(testsupport::SimMachine::Cli({"frames", "stop"}), 0);
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_TRUE(PowerTestRig::WaitUntil([&] { return rig.RecordField(MonitorRecord::FrameRate) == -1; }));
    // The 4500 ms allows for the three-second window, one monitoring tick and some margin.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(4500));

    // The Fn key closes it and stops monitoring; again, it comes back, with its first toast once.
    const std::string stop = "[SystemMonitoring] SetOnOff=0";
    // The Fn key toggles the overlay. Hiding it also stops monitoring, which removes the frame
    // socket.
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "SystemMonitoring", "FnKey"}), 0);
    EXPECT_TRUE(PowerTestRig::WaitUntil([&] { return overlays() == 0; }));
    EXPECT_EQ(PowerTestRig::Setting(L"OSD", L"osd.show"), L"0");
    EXPECT_FALSE(fs::exists(platform::FrameSource::SocketPath()));
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "SystemMonitoring", "FnKey"}), 0);
    EXPECT_TRUE(PowerTestRig::WaitUntil([&] { return overlays() == 1; }));
    EXPECT_TRUE(rig.WaitForLaunch("-Toast TOAST_GAMEOSD_FIRST"));
    // Two more presses hide the overlay and show it again, yet the first-time toast still counts
    // one.
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "SystemMonitoring", "FnKey"}), 0);
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "SystemMonitoring", "FnKey"}), 0);
    EXPECT_TRUE(PowerTestRig::WaitUntil([&] { return overlays() == 1; }));
    EXPECT_EQ(rig.CountLaunches("-Toast TOAST_GAMEOSD_FIRST"), 1);

    // The crosshair of the current profile comes and goes with its setting.
    const auto crosshairs = [&] { return rig.Ours("VoyantCrossHair").size(); };
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "Voyant", "Set_CrossHair0", "1"}), 0);
    const auto crosshairMailbox = [&] {
        for (const auto& entry : fs::directory_iterator(mailbox)) {
            // The rfind with position 0 is a prefix test on the entry's file name.
            if (entry.path().filename().string().rfind("VoyantCrossHair.", 0) == 0) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(PowerTestRig::WaitUntil([&] { return crosshairs() == 1 && crosshairMailbox(); }));
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "Voyant", "Set_CrossHair0", "0"}), 0);
    EXPECT_TRUE(PowerTestRig::WaitUntil([&] { return crosshairs() == 0; }));

    // With neither the overlay nor the companion running, the next tick stops monitoring.
    const int stops = rig.CountInServiceLog(stop);
    for (pid_t pid : rig.Ours("VoyantPerfAnalyzerOSD")) {
        kill(pid, SIGTERM);
    }
    EXPECT_TRUE(rig.WaitForServiceLog(stop, stops + 1)) << rig.ServiceLog();
    EXPECT_TRUE(PowerTestRig::WaitUntil([] { return !fs::exists(platform::FrameSource::SocketPath()); }));
}

TEST(GamingServiceTest, FansWhileTheCompanionRunsAndACleanStopWhileMonitoring)
{
    GamingRig rig;
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.StartCompanion());
    ASSERT_EQ(PowerTestRig::Ctl({"set", "SystemMonitoring", "on"}), 0);
    // The simulator's fan value 3840 matches divisor 0x40, i.e. 245760 / 64.
    ASSERT_EQ(testsupport::SimMachine::Cli({"set", "fan", "0", "3840"}), 0);  // divisor 0x40
    EXPECT_TRUE(PowerTestRig::WaitUntil([&] { return rig.RecordField(MonitorRecord::Fan1Speed) == 3840; }))
        << rig.RecordField(MonitorRecord::Fan1Speed);
    // Fan2Max is a fixed figure of the simulated machine.
    EXPECT_EQ(rig.RecordField(MonitorRecord::Fan1Max), 5016);  // 245760 / 49, rounded up
    EXPECT_EQ(rig.RecordField(MonitorRecord::Fan2Max), 5229);
    ASSERT_EQ(testsupport::SimMachine::Cli({"set", "fan", "0", "0"}), 0);
    EXPECT_TRUE(PowerTestRig::WaitUntil([&] { return rig.RecordField(MonitorRecord::Fan1Speed) == 0; }));
    // Nobody else writes the record: the service made it for itself.
    struct stat st {};
    ASSERT_EQ(stat(MonitorRecord::Path().c_str(), &st), 0);
    // Only the service's own user can open the record.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(fs::exists(platform::FrameSource::SocketPath()));

    // Stopped while monitoring: the frame source and the timer end with it.
    EXPECT_EQ(rig.StopService(), 0);
    EXPECT_FALSE(fs::exists(platform::FrameSource::SocketPath()));
}
