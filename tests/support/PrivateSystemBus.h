#pragma once

#include "tests/support/ChildProcess.h"

#include <list>
#include <string>
#include <vector>

namespace testsupport {

// dbus-daemon's path; empty when it is not installed.
std::string DbusDaemon();
// A Python that has python3-dbusmock: the system's, else the first in PATH; empty for none.
std::string PythonWithDbusmock();

// A system bus of the test's own: a dbus-daemon listening on a socket in dir
// (made here), DBUS_SYSTEM_BUS_ADDRESS pointing at it for this process and its
// children while it lives. The python3-dbusmock services started on it end
// with it.
class PrivateSystemBus {
public:
    explicit PrivateSystemBus(const std::string& dir);
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    bool Ready() const { return ready_; }
    const std::string& Address() const { return address_; }

    // Runs python -m dbusmock --system args... and returns once it owns
    // busName (its objects answer from then on); false when it does not within 30 s.
    bool StartMock(const std::string& python, const std::vector<std::string>& args, const std::string& busName);
    // A template given as its text (a file in dir), with parameters as JSON.
    bool StartTemplate(const std::string& python, const std::string& templateText, const std::string& busName,
                       const std::string& parameters = "{}");
    // The standard error of every mock started, for a failure message.
    std::string MockErrors() const;

private:
    std::string dir_;
    std::string address_;
    ChildProcess daemon_;
    std::list<ChildProcess> mocks_;
    int templates_ = 0;
    bool ready_ = false;
};

}  // namespace testsupport
