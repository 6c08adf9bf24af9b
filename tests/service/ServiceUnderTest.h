#pragma once

#include "tests/support/ChildProcess.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// A real NorvaneSystemSupportService serving the current test machine root
// (set up a TestMachineRoot first), its standard error captured. Stopped
// with SIGTERM when the object goes away.
class ServiceUnderTest {
public:
    ServiceUnderTest() = default;
    ~ServiceUnderTest();
    ServiceUnderTest(const ServiceUnderTest&) = delete;
    ServiceUnderTest& operator=(const ServiceUnderTest&) = delete;

    // Starts the service and returns once it answers requests.
    bool Start(const std::string& captureDir, const std::vector<std::string>& extraEnv = {});
    // SIGTERM and the exit code (-1 when it did not end within 20 seconds).
    int Stop();
    void Signal(int sig);
    pid_t Pid() const { return process_.Pid(); }

    std::string Log() const { return process_.Stderr(); }
    // Waits until the log holds text count times; false after timeout.
    bool WaitForLog(const std::string& text, int count = 1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    static int Count(const std::string& haystack, const std::string& needle);

private:
    ChildProcess process_;
    bool running_ = false;
};

// Waits until a process that is not our child has ended; false after timeoutMs.
bool WaitForProcessEnd(pid_t pid, int timeoutMs);

// Runs program with args as another user (uid and gid), to its end; returns
// the exit code, or -1 when it could not run.
int RunAsUser(uid_t uid, gid_t gid, const std::string& program, const std::vector<std::string>& args,
              std::string* out = nullptr, std::string* err = nullptr);

}  // namespace testsupport
