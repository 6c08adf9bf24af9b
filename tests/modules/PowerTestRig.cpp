/*
 * Builds an install directory under a test machine root that holds real copies of the service and
 * probe binaries, next to shell scripts named after the settings and OSD programs that append "PID
 * ARGUMENT" to launches.txt. It also writes a systemd session and seat that make this user the
 * active console user. StartService runs the service as a child process and returns only once its
 * pipe answers and its first notice is logged. The log, launch and setting helpers then read back
 * what that child and the scripts left behind. Every wait polls its condition every 10 ms until a
 * deadline.
 */
#include "tests/modules/PowerTestRig.h"

#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "messaging/MsgSender.h"
#include "messaging/PipeName.h"

#include <csignal>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace fs = std::filesystem;

PowerTestRig::PowerTestRig()
{
    dir_ = root.Resolve("/opt/norvane");
    fs::create_directories(dir_);
    const std::string bin = TestMachineRoot::BinDir();
    // The programs must really live here: they start what lies beside their own executable.
    for (const char* program : {"NorvaneSystemSupportService", "power_module_probe"}) {
        fs::copy_file(bin + "/" + program, dir_ + "/" + program);
    }
    fs::copy(bin + "/ini", dir_ + "/ini", fs::copy_options::recursive);
    record_ = root.Resolve("/launches.txt");
    // $$ is the script's own process id and $1 its first argument, so each launch appends one
    // line: the pid, a space, then the argument.
    const std::string script = "#!/bin/sh\necho \"$$ $1\" >> '" + record_ + "'\n";
    for (const char* name : {"NorvaneSettings", "NorvaneSystemSupportOSD"}) {
        WriteFileBytes(dir_ + "/" + name, script);
        chmod((dir_ + "/" + name).c_str(), 0755);
    }
    // A privileged process starts programs for the console user only: that is us.
    WriteFileBytes(root.Resolve("/run/systemd/sessions/c1"),
                   "UID=" + std::to_string(geteuid()) + "\nSTATE=active\nCLASS=user\n");
    // The seat's ACTIVE names session c1, and c1's UID is this process's effective user.
    WriteFileBytes(root.Resolve("/run/systemd/seats/seat0"), "ACTIVE=c1\n");
    SettingsDataBase::Set(L"Global", L"Debug", L"1");
}

PowerTestRig::~PowerTestRig()
{
    // StartService can return false on timeout while serviceRunning_ stays true, so the destructor
    // still stops that child.
    if (serviceRunning_) {
        StopService();
    }
}

bool PowerTestRig::StartService(const std::vector<std::string>& extraEnv)
{
    if (!service_.Start(dir_ + "/NorvaneSystemSupportService", {}, extraEnv, root.Path())) {
        return false;
    }
    serviceRunning_ = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::wstring text;
        // Send returns 0 once the service's receiver answers; until then, each round also checks
        // whether the child has exited.
        if (MsgSender::Send(PipeName::FromReceiver(EventHelper::kServiceReceiver), text) == 0) {
            // The start raises start, refresh and notice on its own thread: a test begins once
            // the refresh is behind it.
            return WaitForServiceLog("NorvaneSystemSupportService OnServiceNotice", 1, std::chrono::seconds(20));
        }
        int code = 0;
        // A child that has already exited will never listen, so the start fails at once instead of
        // waiting out the 20 s.
        if (service_.WaitFor(10, code)) {
            serviceRunning_ = false;
            return false;
        }
    }
    // The child is still running here and serviceRunning_ stays true, so StopService or the
    // destructor must end it.
    return false;
}

int PowerTestRig::StopService()
{
    if (!serviceRunning_) {
        return -1;
    }
    // The service has up to the 20000 wait to end after SIGTERM; otherwise SIGKILL and Wait reap
    // it, and -1 is returned instead of its code.
    service_.Kill(SIGTERM);
    int code = -1;
    if (!service_.WaitFor(20000, code)) {
        service_.Kill(SIGKILL);
        service_.Wait();
        code = -1;
    }
    serviceRunning_ = false;
    return code;
}

void PowerTestRig::SignalService(int sig) { service_.Kill(sig); }

std::string PowerTestRig::ServiceLog() const { return service_.Stderr(); }

int PowerTestRig::CountInServiceLog(const std::string& text) const
{
    const std::string log = ServiceLog();
    int n = 0;
    // The search resumes one character past each hit, so overlapping matches count: "aa" in "aaa"
    // counts 2.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        ++n;
    }
    return n;
}

bool PowerTestRig::WaitForServiceLog(const std::string& text, int count, std::chrono::milliseconds timeout) const
{
    return WaitUntil([&] { return CountInServiceLog(text) >= count; }, timeout);
}

bool PowerTestRig::RefreshService()
{
    // Events are raised one after another: once the notice is raised, the refresh is done.
    const std::string notice = "NorvaneSystemSupportService OnServiceNotice";
    // The baseline is taken before the signal, so notices that are already logged cannot satisfy
    // the wait; it needs one more.
    const int before = CountInServiceLog(notice);
    SignalService(SIGUSR1);
    return WaitForServiceLog(notice, before + 1);
}

int PowerTestRig::Ctl(const std::vector<std::string>& args, std::string* out, std::string* err)
{
    return ChildProcess::Run(TestMachineRoot::BinDir() + "/norvanectl", args, out, err);
}

int PowerTestRig::Probe(const std::vector<std::string>& args, std::string* out, std::string* err) const
{
    return ChildProcess::Run(dir_ + "/power_module_probe", args, out, err);
}

std::vector<std::string> PowerTestRig::Launches() const
{
    std::vector<std::string> out;
    std::istringstream in(ReadFileBytes(record_));
    std::string line;
    while (std::getline(in, line)) {
        const auto space = line.find(' ');
        // The pid before the first space is dropped; a line with no space yields an empty
        // argument.
        out.push_back(space == std::string::npos ? std::string() : line.substr(space + 1));
    }
    return out;
}

int PowerTestRig::CountLaunches(const std::string& argument) const
{
    int n = 0;
    for (const std::string& a : Launches()) {
        n += a == argument ? 1 : 0;
    }
    return n;
}

bool PowerTestRig::WaitForLaunch(const std::string& argument, int count, std::chrono::milliseconds timeout) const
{
    return WaitUntil([&] { return CountLaunches(argument) >= count; }, timeout);
}

std::wstring PowerTestRig::Setting(const std::wstring& section, const std::wstring& key)
{
    std::wstring value;
    SettingsDataBase::Get(section, key, value);
    return value;
}

bool PowerTestRig::WaitForSetting(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                                  std::chrono::milliseconds timeout)
{
    return WaitUntil([&] { return Setting(section, key) == value; }, timeout);
}

Json::Value PowerTestRig::Feature(const std::string& name) { return sim.State()["features"][name]; }

bool PowerTestRig::SimSet(const std::string& member, const Json::Value& value)
{
    return sim.Set(member, value);
}

bool PowerTestRig::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so it runs at least once even with a zero
    // timeout, but it is not tested again after the last sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace testsupport
