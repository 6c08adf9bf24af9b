#pragma once

#include "tests/support/ChildProcess.h"

#include <string>

namespace testsupport {

// A private D-Bus session bus for one test: its own dbus-daemon listening on a
// socket under the machine root, with one activation directory. The address
// is exported as DBUS_SESSION_BUS_ADDRESS to this process and its children
// (and so to the programs the bus itself starts). The daemon ends with the object.
class PrivateSessionBus {
public:
    PrivateSessionBus(const std::string& rootPath, const std::string& serviceDir);
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool IsRunning() const { return running_; }
    const std::string& Address() const { return address_; }

private:
    ChildProcess daemon_;
    std::string socketPath_;
    std::string address_;
    bool running_ = false;
};

// Kills every program of ours (an executable in the build's bin directory)
// that carries NORVANE_ROOT=rootPath in its environment: what a test started,
// directly or through the bus or a launch. This process and the servers the
// test runs itself (X, bus) are left alone.
void KillProcessesOfRoot(const std::string& rootPath);

}  // namespace testsupport
