#pragma once

#include "tests/framework/SimMachine.h"
#include "tests/service/ServiceUnderTest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// A machine root laid out as the install step lays out a real machine
// (scripts/setup-system: the "norvane" group, the shared data directory, the
// runtime directory; logind's session records and the desktop user's
// /run/user/<uid>), with the simulated firmware and the system-support
// service running as root, and two accounts for the user side:
//   desktop user  "norvane-desk"     member of "norvane", at the console
//   outsider      "norvane-outsider" not a member
// Programs of the user side run as those users (RunAsUser, StartAsUser). The
// tests must run as root; without root they are skipped.
class InstalledMachine : public ::testing::Test {
public:
    static constexpr const char* kDesktopUser = "norvane-desk";
    static constexpr const char* kOutsider = "norvane-outsider";

    static bool WaitFor(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(15));

protected:
    void SetUp() override;
    void TearDown() override;

    static std::string Program(const std::string& name) { return TestMachineRoot::BinDir() + "/" + name; }

    // The environment of a desktop program of user uid: HOME, USER,
    // XDG_RUNTIME_DIR as the session has them, LANG, no session bus of root's.
    std::vector<std::string> UserEnvironment(uid_t uid, const std::string& lang = "C.UTF-8") const;
    // Runs program as uid to its end; returns its exit code.
    int RunAsUser(uid_t uid, const std::string& program, const std::vector<std::string>& args,
                  std::string* out = nullptr, std::string* err = nullptr,
                  const std::vector<std::string>& extraEnv = {});
    bool StartAsUser(ChildProcess& child, uid_t uid, const std::string& program,
                     const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {});

    // A copy of the settings program in <root>/opt/norvane with its files
    // beside it and the string files of ini/ plus extraIni (name -> UTF-8
    // text, written as UTF-16LE with byte-order mark); returns its path.
    std::string InstallSettingsProgram(const std::vector<std::pair<std::string, std::string>>& extraIni);

    static bool WaitForLog(const ChildProcess& child, const std::string& text,
                           std::chrono::milliseconds timeout = std::chrono::seconds(15));

    std::unique_ptr<TestMachineRoot> root_;
    SimMachine sim_;
    ServiceUnderTest service_;
    uid_t desk_ = 0;
    gid_t deskGid_ = 0;
    uid_t outsider_ = 0;
    gid_t group_ = 0;
};

}  // namespace testsupport
