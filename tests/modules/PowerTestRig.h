#pragma once

#include "tests/framework/SimMachine.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestMachineRoot.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// A simulated machine for the power features: a private machine root, the
// simulated firmware, and copies of the system-support service and of
// power_module_probe in <root>/opt/norvane beside recording stand-ins of the
// programs they start ("NorvaneSettings" for toasts and the application,
// "NorvaneSystemSupportOSD"). A stand-in appends "<pid> <argument>" to the
// launch record. The console user is this test's own user, the settings
// file has "Global"/"Debug" on, so the service and the probe log at debug level.
class PowerTestRig {
public:
    PowerTestRig();
    ~PowerTestRig();

    TestMachineRoot root;
    SimMachine sim;

    // Starts the system-support service from its copy; returns once it answers and its
    // start's refresh is done. extraEnv: "NAME=value" entries (test hooks' knobs).
    bool StartService(const std::vector<std::string>& extraEnv = {});
    // SIGTERM; the exit code (-1 when it did not end in 20 s).
    int StopService();
    void SignalService(int sig);
    std::string ServiceLog() const;
    int CountInServiceLog(const std::string& text) const;
    // Waits until the service log holds text count times.
    bool WaitForServiceLog(const std::string& text, int count = 1,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Raises the refresh and notice events (SIGUSR1) and waits until the refresh is done.
    bool RefreshService();

    // norvanectl with args; its exit code.
    static int Ctl(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr);
    // power_module_probe from its copy.
    int Probe(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr) const;

    // The recorded launches' arguments, in the order they were recorded.
    std::vector<std::string> Launches() const;
    int CountLaunches(const std::string& argument) const;
    bool WaitForLaunch(const std::string& argument, int count = 1,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    const std::string& LaunchRecord() const { return record_; }

    // A value of the settings file; empty when missing.
    static std::wstring Setting(const std::wstring& section, const std::wstring& key);
    static bool WaitForSetting(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The simulated firmware's feature values.
    Json::Value Feature(const std::string& name);
    // One simulator control "set" with member = value; true when it was taken.
    bool SimSet(const std::string& member, const Json::Value& value);

    static bool WaitUntil(const std::function<bool()>& condition,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    std::string dir_;
    std::string record_;
    ChildProcess service_;
    bool serviceRunning_ = false;
};

}  // namespace testsupport
