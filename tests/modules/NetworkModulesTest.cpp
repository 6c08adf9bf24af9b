// The wired profiles, the mobile-broadband modem and the Wi-Fi radio on the
// simulated machine: the real firmware simulator's network devices, the real
// system-support service and norvanectl, and the modules in this process.
#include "foundation/SettingsDataBase.h"
#include "messaging/SerializeUtil.h"
#include "modules/network/ModuleMbnNetwork.h"
#include "modules/network/ModuleWired.h"
#include "modules/network/ModuleWireless.h"
#include "platform/FileLock.h"
#include "platform/LocalSocket.h"
#include "platform/RfKill.h"
#include "tests/framework/LogCapture.h"
#include "tests/modules/PowerTestRig.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using testsupport::LogCapture;
using testsupport::PowerTestRig;
using testsupport::ReadFileBytes;
using testsupport::SimMachine;

namespace {

// The six fields a caller gives for a wired profile. The module adds ProfileKey and Connected
// itself, as the expected map in the first test shows.
struct Fields {
    std::wstring name;
    std::wstring ip;
    std::wstring mask;
    std::wstring gateway;
    std::wstring dns1;
    std::wstring dns2;
};

// Builds the JSON object text that AddProfile takes, with one member per field under the key names
// the module stores.
std::wstring ProfileJson(const Fields& f)
{
    return SerializeUtil::Map2Json({{L"ProfileName", f.name},
                                    {L"IpAddress", f.ip},
                                    {L"SubnetMask", f.mask},
                                    {L"Gateway", f.gateway},
                                    {L"PrimaryDnsServer", f.dns1},
                                    {L"SecondaryDnsServer", f.dns2}});
}

// norvanectl arguments and gtest failure messages are narrow strings, so wide texts are converted
// to UTF-8 here.
std::string Utf8(const std::wstring& text) { return SerializeUtil::ToUtf8(text); }

// CustomData takes its input and gives its answer through the same string. The helper copies the
// value in and returns whatever the module left there. The empty default serves keys such as
// GetList and Connect_DHCP that take no input.
std::wstring Custom(IModule& module, const std::wstring& key, const std::wstring& value = L"")
{
    std::wstring data = value;
    module.CustomData(key, data);
    return data;
}

// The stored profiles, each as its member map.
std::vector<std::map<std::wstring, std::wstring>> StoredProfiles()
{
    // The Profiles setting is a JSON array whose elements are JSON object texts, so it is decoded
    // twice: first to strings, then each string to a map. It is read straight from the settings
    // store, not through a module, so it shows what was really persisted.
    std::vector<std::map<std::wstring, std::wstring>> out;
    for (const std::wstring& text : SerializeUtil::Json2Vec(PowerTestRig::Setting(L"ModuleWired", L"Profiles"))) {
        out.push_back(SerializeUtil::Json2Map(text));
    }
    return out;
}

// Each call asks the simulator for a fresh "show" snapshot and keeps only its network part.
Json::Value Network(SimMachine& sim)
{
    Json::Value request;
    request["cmd"] = "show";
    return sim.Control(request)["network"];
}

// Finds a wired adapter by interface name. When no adapter matches, it returns a null value, so
// checks made against it simply fail.
Json::Value Adapter(SimMachine& sim, const std::string& interface)
{
    const Json::Value network = Network(sim);
    for (const auto& a : network["wired"]) {
        if (a["interface"] == interface) {
            return a;
        }
    }
    return Json::Value();
}

// Counts the configurations the simulator has recorded as applied. Tests compare it before and
// after a call to tell whether that call reached the adapter.
size_t Applies(SimMachine& sim) { return Network(sim)["applies"].size(); }

// Matches a substring of any captured line, so a test can check a message's fixed start without
// its variable tail.
bool HasLine(LogCapture& log, const std::wstring& part)
{
    const auto lines = log.Lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::wstring& l) { return l.find(part) != std::wstring::npos; });
}

// A valid /24 profile with one DNS server. Its empty second DNS is why the applied adapter ends up
// with a single DNS entry.
const Fields kOffice {L"Office", L"192.168.0.10", L"255.255.255.0", L"192.168.0.1", L"8.8.8.8", L""};

}  // namespace

// Walks one profile through the running service by way of norvanectl: initial state, add, static
// apply, read-back, return to DHCP, delete. It then checks the simulator's apply history.
TEST(NetworkModulesTest, AProfileIsStoredAppliedReadBackAndDeletedThroughTheServiceAndNorvanectl)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());
    ASSERT_TRUE(rig.StartService());
    std::string out;
    std::string err;

    // The built-in adapter is on automatic addressing: value 0.
    ASSERT_EQ(PowerTestRig::Ctl({"--json", "get", "Wired"}, &out, &err), 0) << err;
    // The parse result is not checked. If the output is not JSON, state stays null and the
    // expectations fail with the output printed.
    Json::Value state;
    Json::Reader().parse(out, state);
    EXPECT_TRUE(state["supported"].asBool()) << out;
    EXPECT_EQ(state["value"].asInt(), 0) << out;

    // AddProfile prints its result code, and "0" means accepted. The first profile gets key 0, and
    // LastKeyIndex records the last key handed out.
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "Wired", "AddProfile", Utf8(ProfileJson(kOffice))}, &out, &err), 0) << err;
    EXPECT_EQ(out, "0\n");
    const auto stored = StoredProfiles();
    ASSERT_EQ(stored.size(), 1u);
    // The stored form is the six given fields plus ProfileKey and a Connected flag that starts at
    // "0".
    const std::map<std::wstring, std::wstring> expected {
        {L"ProfileKey", L"0"},       {L"ProfileName", L"Office"}, {L"Connected", L"0"},
        {L"IpAddress", L"192.168.0.10"}, {L"SubnetMask", L"255.255.255.0"}, {L"Gateway", L"192.168.0.1"},
        {L"PrimaryDnsServer", L"8.8.8.8"}, {L"SecondaryDnsServer", L""}};
    EXPECT_EQ(stored[0], expected);
    EXPECT_EQ(PowerTestRig::Setting(L"ModuleWired", L"LastKeyIndex"), L"0");

    // Applying sets the built-in adapter (the USB one before it is passed over) from numbers.
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "Wired", "Connect_Static", "0"}, &out, &err), 0) << err;
    const Json::Value adapter = Adapter(rig.sim, "enp1s0");
    EXPECT_EQ(adapter["method"], "manual");
    EXPECT_EQ(adapter["static"]["address"], "192.168.0.10");
    EXPECT_EQ(adapter["static"]["prefix"], 24);
    EXPECT_EQ(adapter["static"]["gateway"], "192.168.0.1");
    EXPECT_EQ(adapter["static"]["dns"].size(), 1u);
    // The USB adapter keeps automatic addressing, so only the built-in adapter receives the
    // profile.
    EXPECT_EQ(Adapter(rig.sim, "enx00e04c680001")["method"], "auto");

    ASSERT_EQ(PowerTestRig::Ctl({"custom", "Wired", "GetList"}, &out, &err), 0) << err;
    // norvanectl ends its output with a newline, and the last character is cut before decoding the
    // list.
    auto list = SerializeUtil::Json2Vec(SerializeUtil::ToWide(out.substr(0, out.size() - 1)));
    ASSERT_EQ(list.size(), 1u);
    // Connected turns to "1" after the apply. The stored copy changes too, so the flag is written
    // back to settings and not only reported.
    EXPECT_EQ(SerializeUtil::Json2Map(list[0])[L"Connected"], L"1");
    EXPECT_EQ(StoredProfiles()[0][L"Connected"], L"1");  // written back
    ASSERT_EQ(PowerTestRig::Ctl({"--json", "get", "Wired"}, &out, &err), 0) << err;
    Json::Reader().parse(out, state);
    // The module's value moves from 0 to 1 once static addressing is in effect.
    EXPECT_EQ(state["value"].asInt(), 1);
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "Wired", "GetCurIPInfo"}, &out, &err), 0) << err;
    const auto info = SerializeUtil::Json2Map(SerializeUtil::ToWide(out));
    EXPECT_EQ(info.at(L"IpAddress"), L"192.168.0.10");
    EXPECT_EQ(info.at(L"SubnetMask"), L"255.255.255.0");
    // GetCurIPInfo reports the adapter's live address but no profile name. The name comes from
    // GetCurProfile, asked with the key.
    EXPECT_EQ(info.at(L"ProfileName"), L"");
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "Wired", "GetCurProfile", "0"}, &out, &err), 0) << err;
    EXPECT_EQ(SerializeUtil::Json2Map(SerializeUtil::ToWide(out)).at(L"ProfileName"), L"Office");

    // Automatic addressing again: no profile is in effect.
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "Wired", "Connect_DHCP"}, &out, &err), 0) << err;
    // Going back to DHCP also turns the listed Connected flag back to "0".
    EXPECT_EQ(Adapter(rig.sim, "enp1s0")["method"], "auto");
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "Wired", "GetList"}, &out, &err), 0) << err;
    list = SerializeUtil::Json2Vec(SerializeUtil::ToWide(out.substr(0, out.size() - 1)));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(SerializeUtil::Json2Map(list[0])[L"Connected"], L"0");

    // A key that does not exist leaves the list; the profile's key removes it.
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "Wired", "DeleteProfile", "7"}, &out, &err), 0) << err;
    EXPECT_EQ(out, "0\n");
    EXPECT_EQ(StoredProfiles().size(), 1u);
    // Deleting by the profile's real key empties the stored list.
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "Wired", "DeleteProfile", "0"}, &out, &err), 0) << err;
    EXPECT_EQ(StoredProfiles().size(), 0u);

    // The sim lists every apply.
    const Json::Value applies = Network(rig.sim)["applies"];
    ASSERT_EQ(applies.size(), 2u);
    EXPECT_EQ(applies[0]["method"], "manual");
    EXPECT_EQ(applies[1]["method"], "auto");
}

// Runs the module in this process without the service. It checks the code given for each kind of
// bad field, and that refusals change neither the stored list nor LastKeyIndex.
TEST(NetworkModulesTest, RefusedProfilesGiveTheirCodeAndStoreNothing)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());
    ModuleWired wired;
    // Office is stored first so that the final case can hit the taken-name code 111.
    ASSERT_EQ(Custom(wired, L"AddProfile", ProfileJson(kOffice)), L"0");

    struct Case {
        Fields fields;
        const wchar_t* code;
    };
    const Case cases[] = {
        {{L"Lo", L"127.0.0.1", L"255.0.0.0", L"", L"", L""}, L"200"},
        {{L"Zero", L"0.1.2.3", L"255.0.0.0", L"", L"", L""}, L"200"},
        {{L"Multi", L"224.0.0.5", L"255.255.255.0", L"", L"", L""}, L"200"},
        {{L"Short", L"10.0.0", L"255.0.0.0", L"", L"", L""}, L"200"},
        {{L"Big", L"10.0.0.256", L"255.0.0.0", L"", L"", L""}, L"200"},
        {{L"Hex", L"0x0A.0.0.1", L"255.0.0.0", L"", L"", L""}, L"200"},
        {{L"Neg", L"-10.0.0.1", L"255.0.0.0", L"", L"", L""}, L"200"},
        {{L"GwZero", L"10.0.0.5", L"255.0.0.0", L"0.0.0.0", L"", L""}, L"201"},
        {{L"GwArgs", L"10.0.0.5", L"255.0.0.0", L"10.0.0.1 gwmetric=9", L"", L""}, L"201"},
        {{L"GwQuote", L"10.0.0.5", L"255.0.0.0", L"10.0.0.1\" & calc", L"", L""}, L"201"},
        {{L"GwBlank", L"10.0.0.5", L"255.0.0.0", L" 10.0.0.1", L"", L""}, L"201"},
        {{L"MaskZero", L"10.0.0.5", L"0.0.0.0", L"", L"", L""}, L"202"},
        {{L"MaskText", L"10.0.0.5", L"255.0.0.0/8", L"", L"", L""}, L"202"},
        {{L"Dns1Multi", L"10.0.0.5", L"255.0.0.0", L"", L"224.0.0.1", L""}, L"203"},
        {{L"Dns1Zero", L"10.0.0.5", L"255.0.0.0", L"", L"0", L""}, L"203"},
        {{L"Dns1Args", L"10.0.0.5", L"255.0.0.0", L"", L"8.8.8.8 index=1", L""}, L"203"},
        {{L"Dns2Multi", L"10.0.0.5", L"255.0.0.0", L"", L"8.8.8.8", L"239.1.1.1"}, L"204"},
        {{L"Dns2Args", L"10.0.0.5", L"255.0.0.0", L"", L"8.8.8.8", L"1.1.1.1\nnetsh"}, L"204"},
        {{L"Dns2Same", L"10.0.0.5", L"255.0.0.0", L"", L"8.8.8.8", L"8.8.8.8"}, L"204"},
        {{L"ClassC", L"192.168.0.10", L"255.255.0.0", L"", L"", L""}, L"116"},
        {{L"Hole", L"10.0.0.5", L"255.0.255.0", L"", L"", L""}, L"116"},
        {{L"M4", L"10.0.0.5", L"255.255.0.252", L"", L"", L""}, L"116"},
        {{L"M4b", L"10.0.0.5", L"255.255.128.252", L"", L"", L""}, L"116"},
        {{L"NoIp", L"", L"255.0.0.0", L"", L"", L""}, L"116"},
        {{L"NoMask", L"10.0.0.5", L"", L"", L"", L""}, L"116"},
        {{L"Office", L"10.9.9.9", L"255.0.0.0", L"", L"", L""}, L"111"},
    };
    // Taken after Office was stored, so the refusals must leave this exact text unchanged.
    const std::wstring before = PowerTestRig::Setting(L"ModuleWired", L"Profiles");
    for (const Case& c : cases) {
        EXPECT_EQ(Custom(wired, L"AddProfile", ProfileJson(c.fields)), c.code) << Utf8(c.fields.name);
    }
    EXPECT_EQ(PowerTestRig::Setting(L"ModuleWired", L"Profiles"), before);
    // Still 0: refused profiles use up no key. Contrast this with the 115 case below.
    EXPECT_EQ(PowerTestRig::Setting(L"ModuleWired", L"LastKeyIndex"), L"0");

    // These pass: an empty gateway, a second DNS of "0", the octet rules' edge masks.
    const Fields good[] = {
        {L"A", L"10.0.0.5", L"255.0.0.0", L"", L"", L"0"},
        {L"B", L"10.0.0.6", L"255.254.0.0", L"10.0.0.1", L"1.1.1.1", L"8.8.4.4"},
        {L"C", L"172.16.0.6", L"255.255.255.252", L"172.16.0.5", L"", L""},
    };
    for (const Fields& f : good) {
        // These take keys 1, 2 and 3 in turn.
        EXPECT_EQ(Custom(wired, L"AddProfile", ProfileJson(f)), L"0") << Utf8(f.name);
    }
    // The same five addresses again: 115, and the key is used up anyway.
    EXPECT_EQ(Custom(wired, L"AddProfile", ProfileJson({L"Again", L"10.0.0.5", L"255.0.0.0", L"", L"", L"0"})), L"115");
    EXPECT_EQ(PowerTestRig::Setting(L"ModuleWired", L"LastKeyIndex"), L"4");
    // An empty name is the editor's business: the module stores what it gets.
    EXPECT_EQ(StoredProfiles().size(), 4u);

    // An edit is checked the same way; its own name is no conflict.
    std::wstring edit = Custom(wired, L"GetCurProfile", L"1");
    auto map = SerializeUtil::Json2Map(edit);
    map[L"Gateway"] = L"10.0.0.1 gwmetric=9";
    EXPECT_EQ(Custom(wired, L"EditProfile", SerializeUtil::Map2Json(map)), L"201");
    map[L"Gateway"] = L"10.0.0.2";
    EXPECT_EQ(Custom(wired, L"EditProfile", SerializeUtil::Map2Json(map)), L"0");
    map[L"ProfileName"] = L"Office";
    // Renaming to Office collides with key 0's name and is refused. The gateway accepted just
    // before stays stored.
    EXPECT_EQ(Custom(wired, L"EditProfile", SerializeUtil::Map2Json(map)), L"111");
    // Index 1 of the stored list is key 1, since profiles are kept in the order they were added.
    EXPECT_EQ(StoredProfiles()[1][L"Gateway"], L"10.0.0.2");
    EXPECT_EQ(StoredProfiles()[1][L"ProfileKey"], L"1");

    // A profile changed in the settings file by hand is read again before it is applied: nothing reaches the adapter.
    auto profiles = StoredProfiles();
    profiles[1][L"Gateway"] = L"10.0.0.1 gwmetric=9";
    std::vector<std::wstring> texts;
    for (const auto& p : profiles) {
        texts.push_back(SerializeUtil::Map2Json(p));
    }
    // Writing the setting directly skips the checks that AddProfile and EditProfile make, so an
    // invalid gateway can be stored.
    ASSERT_EQ(SettingsDataBase::Set(L"ModuleWired", L"Profiles", SerializeUtil::Vec2Json(texts)), 0u);
    // The capture is created before the call so it holds the refusal message.
    LogCapture log;
    const size_t applies = Applies(rig.sim);
    Custom(wired, L"Connect_Static", L"1");
    EXPECT_EQ(Applies(rig.sim), applies);
    EXPECT_TRUE(HasLine(log, L"ModuleWired::Connect_Static - profile 1 holds an address that is not valid"));
    EXPECT_EQ(Adapter(rig.sim, "enp1s0")["method"], "auto");
}

// Four Profiles values that do not read as a list of profile objects: a truncated array, an
// object, an array with a number, and an array with a plain string. For each one, AddProfile and
// DeleteProfile answer 13, GetList hands back the raw text, the setting is not rewritten, and
// ReadList logs the problem.
TEST(NetworkModulesTest, AListThatDoesNotReadIsRefusedAndKept)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());
    ModuleWired wired;
    for (const wchar_t* damaged : {L"[\"{ \\\"ProfileKey\\\" : \\\"0\\\"", L"{}", L"[ 5 ]", L"[ \"not a profile\" ]"}) {
        ASSERT_EQ(SettingsDataBase::Set(L"ModuleWired", L"Profiles", damaged), 0u);
        // A new capture on each pass, so each value's log line is checked on its own.
        LogCapture log;
        EXPECT_EQ(Custom(wired, L"AddProfile", ProfileJson(kOffice)), L"13") << Utf8(damaged);
        EXPECT_EQ(Custom(wired, L"DeleteProfile", L"0"), L"13");
        EXPECT_EQ(Custom(wired, L"GetList"), damaged);
        EXPECT_EQ(PowerTestRig::Setting(L"ModuleWired", L"Profiles"), damaged);
        EXPECT_TRUE(HasLine(log, L"ModuleWired::ReadList - Profiles"));
    }
}

// Two threads each pass eight AddProfile commands to rig.Probe at the same time. The test then
// requires all 16 profiles to be stored with distinct keys and LastKeyIndex at 15, so no key is
// lost or reused.
TEST(NetworkModulesTest, TwoProcessesAddingAtOnceKeepEveryProfileWithDistinctKeys)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());
    constexpr int kEach = 8;
    auto adder = [&](int which, std::string* out) {
        std::vector<std::string> args;
        for (int i = 0; i < kEach; ++i) {
            // Names and addresses differ across both threads, so no 111 or 115 refusal can occur.
            // For example, thread 2 with i = 3 gives P203 at 10.0.2.4.
            const std::wstring n = std::to_wstring(which * 100 + i);
            args.insert(args.end(), {"custom", "18", "AddProfile",
                                     "value=" + Utf8(ProfileJson({L"P" + n, L"10.0." + std::to_wstring(which) + L"." +
                                                                    std::to_wstring(i + 1),
                                                       L"255.0.0.0", L"", L"", L""}))});
        }
        rig.Probe(args, out);
    };
    std::string first;
    std::string second;
    std::thread a(adder, 1, &first);
    std::thread b(adder, 2, &second);
    a.join();
    b.join();
    const auto stored = StoredProfiles();
    // Both probes' outputs are printed on failure to show which answers went wrong.
    ASSERT_EQ(stored.size(), static_cast<size_t>(2 * kEach)) << first << second;
    std::set<std::wstring> keys;
    for (const auto& p : stored) {
        keys.insert(p.at(L"ProfileKey"));
    }
    EXPECT_EQ(keys.size(), static_cast<size_t>(2 * kEach));
    EXPECT_EQ(PowerTestRig::Setting(L"ModuleWired", L"LastKeyIndex"), std::to_wstring(2 * kEach - 1));
}

// Holding the apply lock from outside makes both connect calls give up with a log line and leave
// the adapter alone. A simulated apply fault then gives code 106. Finally, an outside change
// clears Connected.
TEST(NetworkModulesTest, AnApplyWhileAnotherRunsChangesNothingAndAFailedApplyIsLogged)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());
    ModuleWired wired;
    ASSERT_EQ(Custom(wired, L"AddProfile", ProfileJson(kOffice)), L"0");
    {
        platform::FileLock running;
        // The lock is scoped to this block. The later successful apply shows it is released when
        // the block ends.
        ASSERT_EQ(running.Acquire(ModuleWired::ApplyLockPath()), 0u);
        LogCapture log;
        Custom(wired, L"Connect_Static", L"0");
        Custom(wired, L"Connect_DHCP");
        EXPECT_EQ(Applies(rig.sim), 0u);
        EXPECT_TRUE(HasLine(log, L"ModuleWired::Connect_Static - another configuration is being applied"));
        EXPECT_TRUE(HasLine(log, L"ModuleWired::Connect_DHCP - another configuration is being applied"));
    }
    // Fault 5 makes the simulator's apply fail, and fault 0 clears it again.
    EXPECT_EQ(SimMachine::Cli({"wired", "fault", "apply", "5"}), 0);
    LogCapture log;
    Custom(wired, L"Connect_Static", L"0");
    EXPECT_TRUE(HasLine(log, L"ModuleWired::Connect_Static Fail, code=106"));
    EXPECT_EQ(Adapter(rig.sim, "enp1s0")["method"], "auto");
    EXPECT_EQ(SimMachine::Cli({"wired", "fault", "apply", "0"}), 0);
    Custom(wired, L"Connect_Static", L"0");
    EXPECT_EQ(Adapter(rig.sim, "enp1s0")["method"], "manual");
    // Changed from outside: the profile is no longer in effect.
    EXPECT_EQ(SimMachine::Cli({"wired", "static", "192.168.0.10/24", "192.168.0.254", "8.8.8.8"}), 0);
    // Only the gateway differs from kOffice's, yet Connected reads "0". GetList therefore compares
    // the adapter's live settings, not a flag kept from the last apply.
    EXPECT_EQ(SerializeUtil::Json2Map(SerializeUtil::Json2Vec(Custom(wired, L"GetList"))[0])[L"Connected"], L"0");
}

// A bare machine has no wired adapter. USB, Bluetooth and virtual adapters do not count as
// built-in; a PCI one does. The same module object re-checks support on each call.
TEST(NetworkModulesTest, WithoutABuiltInAdapterTheModuleIsNotSupported)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start("bare"));
    ModuleWired wired;
    EXPECT_FALSE(wired.Support());
    EXPECT_EQ(wired.GetValue(), 0);
    // The input "x" is replaced by an empty answer when there is no adapter to report.
    EXPECT_EQ(Custom(wired, L"GetCurIPInfo", L"x"), L"");
    for (const char* kind : {"usb", "bluetooth", "virtual"}) {
        EXPECT_EQ(SimMachine::Cli({"wired", "adapter", "add", kind}), 0);
        EXPECT_FALSE(wired.Support()) << kind;
    }
    EXPECT_EQ(SimMachine::Cli({"wired", "adapter", "add", "pci"}), 0);
    EXPECT_TRUE(wired.Support());
}

// Runs the mobile-broadband module against the simulated modem: the wide and narrow class sets,
// setting modes, storing NetStatus, and the cases with no or unready modem.
TEST(NetworkModulesTest, TheModemsModesThroughTheSimulatedMobileBroadband)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());
    ModuleMbnNetwork mbn;
    // 3G, 4G and 5G on 5G NR: wide, mode 0, stored at the first read.
    EXPECT_TRUE(mbn.Support());
    // "1" means the modem offers the wide 3G, 4G and 5G set, and "0" the narrower one set later.
    EXPECT_EQ(Custom(mbn, L"SupportedDataClass"), L"1");
    EXPECT_EQ(mbn.GetValue(), 0);
    EXPECT_EQ(PowerTestRig::Setting(L"ModuleMbnNetwork", L"NetStatus"), L"0");

    // Mode 1 when wide is 3G and LTE: the modem registers on 3G and 4G and runs on LTE.
    EXPECT_TRUE(mbn.SetValue(1));
    EXPECT_EQ(Network(rig.sim)["modem"]["current"]["allowed"], 12);
    EXPECT_EQ(PowerTestRig::Setting(L"ModuleMbnNetwork", L"NetStatus"), L"1");
    EXPECT_EQ(mbn.GetValue(), 1);
    {
        LogCapture log;
        // Mode 3 is refused and logged, and NetStatus keeps the previous mode.
        mbn.SetValue(3);
        EXPECT_TRUE(HasLine(log, L"ModuleMbnNetwork::settClassData Fail"));
        EXPECT_EQ(PowerTestRig::Setting(L"ModuleMbnNetwork", L"NetStatus"), L"1");
    }
    // The modem runs on a higher class than stored: the current mode is stored.
    EXPECT_EQ(SimMachine::Cli({"modem", "set", "access", "5gnr"}), 0);
    EXPECT_EQ(mbn.GetValue(), 0);
    EXPECT_EQ(PowerTestRig::Setting(L"ModuleMbnNetwork", L"NetStatus"), L"0");
    // On a lower one: the stored mode stays.
    EXPECT_EQ(SimMachine::Cli({"modem", "set", "access", "lte"}), 0);
    EXPECT_EQ(mbn.GetValue(), 0);
    {
        LogCapture log;
        // NetStatus is set to 1 first, so when the modem's access class has no mode, GetValue
        // falls back to the stored mode.
        EXPECT_EQ(SimMachine::Cli({"modem", "set", "access", "lte,5gnr"}), 0);
        SettingsDataBase::Set(L"ModuleMbnNetwork", L"NetStatus", L"1");
        EXPECT_EQ(mbn.GetValue(), 1);  // 96 has no mode: the stored one stays
        EXPECT_TRUE(HasLine(log, L"ModuleMbnNetwork::GetCurrentDataClass : 96"));
        EXPECT_TRUE(HasLine(log, L"ModuleMbnNetwork::GetCurrentDataClass-No Define"));
    }

    // LTE and 5G only: not wide; mode 1 registers on LTE alone, mode 2 on the 3G classes.
    EXPECT_EQ(SimMachine::Cli({"modem", "set", "modes", "4g,5g"}), 0);
    EXPECT_TRUE(mbn.Support());
    EXPECT_EQ(Custom(mbn, L"SupportedDataClass"), L"0");
    EXPECT_TRUE(mbn.SetValue(1));
    // With only LTE and 5G offered, mode 1 gives a different allowed value than in the wide set.
    EXPECT_EQ(Network(rig.sim)["modem"]["current"]["allowed"], 8);
    {
        LogCapture log;
        mbn.SetValue(2);  // the modem has no 3G: refused, nothing stored
        // This refusal logs "FAILED", where the mode-3 refusal above logs "Fail".
        EXPECT_TRUE(HasLine(log, L"ModuleMbnNetwork::settClassData FAILED"));
        EXPECT_EQ(PowerTestRig::Setting(L"ModuleMbnNetwork", L"NetStatus"), L"1");
    }
    // Any other class set, or a modem not ready: not supported.
    EXPECT_EQ(SimMachine::Cli({"modem", "set", "modes", "3g,4g"}), 0);
    EXPECT_FALSE(mbn.Support());
    // With all three modes offered but state 2, Support is still false, so the modem's state is
    // checked as well as its classes.
    EXPECT_EQ(SimMachine::Cli({"modem", "set", "modes", "3g,4g,5g", "state", "2"}), 0);
    EXPECT_FALSE(mbn.Support());

    // No modem: -1, and -1 is never stored; a stored -1 counts as no choice.
    EXPECT_EQ(SimMachine::Cli({"modem", "remove"}), 0);
    SettingsDataBase::Set(L"ModuleMbnNetwork", L"NetStatus", L"-1");
    {
        LogCapture log;
        EXPECT_FALSE(mbn.Support());
        EXPECT_EQ(mbn.GetValue(), -1);
        EXPECT_TRUE(HasLine(log, L"ModuleMbnNetwork::SafeArrayGetElement Fail"));
        EXPECT_TRUE(HasLine(log, L"ModuleMbnNetwork::Init Fail"));
    }
    EXPECT_EQ(PowerTestRig::Setting(L"ModuleMbnNetwork", L"NetStatus"), L"-1");
    // With the modem back in state 8 on LTE, the stored -1 is ignored. The mode is worked out from
    // the access class and stored as 1.
    EXPECT_EQ(SimMachine::Cli({"modem", "set", "state", "8", "access", "lte"}), 0);
    EXPECT_EQ(mbn.GetValue(), 1);
    EXPECT_EQ(PowerTestRig::Setting(L"ModuleMbnNetwork", L"NetStatus"), L"1");
}

// Switches the Wi-Fi radio through norvanectl and checks the rfkill files. It then watches
// switches through the network socket and through an rfkill watch, and finally reads the modem's
// state through the service.
TEST(NetworkModulesTest, TheWifiRadioThroughNorvanectlAndTheSimulatedSwitches)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());
    ASSERT_TRUE(rig.StartService());
    const std::string soft = rig.root.Resolve("/sys/class/rfkill/rfkill0/soft");
    // "0" in the soft file means not blocked, so "1" after "off" means the soft switch is blocking
    // the radio.
    EXPECT_EQ(ReadFileBytes(soft), "0\n");
    std::string out;
    std::string err;
    ASSERT_EQ(PowerTestRig::Ctl({"set", "Wireless", "off"}, &out, &err), 0) << out << err;
    EXPECT_EQ(ReadFileBytes(soft), "1\n");
    EXPECT_EQ(ReadFileBytes(rig.root.Resolve("/sys/class/rfkill/rfkill1/soft")), "0\n");  // Bluetooth's stays
    ASSERT_EQ(PowerTestRig::Ctl({"set", "Wireless", "on"}, &out, &err), 0) << out << err;
    EXPECT_EQ(ReadFileBytes(soft), "0\n");

    ModuleWireless wireless;
    EXPECT_TRUE(wireless.Support());
    EXPECT_EQ(wireless.GetOnOff(), 1);
    // A watcher of the network socket hears the switch.
    platform::LocalSocket watch;
    ASSERT_EQ(platform::LocalSocket::Connect(rig.root.Resolve("/run/norvane/net/net.sock"), 2000, watch), 0);
    // One deadline, ten seconds from now, is shared by the write and every later read, so together
    // they cannot hang past it.
    const auto deadline = platform::LocalSocket::Clock::now() + std::chrono::seconds(10);
    const std::string request = "{\"cmd\":\"watch\"}\n";
    ASSERT_EQ(watch.WriteAll(request.data(), request.size(), deadline), 0);
    // Reads one byte at a time up to a newline. It stops early when a read fails or the deadline
    // passes and returns what it has so far.
    auto readLine = [&] {
        std::string line;
        char c = 0;
        while (watch.ReadExact(&c, 1, deadline) == 0 && c != '\n') {
            line += c;
        }
        return line;
    };
    // The first line after the watch request is its acknowledgement; radio events follow.
    EXPECT_EQ(readLine(), "{\"ok\":true}");
    // So does a radio watch on the rfkill files (the Bluetooth radio, rfkill1, is not the Wi-Fi's).
    std::mutex heardLock;
    std::condition_variable heardChanged;
    std::vector<std::string> heard;
    platform::RfKillWatch radios;
    // The callback's list is guarded by a mutex and waiters are notified, so it can be filled from
    // outside the test thread. Each entry is the index followed by " gone", " soft" or " hard" as
    // flagged; "0" alone means radio 0 with no block.
    ASSERT_EQ(radios.Start([&](const platform::RfKill::Radio& r, bool removed) {
        std::lock_guard<std::mutex> guard(heardLock);
        heard.push_back(std::to_string(r.index) + (removed ? " gone" : "") + (r.softBlocked ? " soft" : "") +
                        (r.hardBlocked ? " hard" : ""));
        heardChanged.notify_all();
    }), 0u) << platform::RfKill::LastProblem();
    // Waits up to ten seconds for at least count entries and returns a copy either way. A missed
    // event therefore shows up as a shorter list in the failure.
    const auto hear = [&](size_t count) {
        std::unique_lock<std::mutex> guard(heardLock);
        heardChanged.wait_for(guard, std::chrono::seconds(10), [&] { return heard.size() >= count; });
        return heard;
    };
    EXPECT_EQ(SimMachine::Cli({"radio", "soft", "off"}), 0);
    EXPECT_EQ(readLine(), "{\"event\":\"radio\",\"index\":0,\"soft\":true}");
    EXPECT_EQ(wireless.GetOnOff(), 0);
    EXPECT_EQ(hear(1), std::vector<std::string>({"0 soft"}));
    EXPECT_EQ(SimMachine::Cli({"radio", "soft", "on"}), 0);
    // Unblocking the soft switch adds a bare "0" entry. Only rfkill0's changes appear in the list.
    EXPECT_EQ(hear(2), std::vector<std::string>({"0 soft", "0"}));
    EXPECT_EQ(SimMachine::Cli({"radio", "hard", "off"}), 0);
    EXPECT_EQ(wireless.GetOnOff(), 1);  // the software switch is what this module reads
    EXPECT_EQ(hear(3), std::vector<std::string>({"0 soft", "0", "0 hard"}));
    // After Stop the watch reports itself not running.
    radios.Stop();
    EXPECT_FALSE(radios.Running());

    // On the default simulated machine the service reports the modem module as supported, with
    // mode 0.
    ASSERT_EQ(PowerTestRig::Ctl({"--json", "get", "MbnNetwork"}, &out, &err), 0) << err;
    Json::Value state;
    Json::Reader().parse(out, state);
    EXPECT_TRUE(state["supported"].asBool()) << out;
    EXPECT_EQ(state["value"].asInt(), 0) << out;
}

// On a bare machine there is no Wi-Fi radio. Support is false, GetOnOff gives 0, and SetOnOff logs
// that the radio state cannot be queried. The modem module is unsupported there too.
TEST(NetworkModulesTest, WithoutWifiTheRadioIsNotSupported)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start("bare"));
    ModuleWireless wireless;
    LogCapture log;
    EXPECT_FALSE(wireless.Support());
    EXPECT_EQ(wireless.GetOnOff(), 0);
    wireless.SetOnOff(0);
    EXPECT_TRUE(HasLine(log, L"Querying radio state is not supported."));
    ModuleMbnNetwork mbn;
    EXPECT_FALSE(mbn.Support());
}
