// The module registry, the null module, the logging operations and SetAABB.
#include "modules/ModuleSet.h"
#include "modules/framework/IModule.h"
#include "modules/framework/ModuleNameTable.h"
#include "modules/framework/ModuleNull.h"
#include "modules/framework/ModuleRegistry.h"
#include "tests/framework/LogCapture.h"
#include "tests/framework/SimMachine.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using testsupport::LogCapture;
using testsupport::SimMachine;
using testsupport::TestMachineRoot;

namespace {

// Implements only what every module must.
class BareModule : public IModule {
public:
    explicit BareModule(int type) : type_(type) {}
    int GetType() override { return type_; }
    bool OnSupport() override { return true; }

private:
    int type_;
};

// Answers CustomData "Load" with a document, as a settings-backed module does.
class LoadingModule : public BareModule {
public:
    LoadingModule() : BareModule(12) {}
    // Only the key "Load" writes the value; any other key leaves the caller's string as it was.
    void OnCustomData(std::wstring key, std::wstring& value) override
    {
        if (key == L"Load") {
            value = L"{\"Tiles\":[1,2]}";
        }
    }
};

// Builds the expected captured lines for module name t: each text gets the debug tag and the
// bracketed name, except texts that start with "[ERR]", which are kept as given; t "AutoBoot" with
// "SetAABB" gives "[DBG][AutoBoot] SetAABB".
std::vector<std::wstring> Dbg(const std::wstring& t, std::initializer_list<std::wstring> texts)
{
    std::vector<std::wstring> out;
    for (const auto& text : texts) {
        out.push_back(text.rfind(L"[ERR]", 0) == 0 ? text : L"[DBG][" + t + L"] " + text);
    }
    return out;
}

// Counts entries whose input's first 8 characters are "43 58 " plus the code, so code "7a" matches
// an input beginning "43 58 7a".
size_t RequestsWithFunction(const std::vector<Json::Value>& log, const std::string& code)
{
    size_t n = 0;
    for (const auto& e : log) {
        n += e["input"].asString().substr(0, 8) == "43 58 " + code ? 1 : 0;
    }
    return n;
}

}  // namespace

TEST(ModuleRegistryTest, ATypeWithoutAModuleAnswersThroughTheNullModule)
{
    IModule* module = GetModule(8);  // "WifiBooster" has no module
    ASSERT_EQ(module, &ModuleNull::Instance());
    EXPECT_EQ(module->GetType(), 0);

    // Created after the lookup, so only the operations below are captured.
    LogCapture log;
    EXPECT_FALSE(module->Support());
    EXPECT_EQ(module->GetOnOff(), -1);
    EXPECT_EQ(module->GetValue(), -1);
    module->SetOnOff(1);
    module->SetValue(3);
    std::wstring value = L"in";
    module->CustomData(L"All", value);
    // The null module leaves the CustomData value untouched.
    EXPECT_EQ(value, L"in");

    const std::wstring t = L"ModuleTypeNone";
    // Getters log Start, the error and the result; setters log the value first and then the error,
    // with no Start line; the name comes from type 0.
    EXPECT_EQ(log.Lines(), Dbg(t, {L"Support Start", L"[ERR]OnSupport, not implemented", L"Support=0",
                                   L"GetOnOff Start", L"[ERR]OnGetOnOff, not implemented", L"OnGetOnOff=-1",
                                   L"GetValue Start", L"[ERR]OnGetValue, not implemented", L"GetValue=-1",
                                   L"SetOnOff=1", L"[ERR]OnSetOnOff, not implemented",
                                   L"SetValue=3", L"[ERR]OnSetValue, not implemented",
                                   L"CustomData Start", L"[ERR]OnCustomData, not implemented",
                                   L"CustomData key=All, Input=in, Output=in"}));
}

TEST(ModuleRegistryTest, AModuleWithoutOperationsGivesTheDefaultsUnderItsOwnName)
{
    BareModule module(19);
    RegisterModule(&module);
    ASSERT_EQ(GetModule(19), &module);

    LogCapture log;
    EXPECT_TRUE(GetModule(19)->Support());
    EXPECT_EQ(GetModule(19)->GetOnOff(), -1);
    EXPECT_FALSE(module.QueryReserved());
    // Support is implemented by the module, so it has no error line, while GetOnOff falls back to
    // the default -1 and logs the error.
    EXPECT_EQ(log.Lines(), Dbg(L"VoluemLED", {L"Support Start", L"Support=1", L"GetOnOff Start",
                                               L"[ERR]OnGetOnOff, not implemented", L"OnGetOnOff=-1"}));
}

TEST(ModuleRegistryTest, RegistrationReplacesIgnoresNullAndSnapshotsInTypeOrder)
{
    BareModule first(5);
    BareModule second(5);
    BareModule low(1);
    BareModule high(38);
    RegisterModule(&high);
    RegisterModule(&first);
    RegisterModule(&low);
    // A null registration is ignored and leaves type 5 in place.
    RegisterModule(nullptr);
    RegisterModule(&second);
    // A later registration of the same type replaces the earlier one.
    EXPECT_EQ(GetModule(5), &second);

    auto snapshot = SnapshotModules();
    std::vector<int> types;
    for (const auto& [type, module] : snapshot) {
        types.push_back(type);
    }
    // The snapshot comes out in type order, although the modules were registered as 38, 5, 1.
    EXPECT_EQ(types, (std::vector<int> {1, 5, 38}));
    snapshot.erase(1);  // a copy: the registry keeps its module
    EXPECT_EQ(GetModule(1), &low);
    // Types outside the table, below 0 or from the count up, resolve to the null module as
    // unregistered types do.
    EXPECT_EQ(GetModule(-1), &ModuleNull::Instance());
    EXPECT_EQ(GetModule(39), &ModuleNull::Instance());
}

TEST(ModuleRegistryTest, CustomDataOfLoadLogsTheEmptyInputAndTheLoadedOutput)
{
    LoadingModule module;
    LogCapture log;
    std::wstring value;
    module.CustomData(L"Load", value);
    EXPECT_EQ(value, L"{\"Tiles\":[1,2]}");
    module.CustomData(L"Load");  // output dropped, still logged
    // The input is logged empty because the value starts empty; the output is what OnCustomData
    // wrote, under type 12's name.
    const std::wstring line = L"[DBG][QuickSettings] CustomData key=Load, Input=, Output={\"Tiles\":[1,2]}";
    EXPECT_EQ(log.Lines(), (std::vector<std::wstring> {L"[DBG][QuickSettings] CustomData Start", line,
                                                        L"[DBG][QuickSettings] CustomData Start", line}));
}

TEST(ModuleRegistryTest, ProgramInitialisationRunsOnceAndRegistersOnlyKnownTypes)
{
    const int created = ModuleSet::CreateAndRegister();
    // A second call must return the same count, so the set is created only once.
    EXPECT_EQ(ModuleSet::CreateAndRegister(), created);
    for (const auto& [type, module] : SnapshotModules()) {
        EXPECT_EQ(module->GetType(), type);
        EXPECT_FALSE(ModuleNameTable::ModuleTypeName(type).empty());
        // These types must never appear among the registered modules.
        for (int none : {0, 8, 10, 24, 30, 31}) {
            EXPECT_NE(type, none) << "type " << none << " has no module";
        }
    }
}

TEST(ModuleRegistryTest, SetAABBSendsOneEnablePerCodePerProcessAcrossThreads)
{
    TestMachineRoot root;
    SimMachine sim;
    ASSERT_TRUE(sim.Start());
    BareModule autoBoot(1);
    BareModule keyboard(5);

    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    // Eight threads alternate between the type 1 and type 5 modules, each sending 0x7A then 0x86;
    // with the call after the join that is 17 calls, yet only two requests may reach the
    // simulator.
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            IModule& m = i % 2 == 0 ? static_cast<IModule&>(autoBoot) : keyboard;
            m.SetAABB(0x7A);
            m.SetAABB(0x86);
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    autoBoot.SetAABB(0x7A);
    testing::internal::GetCapturedStdout();

    const auto log = sim.Log();
    EXPECT_EQ(log.size(), 2u);
    EXPECT_EQ(RequestsWithFunction(log, "7a"), 1u);
    EXPECT_EQ(RequestsWithFunction(log, "86"), 1u);
    for (const auto& e : log) {
        // Characters 8 to 19 of every request's input must be " 00 00 bb aa", whichever code it
        // carries.
        EXPECT_EQ(e["input"].asString().substr(8, 12), " 00 00 bb aa") << e["input"].asString();
    }
    // 0x7A is 122 in decimal, the key the simulator uses for that code.
    EXPECT_TRUE(sim.State()["enabled"]["122"].asBool());
}

TEST(ModuleRegistryTest, SetAABBGivesUpForTheProcessWhenTheDeviceCannotBeOpened)
{
    TestMachineRoot root;
    BareModule module(1);
    LogCapture log;
    // With no simulator serving, the device cannot be opened, and the module does not try again
    // later in the process.
    module.SetAABB(0x7A);  // no device yet
    SimMachine sim;
    ASSERT_TRUE(sim.Start());
    module.SetAABB(0x7A);
    EXPECT_TRUE(sim.Log().empty());
    // Each call still logs its SetAABB line, even though neither one sends anything.
    EXPECT_EQ(log.Lines(), (std::vector<std::wstring> {L"[DBG][AutoBoot] SetAABB", L"[DBG][AutoBoot] SetAABB"}));
}
