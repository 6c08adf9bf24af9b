/*
 * Runs a private dbus-daemon from a config written into rootPath and points
 * DBUS_SESSION_BUS_ADDRESS at it. running_ is set only after its socket accepts a connection. The
 * destructor ends the daemon and clears the variable. KillProcessesOfRoot sends SIGKILL to
 * processes started from the test binary directory whose environment ties them to rootPath.
 */
#include "tests/notify/PrivateSessionBus.h"

#include "tests/support/TestMachineRoot.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

// Makes one connection attempt and closes it at once. A path longer than sun_path minus one byte
// is cut short.
bool CanConnect(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
}

}  // namespace

PrivateSessionBus::PrivateSessionBus(const std::string& rootPath, const std::string& serviceDir)
{
    std::filesystem::create_directories(serviceDir);
    socketPath_ = rootPath + "/session-bus";
    address_ = "unix:path=" + socketPath_;
    const std::string config = rootPath + "/session-bus.conf";
    // A session bus that listens on the socket, activates services from serviceDir, and allows
    // sending to, eavesdropping on and owning any name.
    WriteFileBytes(config,
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig>\n"
                   "  <type>session</type>\n"
                   "  <listen>" + address_ + "</listen>\n"
                   "  <servicedir>" + serviceDir + "</servicedir>\n"
                   "  <policy context=\"default\">\n"
                   "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                   "    <allow eavesdrop=\"true\"/>\n"
                   "    <allow own=\"*\"/>\n"
                   "  </policy>\n"
                   "</busconfig>\n");
    // Before the daemon starts, so the programs it activates inherit it too.
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    // --nofork keeps the daemon as this child, so Kill and WaitFor reach it. If it fails to start,
    // running_ stays false.
    if (!daemon_.Start("/usr/bin/dbus-daemon", {"--config-file=" + config, "--nofork", "--nopidfile"}, {},
                       rootPath)) {
        return;
    }
    // Polls every 5 ms for up to 10 s. A successful connect means the daemon is listening.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (CanConnect(socketPath_)) {
            running_ = true;
            return;
        }
        int code = 0;
        // A 0 ms wait only checks whether the daemon has already exited, which ends the wait
        // early.
        if (daemon_.WaitFor(0, code)) {
            return;  // the daemon ended
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

PrivateSessionBus::~PrivateSessionBus()
{
    // Sends SIGTERM and allows 5 s, then falls back to SIGKILL and a blocking wait.
    daemon_.Kill(SIGTERM);
    int code = 0;
    if (!daemon_.WaitFor(5000, code)) {
        daemon_.Kill(SIGKILL);
        daemon_.Wait();
    }
    // Clears the variable even if it was set before this bus.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

void KillProcessesOfRoot(const std::string& rootPath)
{
    // Matches a whole environment entry, so a root "/a" does not match a process of root "/ab".
    const std::string marker = "NORVANE_ROOT=" + rootPath;
    std::error_code ec;
    const std::string bin = std::filesystem::canonical(TestMachineRoot::BinDir(), ec).string() + "/";
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return;
    }
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Skips entries that are not fully numeric, and skips this process.
        if (end == entry->d_name || *end != '\0' || pid <= 0 || pid == getpid()) {
            continue;
        }
        const std::string exe = std::filesystem::read_symlink("/proc/" + std::string(entry->d_name) + "/exe", ec).string();
        // Processes whose exe link cannot be read, or whose executable lies outside the binary
        // directory, are left alone.
        if (ec || exe.rfind(bin, 0) != 0) {
            continue;
        }
        // The environment is a list of entries, each ended by a NUL byte.
        const std::string environ = ReadFileBytes("/proc/" + std::string(entry->d_name) + "/environ");
        size_t start = 0;
        while (start < environ.size()) {
            size_t stop = environ.find('\0', start);
            if (stop == std::string::npos) {
                stop = environ.size();
            }
            if (environ.compare(start, stop - start, marker) == 0) {
                // Killed without waiting. The search moves on to the next process after the first
                // matching entry.
                kill(static_cast<pid_t>(pid), SIGKILL);
                break;
            }
            start = stop + 1;
        }
    }
    closedir(proc);
}

}  // namespace testsupport
