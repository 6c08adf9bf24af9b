/*
 * Helpers shared by the system-utility tests: a logger observer that records lines, plus functions
 * that prepare the probe's report directory, wait for the report, parse it, and write the
 * console-session files under the test machine root. A test prepares the directory, starts the
 * probe, waits for "report" by name, then reads it as a key-to-value map. WaitForFile combines
 * inotify with repeated stat calls, so it does not miss a report that arrives before polling
 * starts.
 */
#pragma once

#include "foundation/Logger.h"
#include "foundation/LoggerObserver.h"
#include "tests/support/TestMachineRoot.h"

#include <chrono>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sysutiltest {

// Collects log lines without their time stamp.
class LogCapture : public LoggerObserver {
public:
    // Sets the debug level so that [DBG] lines reach the capture; the destructor unregisters, so
    // the logger never calls a destroyed object.
    LogCapture()
    {
        Logger::SetLevel(Logger::kLevelDebug);
        Logger::AddObserver(this);
    }
    ~LogCapture() override { Logger::RemoveObserver(this); }
    void OnLogLine(const std::wstring& line) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Drops the first 19 characters, the time stamp; a line of 19 characters or fewer is kept
        // whole.
        lines_.push_back(line.size() > 19 ? line.substr(19) : line);
    }
    bool Has(const std::wstring& text) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& l : lines_) {
            if (l.find(text) != std::wstring::npos) {
                return true;
            }
        }
        return false;
    }
    size_t Count(const std::wstring& text) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const auto& l : lines_) {
            n += l.find(text) != std::wstring::npos ? 1 : 0;
        }
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::wstring> lines_;
};

inline std::string ProbePath() { return testsupport::TestMachineRoot::BinDir() + "/sysutil_probe"; }

// The probe's report directory, writable by the account a privileged test starts it as.
inline std::string PrepareProbeDir(const testsupport::TestMachineRoot& root)
{
    // The root gets 0755 so another account can reach /probe; chmod follows mkdir because the
    // umask reduces mkdir's mode, and it also covers a directory that already exists.
    chmod(root.Path().c_str(), 0755);
    const std::string dir = root.Resolve("/probe");
    mkdir(dir.c_str(), 0777);
    chmod(dir.c_str(), 0777);
    return dir;
}

// Waits until dir/name exists (it arrives by rename), at most timeoutMs.
inline bool WaitForFile(const std::string& dir, const std::string& name, int timeoutMs)
{
    const std::string path = dir + "/" + name;
    // Non-blocking, so the loop that drains events stops once the queue is empty.
    int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    // The watch is set before the first stat, so a file that arrives between stat and poll still
    // wakes poll.
    inotify_add_watch(fd, dir.c_str(), IN_MOVED_TO | IN_CREATE | IN_CLOSE_WRITE);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool found = false;
    while (true) {
        struct stat st {};
        // The file is checked again on every pass, because events for other names in the directory
        // also end the poll.
        if (stat(path.c_str(), &st) == 0) {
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
            char buf[4096];
            // Only the wake-up matters; the events are read just to empty the queue.
            while (read(fd, buf, sizeof(buf)) > 0) {
            }
        }
    }
    close(fd);
    return found;
}

// The probe's "key=value" report.
inline std::map<std::string, std::string> ReadReport(const std::string& dir)
{
    std::map<std::string, std::string> out;
    const std::string text = testsupport::ReadFileBytes(dir + "/report");
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        // When no newline is left, eol is npos and substr takes the rest, so a last line without
        // '\n' is still parsed.
        std::string line = text.substr(pos, eol - pos);
        pos = eol == std::string::npos ? text.size() : eol + 1;
        auto eq = line.find('=');
        if (eq != std::string::npos) {
            // Splits at the first '=', so a value may contain '='; a repeated key keeps its last
            // value.
            out[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return out;
}

// The machine's console session, as logind records it.
inline void WriteConsoleSession(const testsupport::TestMachineRoot& root, unsigned uid, const std::string& display = ":7")
{
    const std::string run = root.Resolve("/run");
    mkdir(run.c_str(), 0755);
    mkdir((run + "/systemd").c_str(), 0755);
    mkdir((run + "/systemd/seats").c_str(), 0755);
    mkdir((run + "/systemd/sessions").c_str(), 0755);
    // seat0 names session c1 as active for uid; the session file gives that uid, an active x11
    // user session, and the display, ":7" by default.
    testsupport::WriteFileBytes(run + "/systemd/seats/seat0", "ACTIVE=c1\nACTIVE_UID=" + std::to_string(uid) + "\n");
    testsupport::WriteFileBytes(run + "/systemd/sessions/c1", "UID=" + std::to_string(uid) +
                                                                  "\nSTATE=active\nCLASS=user\nTYPE=x11\nDISPLAY=" +
                                                                  display + "\n");
}

// The uid, and the gid, that the privileged tests expect the console user to have.
constexpr unsigned kNobody = 65534;

}  // namespace sysutiltest
