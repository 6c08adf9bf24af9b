// norvanectl against the real service on a private machine root:
// norvanectl -> pipe -> NorvaneSystemSupportService -> module registry -> module.
#include "foundation/SettingsDataBase.h"
#include "modules/framework/ModuleNameTable.h"
#include "platform/StringConv.h"
#include "tests/framework/SimMachine.h"
#include "tests/service/ServiceUnderTest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>

using testsupport::ChildProcess;
using testsupport::ServiceUnderTest;
using testsupport::SimMachine;
using testsupport::TestMachineRoot;

namespace {

// Holds the exit status and captured stdout/stderr of one norvanectl run. `code` stays -1 until
// `Ctl` stores what `ChildProcess::Run` returns.
struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs norvanectl from the test bin directory with the given arguments and no extra environment.
// Both streams are captured, and the exit code is what the tests compare against the `k*`
// constants.
Result Ctl(const std::vector<std::string>& args)
{
    Result r;
    r.code = ChildProcess::Run(TestMachineRoot::BinDir() + "/norvanectl", args, &r.out, &r.err);
    return r;
}

// Reads the whole of norvanectl's stdout as one JSON document. The tests then index the result by
// key or by array position.
Json::Value ParseJson(const std::string& text)
{
    Json::Value value;
    std::istringstream in(text);
    in >> value;
    return value;
}

// The exit codes norvanectl documents.
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kNotRunning = 3;
// Unlike `kNotRunning`, this code also comes back when no service runs, because feature names are
// checked inside norvanectl before any request is sent.
constexpr int kUnknownModule = 5;
constexpr int kUnsupported = 6;

// Each test gets a private machine root, a simulated machine and a running service. Every `Ctl`
// call in a `TEST_F` therefore talks to a live service.
class NorvaneCtlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The service logs every module request at debug level.
        ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Debug", L"1"), 0u);
        // The simulated machine is started before the service, which is then pointed at this
        // test's private root. A failed ASSERT here stops the test before any `Ctl` call.
        ASSERT_TRUE(sim.Start());
        ASSERT_TRUE(service.Start(root.Path()));
    }
    // The members are declared in construction order, so the root exists before `SetUp` runs. They
    // are destroyed in reverse, so the service goes before the simulation and the root.
    TestMachineRoot root;
    SimMachine sim;
    ServiceUnderTest service;
};

}  // namespace

// No fixture is used here, so no service is started. `get` must exit 3 and leave stdout empty.
TEST(NorvaneCtlAlone, ReportsAServiceThatIsNotRunningAndBadUsage)
{
    TestMachineRoot root;
    Result r = Ctl({"get", "AutoBoot"});
    EXPECT_EQ(r.code, kNotRunning);
    EXPECT_NE(r.err.find("the system-support service is not running"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");

    // Each help spelling exits 0. `rfind(..., 0) == 0` checks that stdout begins with the usage
    // banner.
    for (const char* help : {"--help", "-h", "help"}) {
        const Result usage = Ctl({help});
        EXPECT_EQ(usage.code, 0) << help;
        EXPECT_EQ(usage.out.rfind("usage: norvanectl", 0), 0u) << help;
        EXPECT_NE(usage.out.find("Exit codes:"), std::string::npos) << help;
    }
    // A usage error: what was wrong, then one line pointing at --help.
    const std::vector<std::vector<std::string>> bad = {{}, {"frobnicate"}, {"get"}, {"set", "AutoBoot"},
                                                       {"custom", "AutoBoot"}, {"--bogus", "list"}};
    // Each malformed command exits 2. Its stderr is exactly two lines: the problem, then the
    // pointer to `--help`, without the full usage text.
    for (const auto& args : bad) {
        const Result usage = Ctl(args);
        EXPECT_EQ(usage.code, kUsage);
        EXPECT_EQ(ServiceUnderTest::Count(usage.err, "\n"), 2) << usage.err;
        EXPECT_NE(usage.err.find("Try \"norvanectl --help\""), std::string::npos) << usage.err;
        EXPECT_EQ(usage.err.find("usage:"), std::string::npos) << usage.err;
    }
    // Names are checked before the service is asked.
    EXPECT_EQ(Ctl({"get", "NoSuchFeature"}).code, kUnknownModule);
}

// `--json list` must return 38 entries in type order 1..38. Each name must match `ModuleNameTable`
// converted to UTF-8, and unsupported entries must carry null `onOff` and `value`.
TEST_F(NorvaneCtlTest, ListShowsEveryModuleTypeAsTheServiceAnswersIt)
{
    Result r = Ctl({"--json", "list"});
    ASSERT_EQ(r.code, 0) << r.err;
    const Json::Value list = ParseJson(r.out);
    ASSERT_TRUE(list.isArray());
    ASSERT_EQ(list.size(), 38u);
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const Json::Value& entry = list[i];
        const int type = static_cast<int>(i) + 1;
        EXPECT_EQ(entry["type"].asInt(), type);
        EXPECT_EQ(entry["name"].asString(), platform::StringConv::WideToUtf8(ModuleNameTable::ModuleTypeName(type)));
        ASSERT_TRUE(entry["supported"].isBool());
        if (!entry["supported"].asBool()) {
            EXPECT_TRUE(entry["onOff"].isNull());
            EXPECT_TRUE(entry["value"].isNull());
        }
    }
    // A type without a module answers through ModuleNull: not supported.
    EXPECT_FALSE(list[7]["supported"].asBool());
    // Index 7 is type 8.
    EXPECT_EQ(list[7]["name"].asString(), "WifiBooster");

    r = Ctl({"list"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("NAME", 0), 0u);
    // 39 lines: the NAME header plus one row per type.
    EXPECT_EQ(ServiceUnderTest::Count(r.out, "\n"), 39);
    EXPECT_NE(r.out.find("WifiBooster              no        -      -\n"), std::string::npos) << r.out;
    // Listing queried the module-less type, whose null module logs this error.
    EXPECT_TRUE(service.WaitForLog("OnSupport, not implemented"));
}

TEST_F(NorvaneCtlTest, UnknownNamesAndUnsupportedFeaturesHaveTheirOwnExitCodes)
{
    // `args` is the command line, `code` the expected exit status, and `message` a substring that
    // stderr must contain.
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    // Name lookup ignores case and accepts the numeric type (8 is WifiBooster). 0 and 39 lie
    // outside 1..38 and are unknown, and a name with a space does not match.
    const Case cases[] = {
        {{"get", "WifiBooster"}, kUnsupported, "WifiBooster is not supported on this machine"},
        {{"get", "wifibooster"}, kUnsupported, "WifiBooster is not supported"},
        {{"get", "8"}, kUnsupported, "WifiBooster is not supported"},
        {{"set", "WifiBooster", "on"}, kUnsupported, "not supported"},
        {{"set", "VideoHDR", "3"}, kUnsupported, "VideoHDR is not supported"},
        {{"custom", "KeyboardWelcomeLight", "Key", "x"}, kUnsupported, "not supported"},
        {{"get", "ModuleTypeNone"}, kUnknownModule, "unknown feature name \"ModuleTypeNone\""},
        {{"get", "0"}, kUnknownModule, "unknown feature name"},
        {{"get", "39"}, kUnknownModule, "unknown feature name"},
        {{"set", "Wifi Booster", "on"}, kUnknownModule, "unknown feature name"},
        {{"set", "WifiBooster", "maybe"}, kUsage, "neither on, off nor a number"},
        // Operations the feature does not have: the external battery's value is read-only.
        // (A value that does not take is a failure: BatteryLifeExtenderTest.)
        {{"set", "ExternalBattery", "3"}, kUnsupported, "ExternalBattery has no value to set"},
        {{"set", "AutoBoot", "3"}, kUnsupported, "AutoBoot has no value to set"},
        {{"set", "ExternalBattery", "on"}, kUnsupported, "ExternalBattery has no on/off switch"},
        // Custom keys the module refuses.
        {{"custom", "AutoBoot", "Foo"}, kFailed, "AutoBoot refused the custom key \"Foo\""},
        {{"custom", "QuickSettings", "Save", "garbage"}, kFailed, "QuickSettings refused the custom key \"Save\""},
    };
    for (const Case& c : cases) {
        const Result r = Ctl(c.args);
        // On failure, the message names the subcommand and the feature it was given.
        EXPECT_EQ(r.code, c.code) << c.args[0] << " " << c.args[1];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Even while exiting 6, `--json` still writes the feature's state object to stdout.
    const Result json = Ctl({"--json", "get", "WifiBooster"});
    EXPECT_EQ(json.code, kUnsupported);
    const Json::Value state = ParseJson(json.out);
    EXPECT_EQ(state["name"].asString(), "WifiBooster");
    EXPECT_FALSE(state["supported"].asBool());
}

TEST_F(NorvaneCtlTest, EveryRequestReachesTheModuleOfItsTypeInTheService)
{
    // A `get` on the module-less type must leave this three-line trail in the service log, showing
    // the request reached `ModuleTypeNone`'s support check.
    EXPECT_EQ(Ctl({"get", "WifiBooster"}).code, kUnsupported);
    EXPECT_TRUE(service.WaitForLog("[DBG][ModuleTypeNone] Support Start"));
    EXPECT_TRUE(service.WaitForLog("[ERR]OnSupport, not implemented"));
    EXPECT_TRUE(service.WaitForLog("[DBG][ModuleTypeNone] Support=0"));

    // Every feature the build supports answers get through its own module.
    Result r = Ctl({"--json", "list"});
    ASSERT_EQ(r.code, 0);
    // Only features reported as supported are asked. Each must exit 0, echo its own name, and log
    // a Support Start under that name.
    for (const Json::Value& entry : ParseJson(r.out)) {
        if (!entry["supported"].asBool()) {
            continue;
        }
        const std::string name = entry["name"].asString();
        const Result get = Ctl({"--json", "get", name});
        EXPECT_EQ(get.code, 0) << name << get.err;
        EXPECT_EQ(ParseJson(get.out)["name"].asString(), name);
        EXPECT_TRUE(service.WaitForLog("[DBG][" + name + "] Support Start"));
    }
}
