/*
 * Builds everything a child needs before forking, then starts programs in one of two ways. Launch
 * forks twice so init adopts the program, and reports its pid or an exec errno through one
 * close-on-exec pipe. RunAndRead forks once, reads the program's standard output under a deadline
 * and reaps the program itself. Both use MakePlan for arguments, environment and identity, and
 * RunChild for the setup after fork; a successful exec shows only as end of file on the report
 * pipe.
 */
#include "platform/ProcessLauncher.h"

#include "platform/Environment.h"
#include "platform/SessionUser.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

// Everything the child needs, built before fork: after fork only system calls are safe.
struct ChildPlan {
    std::string program;
    std::vector<std::string> argStore;
    std::vector<std::string> envStore;
    std::vector<char*> argv;
    std::vector<char*> envp;
    bool changeUser = false;
    // Set when we keep our identity but real and effective ids differ; RunChild then makes the
    // real, effective and saved ids all equal to the effective ones.
    bool dropSavedIds = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::string workDir;
    bool quiet = false;
    // Upper bound of the descriptor loop used when close_range fails; it is the soft RLIMIT_NOFILE
    // when that is finite and below 65536.
    int maxFd = 1024;
    // Standard output to this descriptor (the run-and-read pipe); -1 for none.
    int stdoutFd = -1;
};

void WriteAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
}

size_t ReadAll(int fd, void* data, size_t size)
{
    char* p = static_cast<char*>(data);
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, p + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return got;
}

[[noreturn]] void ChildFail(int reportFd, int err)
{
    int32_t code = err;
    WriteAll(reportFd, &code, sizeof(code));
    _exit(127);
}

// Runs in the grandchild: a fresh session, clean signals and descriptors, the
// requested identity, then exec. Reports errno through reportFd on failure.
[[noreturn]] void RunChild(const ChildPlan& plan, int reportFd)
{
    // A new session makes the child's pid its process group id, which KillAndReap relies on when
    // it signals -child.
    setsid();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // Ignored signals and the blocked mask would stay in force across exec, so the mask is emptied
    // and every signal goes back to its default action.
    for (int sig = 1; sig < NSIG; ++sig) {
        sigaction(sig, &dfl, nullptr);
    }
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull >= 0) {
        dup2(devnull, STDIN_FILENO);
        if (plan.quiet) {
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
        }
    }
    // This runs after the quiet redirection, so in run-and-read the pipe takes standard output
    // while standard error may still go to /dev/null.
    if (plan.stdoutFd >= 0) {
        dup2(plan.stdoutFd, STDOUT_FILENO);
    }
    // Nothing of ours (sockets, locks, devices) may leak into the program.
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        // close_range with this flag only marks descriptors from 3 up close-on-exec rather than
        // closing them, so reportFd stays writable until exec. The fallback loop does the same but
        // skips reportFd, which pipe2 already made close-on-exec.
        for (int fd = 3; fd < plan.maxFd; ++fd) {
            if (fd != reportFd) {
                fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
        }
    }
    // Groups and gid are set before uid, because once uid 0 is given up they can no longer be
    // changed; each failure is reported and nothing is executed.
    if (plan.changeUser) {
        if (syscall(SYS_setgroups, plan.groups.size(), plan.groups.data()) != 0) {
            ChildFail(reportFd, errno);
        }
        if (syscall(SYS_setresgid, plan.gid, plan.gid, plan.gid) != 0) {
            ChildFail(reportFd, errno);
        }
        if (syscall(SYS_setresuid, plan.uid, plan.uid, plan.uid) != 0) {
            ChildFail(reportFd, errno);
        }
    }
    if (plan.dropSavedIds) {
        if (syscall(SYS_setresgid, plan.gid, plan.gid, plan.gid) != 0 ||
            syscall(SYS_setresuid, plan.uid, plan.uid, plan.uid) != 0) {
            ChildFail(reportFd, errno);
        }
    }
    if (!plan.workDir.empty() && chdir(plan.workDir.c_str()) != 0) {
        ChildFail(reportFd, errno);
    }
    // On success the close-on-exec report descriptor closes, which the parent reads as end of
    // file; reaching ChildFail means exec failed.
    execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
    ChildFail(reportFd, errno);
}

bool IsExecutableFile(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The child's whole plan from the options; 0 or a system error code (last error set).
uint32_t MakePlan(const ProcessLauncher::Options& options, ChildPlan& plan)
{
    plan.program = ProcessLauncher::FindProgram(options.program);
    if (plan.program.empty()) {
        return SystemError::SetLast(SystemError::kFileNotFound), SystemError::kFileNotFound;
    }
    plan.argStore.push_back(options.program);
    plan.argStore.insert(plan.argStore.end(), options.args.begin(), options.args.end());
    for (auto& a : plan.argStore) {
        // An embedded NUL would cut the argument short at exec, so the argument is refused with
        // kInvalidParameter.
        if (a.find('\0') != std::string::npos) {
            return SystemError::SetLast(SystemError::kInvalidParameter), SystemError::kInvalidParameter;
        }
        plan.argv.push_back(a.data());
    }
    plan.argv.push_back(nullptr);
    if (options.inheritEnvironment) {
        for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
            plan.envStore.emplace_back(*e);
        }
    } else {
        plan.envStore = options.environment;
    }
    for (const auto& entry : options.extraEnvironment) {
        // An added entry replaces one of the same name.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(plan.envStore, [&name](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
        plan.envStore.push_back(entry);
    }
    for (auto& e : plan.envStore) {
        plan.envp.push_back(e.data());
    }
    plan.envp.push_back(nullptr);
    // Without privilege, a requested uid is allowed only when it equals our effective uid, and
    // then no switch is made: euid 1000 asking for 1000 runs as it is, while asking for 1001 gets
    // kAccessDenied.
    if (options.uid) {
        plan.changeUser = true;
        plan.uid = *options.uid;
        plan.gid = options.gid;
        plan.groups = options.groups.empty() ? std::vector<gid_t>{options.gid} : options.groups;
        if (geteuid() != 0 && plan.uid != geteuid()) {
            return SystemError::SetLast(SystemError::kAccessDenied), SystemError::kAccessDenied;
        }
        if (geteuid() != 0) {
            plan.changeUser = false;  // already that user
        }
    }
    if (!plan.changeUser && (getuid() != geteuid() || getgid() != getegid())) {
        // A thread acting for a user starts programs as that user only: the
        // saved root id it keeps for its way back must not reach the program.
        plan.dropSavedIds = true;
        plan.uid = geteuid();
        plan.gid = getegid();
    }
    plan.workDir = options.workDir;
    plan.quiet = options.quiet;
    struct rlimit rl {};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < 65536) {
        plan.maxFd = static_cast<int>(rl.rlim_cur);
    }
    return SystemError::kSuccess;
}

// Reads the exec report of a child that runs RunChild: 0 once it executed, else its errno.
int ReadExecReport(int fd)
{
    // Four bytes mean exec failed with that errno; end of file or a short read counts as success
    // and returns 0.
    int32_t err = 0;
    return ReadAll(fd, &err, sizeof(err)) == sizeof(err) ? err : 0;
}

void KillAndReap(pid_t child)
{
    // The program leads a session of its own: what it started goes with it.
    kill(-child, SIGKILL);
    // -child signals the whole process group, and the pid is also signalled directly; it is then
    // reaped, with waitpid retried on EINTR.
    kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

uint32_t ProcessLauncher::Launch(const Options& options, pid_t* pid)
{
    if (pid != nullptr) {
        *pid = -1;
    }
    ChildPlan plan;
    if (const uint32_t status = MakePlan(options, plan); status != SystemError::kSuccess) {
        return status;
    }

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return SystemError::SetLastFromErrno(errno);
    }
    // Two forks: the middle process exits at once, so init adopts and reaps the program.
    pid_t middle = fork();
    if (middle < 0) {
        const int err = errno;
        close(report[0]);
        close(report[1]);
        return SystemError::SetLastFromErrno(err);
    }
    // The middle process drops the read end; after it exits, only the grandchild holds a write
    // end, so the parent's second read ends when exec closes it.
    if (middle == 0) {
        close(report[0]);
        // _Fork runs no fork handlers: this process has one thread and only execs or exits.
        pid_t child = _Fork();
        if (child < 0) {
            ChildFail(report[1], errno);
        }
        if (child == 0) {
            RunChild(plan, report[1]);
        }
        int32_t childPid = child;
        WriteAll(report[1], &childPid, sizeof(childPid));
        _exit(0);
    }
    close(report[1]);
    int status = 0;
    // Reaping the middle process at once leaves the grandchild orphaned, so init reaps it.
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int32_t first = -1;
    int32_t second = 0;
    size_t got = ReadAll(report[0], &first, sizeof(first));
    size_t gotErr = 0;
    // A clean exit of the middle process with four bytes read means first holds the grandchild's
    // pid. The second read then blocks until end of file after exec, or until the errno of a
    // failed exec arrives.
    if (got == sizeof(first) && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        // The pipe closes when exec succeeds; an errno arrives when it fails.
        gotErr = ReadAll(report[0], &second, sizeof(second));
    } else {
        // Otherwise the middle process failed: the four bytes it sent are the _Fork errno, and
        // with nothing read the result is EAGAIN. first is reset so that no pid is handed back.
        second = got == sizeof(first) ? first : EAGAIN;
        gotErr = sizeof(second);
        first = -1;
    }
    close(report[0]);
    if (gotErr == sizeof(second)) {
        return SystemError::SetLastFromErrno(second);
    }
    if (pid != nullptr) {
        *pid = first;
    }
    SystemError::SetLast(SystemError::kSuccess);
    return SystemError::kSuccess;
}

uint32_t ProcessLauncher::RunAndRead(const Options& options, std::string& output, int& exitCode, int timeoutMs)
{
    // With a single fork the child stays ours: it is reaped here, by waitpid or KillAndReap,
    // rather than by init.
    output.clear();
    exitCode = -1;
    ChildPlan plan;
    if (const uint32_t status = MakePlan(options, plan); status != SystemError::kSuccess) {
        return status;
    }
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return SystemError::SetLastFromErrno(errno);
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        const int err = errno;
        close(report[0]);
        close(report[1]);
        return SystemError::SetLastFromErrno(err);
    }
    // The child's standard output becomes the pipe's write end; the child's own copy of out[1]
    // closes at exec, since pipe2 set close-on-exec.
    plan.stdoutFd = out[1];
    const pid_t child = fork();
    if (child < 0) {
        const int err = errno;
        for (int fd : {report[0], report[1], out[0], out[1]}) {
            close(fd);
        }
        return SystemError::SetLastFromErrno(err);
    }
    if (child == 0) {
        close(report[0]);
        close(out[0]);
        RunChild(plan, report[1]);
    }
    close(report[1]);
    // Our write ends must be closed, or neither the report read nor the output read would ever see
    // end of file.
    close(out[1]);
    const int execError = ReadExecReport(report[0]);
    close(report[0]);
    if (execError != 0) {
        close(out[0]);
        KillAndReap(child);
        return SystemError::SetLastFromErrno(execError);
    }

    // One deadline covers both reading the output and waiting for the exit: with 5000 ms and
    // output ending after 4800 ms, 200 ms remain for the program to exit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint32_t result = SystemError::kSuccess;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result = SystemError::kWaitTimeout;
            break;
        }
        pollfd pfd {out[0], POLLIN, 0};
        const int rc = poll(&pfd, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc < 0) {
            result = SystemError::FromErrno(errno);
            break;
        }
        if (rc == 0) {
            continue;  // the deadline is checked above
        }
        const ssize_t n = read(out[0], buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;  // end of output: the program closed it or ended
        }
        // More than kMaxOutput in total is an error, not a truncation: the program is killed and
        // the output is discarded.
        if (output.size() + static_cast<size_t>(n) > kMaxOutput) {
            result = SystemError::kInsufficientBuffer;
            break;
        }
        output.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    if (result != SystemError::kSuccess) {
        KillAndReap(child);
        output.clear();
        SystemError::SetLast(result);
        return result;
    }
    // Output closed: the program is ending; it still gets the rest of the time to do so.
    int status = 0;
    // waitpid is polled with WNOHANG every 2 ms so that the deadline still applies; a program that
    // closed its output but keeps running is killed at the deadline.
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            SystemError::SetLast(SystemError::kGenFailure);
            return SystemError::kGenFailure;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            KillAndReap(child);
            output.clear();
            SystemError::SetLast(SystemError::kWaitTimeout);
            return SystemError::kWaitTimeout;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A program killed by a signal reports 128 plus the signal number, so SIGKILL gives 137.
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    SystemError::SetLast(SystemError::kSuccess);
    return SystemError::kSuccess;
}

// The child gets only the user's environment block, none of ours, and quiet sends its output and
// error to /dev/null.
ProcessLauncher::Options ProcessLauncher::ForUser(const SessionUser& user)
{
    Options options;
    options.uid = user.uid;
    options.gid = user.gid;
    options.groups = user.groups;
    options.inheritEnvironment = false;
    options.environment = user.EnvironmentBlock();
    options.quiet = true;
    return options;
}

std::string ProcessLauncher::FindProgram(const std::string& name)
{
    if (name.empty()) {
        return std::string();
    }
    if (name.find('/') != std::string::npos) {
        return IsExecutableFile(name) ? name : std::string();
    }
    std::string path = Environment::Get("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    size_t start = 0;
    // Splits on ':' and skips empty parts, so "/usr/bin::/bin" tries /usr/bin and then /bin, never
    // the current directory; the <= lets a trailing empty part end the loop.
    while (start <= path.size()) {
        size_t colon = path.find(':', start);
        std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + name;
            if (IsExecutableFile(candidate)) {
                return candidate;
            }
        }
        if (colon == std::string::npos) {
            break;
        }
        start = colon + 1;
    }
    return std::string();
}

bool ProcessLauncher::IsPrivileged() { return geteuid() == 0; }

}  // namespace platform
