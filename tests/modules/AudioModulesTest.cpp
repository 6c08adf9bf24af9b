// The audio modules on the simulated machine: the firmware simulator (mute
// LED), NorvaneAudioSim (effect engine, surround service, endpoints), the real
// system-support service and norvanectl, the NorvaneColorEngine stand-in; the
// mute LED also against a private PulseAudio server and a fake LED tree.
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "modules/display/ColorGPUCommon.h"
#include "modules/display/ModuleVolumeLED.h"
#include "platform/AudioEffectEngine.h"
#include "platform/AudioEndpoints.h"
#include "platform/MachinePaths.h"
#include "platform/MuteLed.h"
#include "platform/RemoteWindow.h"
#include "platform/SurroundService.h"
#include "tests/modules/AudioSimProcess.h"
#include "tests/modules/PowerTestRig.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::AudioSimProcess;
using testsupport::ChildProcess;
using testsupport::PowerTestRig;
using testsupport::ReadFileBytes;
using testsupport::SimMachine;
using testsupport::TestMachineRoot;
using testsupport::WriteFileBytes;

// Type numbers passed to EventHelper for the Tonara module and for the surround module.
constexpr int kTonara = 7;
constexpr int kDolby = 34;
// Where the service stores automatic mode; PowerTestRig::Setting reads it back as "1" or "0".
constexpr const wchar_t* kEffectSection = L"ModuleAudioEffect";
constexpr const wchar_t* kAutoKey = L"AudioEffect_Auto";

// A non-zero exit adds a failure naming the subcommand and the error output but does not stop the
// test. Callers still assert on the returned code.
int AudioCli(const std::vector<std::string>& args, std::string* out = nullptr)
{
    std::string err;
    const int rc = AudioSimProcess::Cli(args, out, &err);
    if (rc != 0) {
        ADD_FAILURE() << "NorvaneAudioSim " << args[0] << ": " << err;
    }
    return rc;
}

// The audio simulator as the tests use it.
class AudioSim : public AudioSimProcess {
public:
    // Keeps, in log order, the entries on the surround socket whose request carries a procedure
    // number. Callers clear the log first so only their own calls count.
    static std::vector<Json::Value> SurroundCalls()
    {
        std::vector<Json::Value> out;
        for (const Json::Value& e : Log()) {
            if (e["socket"].asString() == "surround" && e["request"].isMember("procedure")) {
                out.push_back(e);
            }
        }
        return out;
    }
};

// The firmware simulator, the audio simulator and the service on one machine.
struct AudioRig {
    PowerTestRig rig;
    AudioSim audio;

    // The order matters: the firmware simulator, then the audio simulator, then the service, so
    // the service finds both when it starts. && stops at the first start that fails.
    bool Start(const std::string& profile, const std::vector<std::string>& serviceEnv = {})
    {
        return rig.sim.Start(profile) && audio.Start(profile) && rig.StartService(serviceEnv);
    }
};

// Queries the simulator afresh on each call, so it always gives the effect state as it is now.
Json::Value Effect() { return AudioSim::Status()["effect"]; }

// Reads the engine's message log from its start on every call and keeps lines with the given
// message number. Callers therefore compare totals, not new lines.
std::vector<Json::Value> EngineMessages(const TestMachineRoot& root, uint32_t message)
{
    std::vector<Json::Value> out;
    std::ifstream in(root.Resolve("/run/norvane/colorengine/messages.jsonl"));
    std::string line;
    while (std::getline(in, line)) {
        const Json::Value v = AudioSimProcess::ParseLine(line);
        if (v["message"].asUInt() == message) {
            out.push_back(v);
        }
    }
    return out;
}

// The colour engine stand-in, running before the first notice so that none is lost.
class ColorEngine {
public:
    // Start succeeds only once the engine's window can be found, so notices sent afterwards reach
    // it. started_ lets the destructor stop only a process that was started.
    bool Start()
    {
        started_ = process_.Start(TestMachineRoot::BinDir() + "/NorvaneColorEngine", {}, {});
        return started_ && PowerTestRig::WaitUntil([] {
                   return platform::RemoteWindow::Find(ColorGPUCommon::kEngineClass, ColorGPUCommon::kEngineTitle)
                       .has_value();
               });
    }
    ~ColorEngine()
    {
        if (started_) {
            process_.Kill(SIGTERM);
            process_.Wait();
        }
    }

private:
    ChildProcess process_;
    bool started_ = false;
};

// Sends a CustomData request for the type with a key and an optional value, and returns the reply
// text.
std::wstring Custom(int type, const std::wstring& key, const std::wstring& value = L"")
{
    return EventHelper::Instance().CustomData(type, key, value);
}

// ---- ModuleTonara ------------------------------------------------------------------

TEST(TonaraTest, NorvanectlSetsMovieAndTheDriverStatesReadAsTheirValues)
{
    AudioRig a;
    ASSERT_TRUE(a.Start("default"));
    // Value 3 appears in the simulator as the effect on with mode 55 and sub-mode 0, and the
    // service logs SetMovie.
    ASSERT_EQ(PowerTestRig::Ctl({"set", "Tonara", "3"}), 0);
    EXPECT_TRUE(Effect()["enabled"].asBool());
    EXPECT_EQ(Effect()["mode"].asInt(), 55);
    EXPECT_EQ(Effect()["subMode"].asInt(), 0);
    EXPECT_TRUE(a.rig.WaitForServiceLog("ModuleTonara::SetMovie"));

    struct Case {
        std::vector<std::string> effect;  // NorvaneAudioSim set effect ...
        int value;
    };
    // Each driver state is set directly in the simulator and must read back as its value. For
    // example on 55 1 reads 4, and off reads 1 whatever the mode.
    const Case cases[] = {{{"off", "55", "1"}, 1}, {{"on", "50", "0"}, 2}, {{"on", "55", "0"}, 3},
                          {{"on", "55", "1"}, 4}, {{"on", "60", "0"}, 5}, {{"on", "55", "2"}, 6}};
    for (const Case& c : cases) {
        std::vector<std::string> args = {"set", "effect"};
        args.insert(args.end(), c.effect.begin(), c.effect.end());
        ASSERT_EQ(AudioCli(args), 0);
        EXPECT_EQ(EventHelper::Instance().GetValue(kTonara), c.value) << c.effect[0] << " " << c.effect[1];
    }

    // Without the effect engine: 6, and the setters change nothing.
    ASSERT_EQ(AudioCli({"fault", "effect", "absent"}), 0);
    // With the engine absent the value reads 6, and SetValue(2) only logs. After the fault clears,
    // the simulator still holds mode 55 sub-mode 2 from the last table case, so the setter wrote
    // nothing.
    EXPECT_EQ(EventHelper::Instance().GetValue(kTonara), 6);
    EventHelper::Instance().SetValue(kTonara, 2);
    EXPECT_TRUE(a.rig.WaitForServiceLog("ModuleTonara::SetMusic - the effect engine cannot be created"));
    ASSERT_EQ(AudioCli({"fault", "clear"}), 0);
    EXPECT_EQ(Effect()["mode"].asInt(), 55);
    EXPECT_EQ(Effect()["subMode"].asInt(), 2);
    // Values outside 0 to 4 are refused.
    EXPECT_NE(PowerTestRig::Ctl({"set", "Tonara", "5"}), 0);
    // Value 5 fails both ways: a non-zero exit from the control tool and a refusal line in the
    // log.
    EXPECT_TRUE(a.rig.WaitForServiceLog("[Tonara] SetValue refused value=5"));
}

TEST(TonaraTest, AutomaticModeWithTheEngineCanBeLeftByAFixedMode)
{
    AudioRig a;
    ASSERT_TRUE(a.Start("default"));
    ColorEngine engine;
    // The engine runs before value 0 is set so its automatic-mode notice is not lost. With the
    // effect available, SupportAuto then answers "1".
    ASSERT_TRUE(engine.Start());
    ASSERT_EQ(AudioCli({"set", "effect", "on", "50"}), 0);
    EXPECT_EQ(Custom(kTonara, L"SupportAuto"), L"1");

    // Value 0 stores the auto flag, turns the effect off and reads back as 0. It also sends the
    // engine one message 0x5223 with lParam 1.
    ASSERT_EQ(PowerTestRig::Ctl({"set", "Tonara", "0"}), 0);
    EXPECT_EQ(PowerTestRig::Setting(kEffectSection, kAutoKey), L"1");
    EXPECT_FALSE(Effect()["enabled"].asBool());  // standard
    EXPECT_EQ(EventHelper::Instance().GetValue(kTonara), 0);
    EXPECT_EQ(Custom(kTonara, L"IsAutoMode"), L"1");
    // The message reaches the engine's log asynchronously, so the test polls for it.
    ASSERT_TRUE(PowerTestRig::WaitUntil([&] { return EngineMessages(a.rig.root, 0x5223).size() == 1; }));
    EXPECT_EQ(EngineMessages(a.rig.root, 0x5223)[0]["lParam"].asInt(), 1);

    // The engine's own choice keeps automatic mode on.
    Custom(kTonara, L"SetAudioFromColorengine", L"3");
    // A choice from the engine (3 here, which gives mode 55 sub-mode 0) changes the driver but
    // leaves the flag set, so the value still reads 0.
    EXPECT_EQ(Effect()["mode"].asInt(), 55);
    EXPECT_EQ(Effect()["subMode"].asInt(), 0);
    EXPECT_EQ(PowerTestRig::Setting(kEffectSection, kAutoKey), L"1");
    EXPECT_EQ(EventHelper::Instance().GetValue(kTonara), 0);
    // With 7 the mode stays 55; only the log line shows the request was handled.
    Custom(kTonara, L"SetAudioFromColorengine", L"7");
    EXPECT_TRUE(a.rig.WaitForServiceLog("SetAudioFromColorengine"));
    EXPECT_EQ(Effect()["mode"].asInt(), 55);

    // A fixed mode ends automatic mode first, and reads back as itself.
    ASSERT_EQ(PowerTestRig::Ctl({"set", "Tonara", "2"}), 0);
    // A fixed value first clears the flag, logging SetAuto:0 and sending a second 0x5223 message
    // with lParam 0, and then sets mode 50.
    EXPECT_EQ(PowerTestRig::Setting(kEffectSection, kAutoKey), L"0");
    EXPECT_TRUE(a.rig.WaitForServiceLog("ModuleTonara::SetAuto:0"));
    EXPECT_TRUE(Effect()["enabled"].asBool());
    EXPECT_EQ(Effect()["mode"].asInt(), 50);
    EXPECT_EQ(EventHelper::Instance().GetValue(kTonara), 2);
    ASSERT_TRUE(PowerTestRig::WaitUntil([&] { return EngineMessages(a.rig.root, 0x5223).size() == 2; }));
    EXPECT_EQ(EngineMessages(a.rig.root, 0x5223)[1]["lParam"].asInt(), 0);
    // A second fixed mode does not switch automatic mode off again.
    ASSERT_EQ(PowerTestRig::Ctl({"set", "Tonara", "4"}), 0);
    // The count stays 1: leaving automatic mode happens only when it was on.
    EXPECT_EQ(a.rig.CountInServiceLog("ModuleTonara::SetAuto:0"), 1);
}

TEST(TonaraTest, AutomaticModeWithoutTheEngineStoresTheFlagAndReadsTheDriver)
{
    AudioRig a;
    // The classic profile has no engine, so SupportAuto answers "0". IsAutoMode returns the
    // caller's default because no flag is stored yet.
    ASSERT_TRUE(a.Start("classic"));
    EXPECT_EQ(Custom(kTonara, L"SupportAuto"), L"0");
    EXPECT_EQ(Custom(kTonara, L"IsAutoMode", L"unchanged"), L"unchanged");  // nothing stored yet
    // Without an engine, 0 still stores the flag, but the value read comes from the driver. Here
    // that is 1, and 2 after the effect turns on at mode 50, as in the table of the first test.
    EventHelper::Instance().SetValue(kTonara, 0);
    EXPECT_EQ(PowerTestRig::Setting(kEffectSection, kAutoKey), L"1");
    EXPECT_EQ(EventHelper::Instance().GetValue(kTonara), 1);
    ASSERT_EQ(AudioCli({"set", "effect", "on", "50"}), 0);
    EXPECT_EQ(EventHelper::Instance().GetValue(kTonara), 2);
}

// ---- ModuleDolbyAtmos --------------------------------------------------------------

TEST(DolbyAtmosTest, SupportConnectsOnceAndTheSwitchTakes)
{
    AudioRig a;
    ASSERT_TRUE(a.Start("default"));
    // The log is cleared so the surround calls counted next come only from these two Support
    // calls.
    ASSERT_EQ(AudioCli({"log", "--clear"}), 0);
    EXPECT_TRUE(EventHelper::Instance().Support(kDolby));
    EXPECT_TRUE(EventHelper::Instance().Support(kDolby));
    const auto opened = AudioSim::SurroundCalls();
    // Two Support calls make a single connection: procedures 0, 4, 1 in that order, and nothing on
    // the second call.
    ASSERT_EQ(opened.size(), 3u);  // open, register, close: one connection
    EXPECT_EQ(opened[0]["request"]["procedure"].asInt(), 0);
    EXPECT_EQ(opened[1]["request"]["procedure"].asInt(), 4);
    EXPECT_EQ(opened[2]["request"]["procedure"].asInt(), 1);

    // Switching on must reach the simulator and read back as 1. Both the set and the get log
    // Result=0.
    ASSERT_EQ(PowerTestRig::Ctl({"set", "DolbyAtmos", "on"}), 0);
    EXPECT_TRUE(AudioSim::Status()["surround"]["on"].asBool());
    EXPECT_EQ(EventHelper::Instance().GetOnOff(kDolby), 1);
    EXPECT_TRUE(a.rig.WaitForServiceLog("DolbyManager::SetOnOff=1, Result=0"));
    EXPECT_TRUE(a.rig.WaitForServiceLog("DolbyManager::GetOnOff=1, Result=0"));
    ASSERT_EQ(PowerTestRig::Ctl({"set", "DolbyAtmos", "off"}), 0);
    EXPECT_FALSE(AudioSim::Status()["surround"]["on"].asBool());
    EXPECT_EQ(EventHelper::Instance().GetOnOff(kDolby), 0);
    // Every operation closed its context.
    EXPECT_EQ(AudioSim::Status()["surround"]["openContexts"].asInt(), 0);
}

TEST(DolbyAtmosTest, NoServiceOrANullContextIsInitFailAndNothingIsCalledOnIt)
{
    // Each fault gets a fresh rig of its own, so neither fault carries into the other run.
    for (const char* fault : {"absent", "no-context"}) {
        SCOPED_TRACE(fault);
        AudioRig a;
        ASSERT_TRUE(a.Start("default"));
        ASSERT_EQ(AudioCli({"fault", "surround", fault}), 0);
        ASSERT_EQ(AudioCli({"log", "--clear"}), 0);
        EXPECT_FALSE(EventHelper::Instance().Support(kDolby));
        // A failed init reads as 0 and logs Init Fail for both get and set, and the simulator's
        // switch stays off.
        EXPECT_EQ(EventHelper::Instance().GetOnOff(kDolby), 0);
        EXPECT_TRUE(a.rig.WaitForServiceLog("DolbyManager::GetOnOff- Init Fail"));
        EventHelper::Instance().SetOnOff(kDolby, 1);
        EXPECT_TRUE(a.rig.WaitForServiceLog("DolbyManager::SetOnOff- Init Fail"));
        EXPECT_FALSE(AudioSim::Status()["surround"]["on"].asBool());
        // Only contexts were asked for: no procedure ran on a null one.
        for (const Json::Value& call : AudioSim::SurroundCalls()) {
            // Any procedure other than 0 would be a call made on a null or missing context.
            EXPECT_EQ(call["request"]["procedure"].asInt(), 0) << call.toStyledString();
        }
    }
    // A machine without the service.
    AudioRig a;
    // The classic profile has no surround service at all, and Support is false there too.
    ASSERT_TRUE(a.Start("classic"));
    EXPECT_FALSE(EventHelper::Instance().Support(kDolby));
}

// ---- ModuleVolumeLED -----------------------------------------------------------------

// The firmware's LED requests (0x79 81 L) since the log was cleared.
std::vector<int> LedRequests(SimMachine& sim)
{
    // The LED value is the hex byte at offset 18, right after the 18-character prefix. For example
    // "43 58 79 00 00 81 01 ..." gives 1.
    std::vector<int> out;
    for (const Json::Value& e : sim.Log()) {
        const std::string in = e["input"].asString();
        // "43 58 79 00 00 81 LL ..."
        if (in.rfind("43 58 79 00 00 81 ", 0) == 0) {
            out.push_back(std::stoi(in.substr(18, 2), nullptr, 16));
        }
    }
    return out;
}

bool LedLit(const TestMachineRoot& root)
{
    // Lit only when the brightness file holds exactly "1\n". Any other content, or no file, counts
    // as off.
    return ReadFileBytes(root.Resolve("/sys/class/leds/platform::mute/brightness")) == "1\n";
}

TEST(VolumeLedTest, TheLedFollowsVolumeMuteTheDefaultOutputAndResume)
{
    AudioRig a;
    ASSERT_TRUE(a.Start("default"));
    // The first SetMute: 0 line shows the watcher has read the starting state.
    ASSERT_TRUE(a.rig.WaitForServiceLog("ModuleVolumeLED::SetMute: 0"));
    EXPECT_FALSE(LedLit(a.rig.root));

    // Volume 0 without mute lights it; raising the volume clears it.
    ASSERT_EQ(AudioCli({"set", "volume", "0"}), 0);
    // Volume 0 counts as muted even with mute off. The feature's status must agree with the file.
    ASSERT_TRUE(PowerTestRig::WaitUntil([&] { return LedLit(a.rig.root); }));
    EXPECT_TRUE(a.rig.Feature("muteLed")["lit"].asBool());
    ASSERT_EQ(AudioCli({"set", "volume", "0.4"}), 0);
    ASSERT_TRUE(PowerTestRig::WaitUntil([&] { return !LedLit(a.rig.root); }));

    // Two notices with one state: one LED request. (The log entry of a request comes
    // after the LED file is written: the last one is waited for before counting.)
    ASSERT_TRUE(PowerTestRig::WaitUntil([&] {
        const auto requests = LedRequests(a.rig.sim);
        return !requests.empty() && requests.back() == 0;
    }));
    // The baseline is taken only after the last request was seen, so later counts start from a
    // settled log.
    const size_t before = LedRequests(a.rig.sim).size();
    ASSERT_EQ(AudioCli({"set", "mute", "on"}), 0);
    ASSERT_EQ(AudioCli({"set", "volume", "0.2"}), 0);
    ASSERT_EQ(AudioCli({"set", "mute", "off"}), 0);
    // Mute on and volume 0.2 while muted are one muted state and give a single request of 1; mute
    // off gives 0. Hence exactly {1, 0}, and two SetMute: 1 lines in total, counting the one from
    // volume 0 earlier.
    ASSERT_TRUE(PowerTestRig::WaitUntil([&] { return LedRequests(a.rig.sim).size() >= before + 2; }));
    const auto requests = LedRequests(a.rig.sim);
    EXPECT_EQ(std::vector<int>(requests.begin() + static_cast<long>(before), requests.end()),
              (std::vector<int> {1, 0}));
    EXPECT_EQ(a.rig.CountInServiceLog("ModuleVolumeLED::SetMute: 1"), 2);

    // A new default output is followed: its state, then its notices.
    ASSERT_EQ(AudioCli({"set", "mute", "on", "--device", "headphones"}), 0);
    // The headphones are muted before they become default, so the LED lighting after the switch
    // shows the new output's state was read at once.
    ASSERT_EQ(AudioCli({"set", "default", "headphones"}), 0);
    ASSERT_TRUE(a.rig.WaitForServiceLog("MMNotificationClientCallback::OnDefaultDeviceChanged"));
    ASSERT_TRUE(PowerTestRig::WaitUntil([&] { return LedLit(a.rig.root); }));
    // Volume 0 on the old output must not keep the LED lit: it goes dark once the headphones are
    // unmuted.
    ASSERT_EQ(AudioCli({"set", "volume", "0", "--device", "speakers"}), 0);  // no longer followed
    ASSERT_EQ(AudioCli({"set", "mute", "off", "--device", "headphones"}), 0);
    ASSERT_TRUE(PowerTestRig::WaitUntil([&] { return !LedLit(a.rig.root); }));

    // A resume re-attaches: the default output is read again.
    auto defaultReads = [] {
        int n = 0;
        for (const Json::Value& e : AudioSim::Log()) {
            n += e["request"]["op"].asString() == "default" ? 1 : 0;
        }
        return n;
    };
    // The count of default-output queries in the simulator's log is taken before the signal; a
    // rise afterwards shows the service re-attached.
    const int reads = defaultReads();
    // SIGUSR2 is how the test makes the service take a resume.
    a.rig.SignalService(SIGUSR2);
    ASSERT_TRUE(PowerTestRig::WaitUntil([&] { return defaultReads() > reads; }));

    // The service stops with its watcher joined.
    EXPECT_EQ(a.rig.StopService(), 0);
}

TEST(VolumeLedTest, AMachineWithoutLedOrSoundHasNoWatcher)
{
    AudioRig a;
    ASSERT_TRUE(a.Start("bare"));
    EXPECT_FALSE(EventHelper::Instance().Support(19));
    // No SetMute line at all shows that no watcher started on the bare profile; the service still
    // stops with 0.
    EXPECT_EQ(a.rig.CountInServiceLog("ModuleVolumeLED::SetMute"), 0);
    EXPECT_EQ(a.rig.StopService(), 0);
}

TEST(MuteLedTest, TheKernelsLedIsOursUnlessTheAudioTriggerDrivesIt)
{
    TestMachineRoot root;
    // No LED directory exists yet, so Find returns an empty path.
    EXPECT_EQ(platform::MuteLed::Find(), "");
    const std::string dir = root.Resolve("/sys/class/leds/hda::mute");
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(root.Resolve("/sys/class/leds/input3::capslock"));
    WriteFileBytes(dir + "/max_brightness", "1\n");
    WriteFileBytes(dir + "/brightness", "0\n");
    // The bracketed entry is the active trigger. With [none] no kernel trigger drives the LED and
    // Find returns this directory, not the capslock one beside it.
    WriteFileBytes(dir + "/trigger", "[none] audio-mute kbd-capslock\n");
    ASSERT_EQ(platform::MuteLed::Find(), dir);
    // Set returns 0 on success and writes "1\n" or "0\n".
    EXPECT_EQ(platform::MuteLed::Set(dir, true), 0u);
    EXPECT_EQ(ReadFileBytes(dir + "/brightness"), "1\n");
    EXPECT_EQ(platform::MuteLed::Set(dir, false), 0u);
    EXPECT_EQ(ReadFileBytes(dir + "/brightness"), "0\n");

    // The module takes it where the firmware has no LED of its own.
    SimMachine sim;
    ASSERT_TRUE(sim.Start("bare"));
    // On the bare profile the module drives the kernel LED. SetOnOff(0) lights it and SetOnOff(1)
    // clears it.
    ModuleVolumeLED module;
    EXPECT_TRUE(module.Support());
    EXPECT_TRUE(module.SetOnOff(0));
    EXPECT_EQ(ReadFileBytes(dir + "/brightness"), "1\n");
    EXPECT_TRUE(module.SetOnOff(1));
    EXPECT_EQ(ReadFileBytes(dir + "/brightness"), "0\n");

    // Driven by the kernel's audio-mute trigger: not ours.
    WriteFileBytes(dir + "/trigger", "none [audio-mute] kbd-capslock\n");
    // Once the audio-mute trigger is active, Find returns empty and the module no longer reports
    // support.
    EXPECT_EQ(platform::MuteLed::Find(), "");
    EXPECT_FALSE(module.Support());
}

TEST(AudioPlatformTest, TheEffectEngineAndTheSurroundServiceExistOnlyOnTheSimulatedMachine)
{
    TestMachineRoot root;
    AudioSim audio;
    ASSERT_TRUE(audio.Start("default"));
    // hr starts non-zero, so reading 0 after Create shows Create wrote it.
    uint32_t hr = 1;
    EXPECT_NE(platform::AudioEffectEngine::Create(platform::AudioEffectEngine::kInterfaceB, &hr), nullptr);
    EXPECT_EQ(hr, 0u);
    EXPECT_EQ(platform::AudioEffectEngine::Create("{00000000-0000-0000-0000-000000000000}", &hr), nullptr);
    EXPECT_EQ(hr, 0x80004002u) << "no such interface";
    platform::SurroundService surround;
    ASSERT_EQ(surround.Bind(), 0u);
    // The null context never reaches the service.
    EXPECT_EQ(surround.GetOnOff("").exception, platform::SurroundService::kNullContext);
    // The empty context is answered with kNullContext before anything is sent. "ctx-99" does reach
    // the service, which answers 6.
    EXPECT_EQ(surround.GetOnOff("ctx-99").exception, 6u) << "a context the service does not know";
    EXPECT_FALSE(platform::AudioEndpoints::UsesSoundServer());

    // An installed machine has neither, whatever a simulator serves; its endpoints are the sound server's.
    platform::MachinePaths::SetRootOverride("/");
    // With the root override set to "/", the paths point at the real machine instead of the test
    // root. The override is reset to empty before the test ends.
    EXPECT_EQ(platform::AudioEffectEngine::Create(platform::AudioEffectEngine::kInterfaceA, &hr), nullptr);
    EXPECT_EQ(hr, platform::AudioEffectEngine::kClassNotRegistered);
    EXPECT_EQ(surround.Bind(), platform::SurroundService::kServerUnavailable);
    EXPECT_TRUE(platform::AudioEndpoints::UsesSoundServer());
    platform::MachinePaths::SetRootOverride("");
}

// ---- against a private PulseAudio server ------------------------------------------

// A pulseaudio of this test with two null sinks ("first", the default, and
// "second") on <root>/run/user/<uid>/pulse/native, where the console user's
// server is looked for.
class PrivatePulse {
public:
    explicit PrivatePulse(const TestMachineRoot& root) : root_(root) {}
    // Stops the server with SIGTERM and WaitFor. If that times out, it sends SIGKILL and waits
    // again, so no server is left running after the test.
    ~PrivatePulse()
    {
        if (started_) {
            process_.Kill(SIGTERM);
            int code = 0;
            if (!process_.WaitFor(10000, code)) {
                process_.Kill(SIGKILL);
                process_.Wait();
            }
        }
    }

    // The test skips unless both programs exist and are executable.
    static bool Available() { return access("/usr/bin/pulseaudio", X_OK) == 0 && access("/usr/bin/pactl", X_OK) == 0; }

    bool Start()
    {
        // The socket goes under <root>/run/user/<euid>/pulse. The per-user directory is made
        // owner-only before the server starts.
        const std::string run = root_.Resolve("/run/user/" + std::to_string(geteuid()) + "/pulse");
        const std::string home = root_.Resolve("/pulse-home");
        std::filesystem::create_directories(run);
        std::filesystem::create_directories(home);
        chmod(root_.Resolve("/run/user/" + std::to_string(geteuid())).c_str(), 0700);
        socket_ = run + "/native";
        const std::string script = root_.Resolve("/pulse.pa");
        // The script loads only the unix socket protocol with anonymous access and two null sinks,
        // with first as default. So pactl reaches this server through PULSE_SERVER alone.
        WriteFileBytes(script, "load-module module-native-protocol-unix socket=" + socket_ +
                                   " auth-anonymous=1\n"
                                   "load-module module-null-sink sink_name=first\n"
                                   "load-module module-null-sink sink_name=second\n"
                                   "set-default-sink first\n");
        // HOME and the XDG directories point inside the test root and the session bus is disabled,
        // so the server reads no user configuration.
        const std::vector<std::string> env = {"HOME=" + home, "XDG_RUNTIME_DIR=" + home, "XDG_CONFIG_HOME=" + home,
                                              "DBUS_SESSION_BUS_ADDRESS=disabled:", "DISPLAY"};
        if (!process_.Start("/usr/bin/pulseaudio",
                            {"-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                             "--use-pid-file=no", "--system=no", "--log-target=stderr"},
                            env, root_.Path())) {
            return false;
        }
        started_ = true;
        // Start returns true only once pactl info succeeds on the socket.
        return PowerTestRig::WaitUntil([this] { return Ctl({"info"}) == 0; });
    }

    int Ctl(const std::vector<std::string>& args) const
    {
        // Every call names this server explicitly, so no other sound server can answer.
        return ChildProcess::Run("/usr/bin/pactl", args, nullptr, nullptr, {"PULSE_SERVER=unix:" + socket_});
    }

private:
    const TestMachineRoot& root_;
    ChildProcess process_;
    bool started_ = false;
    std::string socket_;
};

TEST(VolumeLedPulseTest, TheLedFollowsTheConsoleUsersSoundServer)
{
    if (!PrivatePulse::Available()) {
        GTEST_SKIP() << "pulseaudio and pactl are not installed";
    }
    PowerTestRig rig;
    PrivatePulse pulse(rig.root);
    ASSERT_TRUE(pulse.Start());
    // The volume is raised before the service starts, so its first read is unmuted and logs
    // SetMute: 0.
    ASSERT_EQ(pulse.Ctl({"set-sink-volume", "first", "50%"}), 0);
    ASSERT_TRUE(rig.sim.Start("default"));
    // The backend variable selects the system sound server, and no audio simulator runs in this
    // test.
    ASSERT_TRUE(rig.StartService({"NORVANE_TEST_HOOKS=1", "NORVANE_AUDIO_BACKEND=system"}));
    ASSERT_TRUE(rig.WaitForServiceLog("ModuleVolumeLED::SetMute: 0")) << rig.ServiceLog();

    // Every channel at zero is silence; raising the volume ends it.
    ASSERT_EQ(pulse.Ctl({"set-sink-volume", "first", "0"}), 0);
    // Volume 0 on every channel of the default sink counts as silence and lights the LED.
    ASSERT_TRUE(PowerTestRig::WaitUntil([&] { return LedLit(rig.root); })) << rig.ServiceLog();
    ASSERT_EQ(pulse.Ctl({"set-sink-volume", "first", "30%"}), 0);
    ASSERT_TRUE(PowerTestRig::WaitUntil([&] { return !LedLit(rig.root); }));

    // A new default sink is followed; the old one no longer is.
    ASSERT_EQ(pulse.Ctl({"set-sink-mute", "second", "1"}), 0);
    // second is muted before it becomes default, so the LED lights from its state. After that,
    // volume 0 on first must not keep the LED lit once second is unmuted.
    ASSERT_EQ(pulse.Ctl({"set-default-sink", "second"}), 0);
    ASSERT_TRUE(rig.WaitForServiceLog("MMNotificationClientCallback::OnDefaultDeviceChanged"));
    ASSERT_TRUE(PowerTestRig::WaitUntil([&] { return LedLit(rig.root); }));
    ASSERT_EQ(pulse.Ctl({"set-sink-volume", "first", "0"}), 0);
    ASSERT_EQ(pulse.Ctl({"set-sink-mute", "second", "0"}), 0);
    ASSERT_TRUE(PowerTestRig::WaitUntil([&] { return !LedLit(rig.root); }));
    EXPECT_EQ(rig.StopService(), 0);
}

}  // namespace
