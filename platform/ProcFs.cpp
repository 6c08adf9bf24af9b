/*
 * Lists running processes by scanning the numeric entries of /proc. Each owner comes from the
 * entry's directory, and each name comes from the exe link or, failing that, from argv[0] in
 * cmdline. Processes that vanish during the scan or have no readable name are left out.
 */
#include "platform/ProcFs.h"

#include "platform/SystemError.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Accepts only all-digit names such as "1234", so "self" and "sys" are skipped; the bound tested
// before each step keeps the value near a billion at most.
bool ParsePid(const char* name, pid_t& pid)
{
    long v = 0;
    if (*name == '\0') {
        return false;
    }
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || v > 100000000) {
            return false;
        }
        v = v * 10 + (*p - '0');
    }
    pid = static_cast<pid_t>(v);
    return true;
}

std::string BaseName(std::string path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ProcFs::ExecutableName(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid);
    char buf[PATH_MAX];
    // readlink writes no terminator, so the text is taken by its length n; one byte is kept free
    // for the cmdline path below.
    ssize_t n = readlink((dir + "/exe").c_str(), buf, sizeof(buf) - 1);
    if (n > 0) {
        std::string path(buf, static_cast<size_t>(n));
        // A program replaced on disk while it runs.
        static const std::string kDeleted = " (deleted)";
        if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
            path.resize(path.size() - kDeleted.size());
        }
        return BaseName(path);
    }
    // Another user's process: its command line is readable, its executable link is not.
    int fd = open((dir + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::string();
    }
    // Arguments in cmdline are NUL-separated, so the string built from buf stops at argv[0];
    // buf[n] ends it when no NUL was read.
    n = read(fd, buf, sizeof(buf) - 1);
    close(fd);
    if (n <= 0) {
        return std::string();  // a kernel thread or a process that is gone
    }
    buf[n] = '\0';
    return BaseName(std::string(buf));
}

uint32_t ProcFs::EnumerateProcesses(std::vector<ProcessEntry>& out)
{
    out.clear();
    DIR* d = opendir("/proc");
    if (d == nullptr) {
        return SystemError::SetLastFromErrno(errno);
    }
    while (dirent* e = readdir(d)) {
        ProcessEntry entry;
        if (!ParsePid(e->d_name, entry.pid)) {
            continue;
        }
        struct stat st {};
        if (fstatat(dirfd(d), e->d_name, &st, 0) != 0) {
            continue;  // ended meanwhile
        }
        // The owner of the /proc/<pid> directory is the process's owner.
        entry.uid = st.st_uid;
        entry.exeName = ExecutableName(entry.pid);
        if (!entry.exeName.empty()) {
            out.push_back(std::move(entry));
        }
    }
    closedir(d);
    return SystemError::kSuccess;
}

}  // namespace platform
