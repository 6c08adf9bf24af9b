/*
 * Runs a private dbus-daemon configured as a system bus inside a test directory, points
 * DBUS_SYSTEM_BUS_ADDRESS at its socket, and starts python-dbusmock services on it. The
 * constructor writes a bus configuration that admits any user, starts the daemon with its output
 * captured under dir/daemon, waits for it to print its address and then sets the socket's
 * permissions; ready_ holds whether all of this worked. StartMock and StartTemplate each add a
 * ChildProcess to mocks_ and return once the bus reports the requested name owned. The destructor
 * stops the mocks first, then the daemon, then removes the environment variable.
 */
#include "tests/support/PrivateSystemBus.h"

#include "platform/DBusClient.h"
#include "platform/ProcessLauncher.h"
#include "platform/SharedAccess.h"
#include "tests/support/TestMachineRoot.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Waits until the program's standard output has something, at most timeoutMs;
// dir is the directory its output is captured in.
bool WaitForOutput(const ChildProcess& child, const std::string& dir, int timeoutMs)
{
    // An inotify watch on the capture directory wakes the loop when a file there is written or
    // closed instead of polling blindly; non-blocking so the drain loop below ends once the queue
    // is empty.
    int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    inotify_add_watch(fd, dir.c_str(), IN_MODIFY | IN_CLOSE_WRITE);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool found = false;
    while (true) {
        // Output is checked before every wait, so output written before the watch was added is
        // still found.
        if (!child.Stdout().empty()) {
            found = true;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) > 0) {
            // Events are not inspected, only drained, so that poll blocks again; any event just
            // triggers another check of the output.
            char buf[4096];
            while (read(fd, buf, sizeof(buf)) > 0) {
            }
        }
    }
    close(fd);
    return found;
}

}  // namespace

std::string DbusDaemon() { return platform::ProcessLauncher::FindProgram("/usr/bin/dbus-daemon"); }

std::string PythonWithDbusmock()
{
    // The fixed path is tried before the python3 found by FindProgram; a candidate counts only if
    // it is executable and exits 0 after importing dbusmock. An empty string means none qualified.
    const std::string candidates[] = {"/usr/bin/python3", platform::ProcessLauncher::FindProgram("python3")};
    for (const std::string& python : candidates) {
        if (!python.empty() && access(python.c_str(), X_OK) == 0 &&
            ChildProcess::Run(python, {"-c", "import dbusmock"}) == 0) {
            return python;
        }
    }
    return std::string();
}

PrivateSystemBus::PrivateSystemBus(const std::string& dir) : dir_(dir)
{
    // Open to the users of the machine as the real bus's directory is; the socket decides.
    mkdir(dir_.c_str(), platform::SharedAccess::Mode(platform::SharedItem::DeviceDirectory));
    // The daemon's capture files get their own directory, apart from the mocks' ones in dir_, so
    // only the daemon's writes wake WaitForOutput.
    mkdir((dir_ + "/daemon").c_str(), 0700);
    // The same address goes into the config's listen element, the environment variable and each
    // watcher connection in StartMock.
    address_ = "unix:path=" + dir_ + "/system_bus_socket";
    const std::string config = dir_ + "/bus.conf";
    WriteFileBytes(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>system</type>\n"
                           "  <listen>" + address_ + "</listen>\n"
                           "  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           // Without it the bus takes only its own user's connections.
                           "    <allow user=\"*\"/>\n"
                           "    <allow send_destination=\"*\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "    <allow receive_sender=\"*\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n");
    // The address is printed once the bus accepts connections.
    ready_ = daemon_.Start(DbusDaemon(), {"--nofork", "--config-file=" + config, "--print-address=1"}, {},
                           dir_ + "/daemon") &&
             WaitForOutput(daemon_, dir_ + "/daemon", 10000);
    // dbus-daemon leaves its socket open to everyone; the machine's bus is the group's.
    ready_ = ready_ &&
             platform::SharedAccess::Apply(dir_ + "/system_bus_socket", platform::SharedItem::MachineBusSocket) == 0;
    // Overwrites any existing value, and is set even when ready_ is false.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateSystemBus::~PrivateSystemBus()
{
    // Mocks are stopped while the bus is still up; Kill skips any child that was already reaped.
    for (ChildProcess& mock : mocks_) {
        mock.Kill(SIGTERM);
        mock.Wait();
    }
    daemon_.Kill(SIGTERM);
    daemon_.Wait();
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

bool PrivateSystemBus::StartMock(const std::string& python, const std::vector<std::string>& args,
                                 const std::string& busName)
{
    // Told by the bus when the name gets its owner: asked for before the mock starts, so it cannot be missed.
    std::mutex mutex;
    std::condition_variable changed;
    // Set by the subscription callback under mutex and read by the wait_for predicate below.
    bool owned = false;
    platform::DBusClient watcher;
    const auto timeout = std::chrono::seconds(10);
    if (!watcher.Connect(address_, timeout) ||
        !watcher.Subscribe({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged"},
                           [&](platform::DBusSignal& signal) {
                               std::string name, oldOwner, newOwner;
                               // NameOwnerChanged carries the name, the old owner and the new
                               // owner; an empty new owner means the name was released, so only a
                               // non-empty one for busName counts.
                               if (signal.ReadString(name) && signal.ReadString(oldOwner) &&
                                   signal.ReadString(newOwner) && name == busName && !newOwner.empty()) {
                                   std::lock_guard<std::mutex> lock(mutex);
                                   owned = true;
                                   changed.notify_all();
                               }
                           },
                           timeout)) {
        return false;
    }
    watcher.Start();
    std::vector<std::string> all = {"-m", "dbusmock", "--system"};
    all.insert(all.end(), args.begin(), args.end());
    // The child is stored before Start, so even one that fails to start is stopped by the
    // destructor; its output is captured in dir_ and shows in MockErrors.
    mocks_.emplace_back();
    if (!mocks_.back().Start(python, all, {}, dir_)) {
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate copes with a notification that came before the wait and with spurious wakeups;
    // the lock is released before Stop so a running callback can still take the mutex.
    const bool ok = changed.wait_for(lock, std::chrono::seconds(30), [&] { return owned; });
    lock.unlock();
    watcher.Stop();
    return ok;
}

bool PrivateSystemBus::StartTemplate(const std::string& python, const std::string& templateText,
                                     const std::string& busName, const std::string& parameters)
{
    // The counter gives each template its own file: template1.py, template2.py, and so on.
    const std::string file = dir_ + "/template" + std::to_string(++templates_) + ".py";
    WriteFileBytes(file, templateText);
    return StartMock(python, {"--template", file, "--parameters", parameters}, busName);
}

std::string PrivateSystemBus::MockErrors() const
{
    std::string out;
    // Concatenates every mock's captured standard error in start order, including mocks that
    // failed to take their name.
    for (const ChildProcess& mock : mocks_) {
        out += mock.Stderr();
    }
    return out;
}

}  // namespace testsupport
