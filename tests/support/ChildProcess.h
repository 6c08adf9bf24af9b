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

    // Starts program with args; extraEnv entries are "NAME=value".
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
    pid_t pid_ = -1;
    int status_ = -1;
    std::string outPath_;
    std::string errPath_;
};

}  // namespace testsupport
