#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// A child process started from an argument vector (never a shell), with its
// standard output and error captured to files under a directory of the test.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;

    // Makes the next Start run the program as user uid (its primary group and
    // supplementary groups from the user database). Needs root.
    void RunAs(uid_t uid) { runAs_ = uid; }

    // Starts program with args; extraEnv entries are "NAME=value" (a later
    // entry replaces an earlier one of the same name; "NAME" alone removes it).
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& extraEnv = {}, const std::string& captureDir = "");
    // Waits for the exit; returns the exit code, or 128 + signal.
    int Wait();
    // Waits at most timeoutMs; returns false when still running.
    bool WaitFor(int timeoutMs, int& exitCode);
    void Kill(int signal);
    pid_t Pid() const { return pid_; }
    std::string Stdout() const;
    std::string Stderr() const;

    // Runs a program to its end and returns its exit code.
    static int Run(const std::string& program, const std::vector<std::string>& args,
                   std::string* out = nullptr, std::string* err = nullptr,
                   const std::vector<std::string>& extraEnv = {});

private:
    bool StartAsUser(const std::string& program, std::vector<char*>& argv, std::vector<char*>& envp, int outFd,
                     int errFd);

    pid_t pid_ = -1;
    int status_ = -1;
    uid_t runAs_ = static_cast<uid_t>(-1);
    std::string outPath_;
    std::string errPath_;
};

}  // namespace testsupport
