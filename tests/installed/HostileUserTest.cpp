// Local accounts working against the root side on an installed machine: an
// account outside the group "norvane" and a member of it take the locks the
// service waits on and cut the firmware lock's file short while calls run.
#include "foundation/SettingsDataBase.h"
#include "platform/MachinePaths.h"
#include "tests/installed/InstalledMachine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::ChildProcess;
using testsupport::InstalledMachine;

namespace {

using Clock = std::chrono::steady_clock;

unsigned ModeOf(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
}

std::string Stored(const std::wstring& section, const std::wstring& key)
{
    std::wstring value;
    if (SettingsDataBase::Get(section, key, value) != 0) {
        return "(missing)";
    }
    return std::string(value.begin(), value.end());
}

void Stop(ChildProcess& child)
{
    int code = 0;
    if (child.Pid() > 0 && !child.WaitFor(0, code)) {
        child.Kill(SIGKILL);
        child.Wait();
    }
}

// Ends a child that may hang; returns false when it had to be killed.
bool Finish(ChildProcess& child, int timeoutMs, int& code)
{
    if (child.WaitFor(timeoutMs, code)) {
        return true;
    }
    Stop(child);
    return false;
}

class HostileUser : public InstalledMachine {
protected:
    // Starts hold-lock on path as uid; returns what it printed first: "held" or "refused ...".
    std::string HoldLock(ChildProcess& holder, uid_t uid, const std::string& path)
    {
        if (!StartAsUser(holder, uid, Program("hostile_user"), {"hold-lock", path})) {
            return "not started";
        }
        int code = 0;
        WaitFor([&] { return !holder.Stdout().empty() || holder.WaitFor(0, code); });
        std::string first = holder.Stdout();
        return first.substr(0, first.find('\n'));
    }
};

}  // namespace

TEST_F(HostileUser, TheSettingsLockKeepsOutsidersOutAndAGroupMemberHoldingItDelaysOnlyThatWrite)
{
    ASSERT_EQ(SettingsDataBase::Set(L"Test", L"Root", L"1"), 0u);
    const std::string lock = platform::MachinePaths::DataDir() + "/SettingsREZ.ini.lock";
    EXPECT_EQ(ModeOf(lock), 0660u);

    // Outside the group the lock file cannot even be opened, so it cannot be held.
    ChildProcess outsider;
    EXPECT_EQ(HoldLock(outsider, outsider_, lock), "refused EACCES");
    Stop(outsider);
    std::string out;
    std::string err;
    ASSERT_EQ(RunAsUser(desk_, Program("norvanectl"), {"set", "AutoBoot", "on"}, &out, &err), 0) << out << err;
    EXPECT_EQ(Stored(L"ModuleAutoBoot", L"OnOff"), "1");

    // A member of the group may hold it: the service's write for that module
    // gives up after its bound, and other modules are answered meanwhile.
    ChildProcess holder;
    ASSERT_EQ(HoldLock(holder, desk_, lock), "held");
    ChildProcess set;
    const auto start = Clock::now();
    ASSERT_TRUE(StartAsUser(set, desk_, Program("norvanectl"), {"set", "AutoBoot", "off"}));
    ASSERT_TRUE(WaitFor([&] { return sim_.State()["features"]["autoBoot"]["on"].asBool() == false; }));
    const auto otherStart = Clock::now();
    EXPECT_EQ(RunAsUser(desk_, Program("norvanectl"), {"get", "USBCharging"}, &out, &err), 0) << out << err;
    EXPECT_LT(Clock::now() - otherStart, std::chrono::milliseconds(1500));
    int code = 0;
    EXPECT_FALSE(set.WaitFor(0, code)) << "the write did not wait for the held lock";
    ASSERT_TRUE(Finish(set, 15000, code)) << "the write hangs on the held lock";
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(2900));
    EXPECT_LT(waited, std::chrono::seconds(8));
    EXPECT_NE(service_.Log().find("[ERR]SettingsDataBase::Set(ModuleAutoBoot,OnOff) lock "), std::string::npos)
        << service_.Log();
    EXPECT_EQ(Stored(L"ModuleAutoBoot", L"OnOff"), "1");

    Stop(holder);
    ASSERT_EQ(RunAsUser(desk_, Program("norvanectl"), {"set", "AutoBoot", "off"}, &out, &err), 0) << out << err;
    EXPECT_EQ(Stored(L"ModuleAutoBoot", L"OnOff"), "0");
}

TEST_F(HostileUser, ARegistryKeysLockKeepsOtherAccountsOut)
{
    // Root writes a machine-wide value (a child, so that a hang cannot stop the test).
    const std::string child = Program("norvane_settings_child");
    ASSERT_EQ(ChildProcess::Run(child, {"reg-set", "NorvaneTest\\Hostile", "First", "1"}), 0);
    const std::string lock =
        root_->Resolve("/var/lib/norvane/registry/machine/NorvaneTest/Hostile/.values.lock");
    EXPECT_EQ(ModeOf(lock), 0600u);

    for (uid_t attacker : {outsider_, desk_}) {
        ChildProcess holder;
        EXPECT_EQ(HoldLock(holder, attacker, lock), "refused EACCES") << attacker;
        ChildProcess write;
        ASSERT_TRUE(write.Start(child, {"reg-set", "NorvaneTest\\Hostile", "Second", "2"}));
        int code = -1;
        EXPECT_TRUE(Finish(write, 10000, code)) << "root's registry write hangs on a lock held by " << attacker;
        EXPECT_EQ(code, 0);
        Stop(holder);
    }
}

TEST_F(HostileUser, TheFirmwareLockCutShortInALoopWhileCallsRunCrashesNothingAndHangsNothing)
{
    const std::string mutex = platform::MachinePaths::RuntimeDir() + "/mutex/WmiAcpiInterfaceMutex";
    ASSERT_TRUE(WaitFor([&] { return ModeOf(mutex) != 0; }));

    ChildProcess attacker;
    ASSERT_TRUE(StartAsUser(attacker, desk_, Program("hostile_user"), {"truncate-loop", mutex, "4000"}));
    ASSERT_TRUE(WaitFor([&] { return !attacker.Stdout().empty(); }));
    ASSERT_EQ(attacker.Stdout().substr(0, 7), "started") << attacker.Stdout();

    // Root's own calls and calls through the service run while the file is cut.
    ChildProcess caller;
    ASSERT_TRUE(caller.Start(Program("firmware_call_child"), {"loop", "600"}, {}, root_->Path()));
    int serviceCalls = 0;
    int attackerCode = -1;
    while (!attacker.WaitFor(0, attackerCode)) {
        ChildProcess get;
        ASSERT_TRUE(StartAsUser(get, desk_, Program("norvanectl"), {"get", "AutoBoot"}));
        int code = -1;
        ASSERT_TRUE(Finish(get, 40000, code)) << "a call through the service hangs";
        ++serviceCalls;
    }
    EXPECT_EQ(attackerCode, 0);
    EXPECT_EQ(attacker.Stdout().find("cut 0\n"), std::string::npos) << attacker.Stdout();
    int code = -1;
    ASSERT_TRUE(Finish(caller, 60000, code)) << "root's calls hang";
    EXPECT_LT(code, 128) << "root's caller was ended by signal " << code - 128 << caller.Stderr();
    EXPECT_GT(serviceCalls, 0);
    std::printf("%d calls through the service; %d of root's 600 calls failed; attacker: %s", serviceCalls, code,
                attacker.Stdout().c_str());
    EXPECT_EQ(kill(service_.Pid(), 0), 0) << "the service is gone:\n" << service_.Log();

    // A file left cut short is no reason to refuse the firmware to anyone.
    ASSERT_EQ(truncate(mutex.c_str(), 0), 0);
    std::string out;
    std::string err;
    EXPECT_EQ(ChildProcess::Run(Program("firmware_call_child"), {"loop", "3"}, &out, &err), 0) << err;
    EXPECT_EQ(RunAsUser(desk_, Program("firmware_call_child"), {"loop", "3"}, &out, &err), 0) << err;
    EXPECT_EQ(RunAsUser(desk_, Program("norvanectl"), {"get", "AutoBoot"}, &out, &err), 0) << out << err;
}

TEST_F(HostileUser, RootMakesNoLockFileInADataDirectoryThatBelongsToAUser)
{
    const std::string data = platform::MachinePaths::DataDir();
    // The directory handed to a desktop user, who could put anything in it.
    ASSERT_EQ(chown(data.c_str(), desk_, group_), 0);
    unlink((data + "/SettingsREZ.ini.lock").c_str());
    EXPECT_EQ(SettingsDataBase::Set(L"Test", L"Root", L"1"), 5u);
    EXPECT_EQ(ModeOf(data + "/SettingsREZ.ini.lock"), 0u);
    EXPECT_EQ(Stored(L"Test", L"Root"), "(missing)");
    // Its owner writes there as before.
    std::string out;
    std::string err;
    EXPECT_EQ(RunAsUser(desk_, Program("norvane_settings_child"), {"set", "Test", "User", "2"}, &out, &err), 0)
        << err;
    EXPECT_EQ(Stored(L"Test", L"User"), "2");
}
