#pragma once

#include <json/json.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// A real NorvaneFirmwareSim process serving the current test machine root
// (set up a TestMachineRoot first). Stopped when the object goes away.
class SimMachine {
public:
    SimMachine() = default;
    ~SimMachine();
    SimMachine(const SimMachine&) = delete;
    SimMachine& operator=(const SimMachine&) = delete;

    static std::string Program();

    // Starts the simulator as a daemon and returns once it serves.
    bool Start(const std::string& profile = "");
    // Asks it to stop and waits until the process is gone.
    bool Stop();
    pid_t Pid() const { return pid_; }

    // One control request; the answer has "ok" false on any failure.
    Json::Value Control(const Json::Value& request);
    bool SetFault(const std::string& kind, long long value = -1, int count = -1);
    bool ClearFault(const std::string& kind = "");
    bool Set(const std::string& member, const Json::Value& value);
    // The request log, oldest first.
    std::vector<Json::Value> Log();
    bool ClearLog();
    Json::Value State();

    // Runs the front end: NorvaneFirmwareSim args...; returns its exit code.
    static int Cli(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr);

private:
    pid_t pid_ = -1;
};

}  // namespace testsupport
