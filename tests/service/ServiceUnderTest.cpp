/*
 * Starts the service binary as a child process, polls until it answers a request on its receiver
 * pipe, and stops it with SIGTERM and then SIGKILL if needed. running_ records whether Stop still
 * has a process to end, and the destructor relies on it so that a test that forgets Stop leaves no
 * service behind. WaitForLog polls the captured standard error every 20 ms. Two free helpers wait
 * through a pidfd for a process that is not a child, and run a program under another uid and gid
 * with its output captured in temporary files.
 */
#include "tests/service/ServiceUnderTest.h"

#include "messaging/EventHelper.h"
#include "messaging/MsgSender.h"
#include "messaging/PipeName.h"
#include "tests/support/TestMachineRoot.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

ServiceUnderTest::~ServiceUnderTest()
{
    if (running_) {
        Stop();
    }
}

bool ServiceUnderTest::Start(const std::string& captureDir, const std::vector<std::string>& extraEnv)
{
    if (!process_.Start(TestMachineRoot::BinDir() + "/NorvaneSystemSupportService", {}, extraEnv, captureDir)) {
        return false;
    }
    running_ = true;
    // The socket appears once the service listens; requests then wait for its start events.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // If the 20-second deadline passes with no answer, the method returns false but leaves
    // running_ true, so a later Stop or the destructor still ends the process.
    while (std::chrono::steady_clock::now() < deadline) {
        std::wstring text;
        if (MsgSender::Send(PipeName::FromReceiver(EventHelper::kServiceReceiver), text) == 0) {
            return true;
        }
        int code = 0;
        // A 10 ms wait doubles as the pause between tries. A true result means the service already
        // exited, so start fails at once and no Stop is needed.
        if (process_.WaitFor(10, code)) {
            running_ = false;
            return false;
        }
    }
    return false;
}

int ServiceUnderTest::Stop()
{
    // Returns -1 without signalling when nothing is running. This covers a second Stop, and a
    // destructor call after a start whose process had already exited.
    if (!running_) {
        return -1;
    }
    process_.Kill(SIGTERM);
    int code = -1;
    // Gives SIGTERM up to 20000 ms. After that, SIGKILL and a reap follow, and the exit code is
    // reported as -1.
    if (!process_.WaitFor(20000, code)) {
        process_.Kill(SIGKILL);
        process_.Wait();
        code = -1;
    }
    running_ = false;
    return code;
}

void ServiceUnderTest::Signal(int sig) { process_.Kill(sig); }

int ServiceUnderTest::Count(const std::string& haystack, const std::string& needle)
{
    int n = 0;
    // The search resumes one character after each hit, so overlapping matches count: "aa" occurs
    // twice in "aaa". An empty needle counts size + 1.
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

bool ServiceUnderTest::WaitForLog(const std::string& text, int count, std::chrono::milliseconds timeout) const
{
    // The log is a file the service appends to; it is read until the line shows.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The check runs before the deadline test, so text already in the log returns true even
        // with a zero timeout. Each round reads the whole log again.
        if (Count(Log(), text) >= count) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool WaitForProcessEnd(pid_t pid, int timeoutMs)
{
    // A pidfd is used because waitpid only works for the caller's own children.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        // ESRCH means the process no longer exists, which counts as ended. Any other failure
        // reports false.
        return errno == ESRCH;
    }
    pollfd p {fd, POLLIN, 0};
    // The pidfd becomes readable when the process ends, and poll then returns 1. A timeout gives 0
    // and an error gives -1, and both give false.
    const bool gone = poll(&p, 1, timeoutMs) == 1;
    close(fd);
    return gone;
}

int RunAsUser(uid_t uid, gid_t gid, const std::string& program, const std::vector<std::string>& args,
              std::string* out, std::string* err)
{
    // mkstemp rewrites the XXXXXX in place, so the templates must be writable arrays.
    char outPath[] = "/tmp/norvane-runas-out-XXXXXX";
    char errPath[] = "/tmp/norvane-runas-err-XXXXXX";
    const int outFd = mkstemp(outPath);
    const int errFd = mkstemp(errPath);
    // argvStore keeps the strings alive while argv points into them. The trailing nullptr ends the
    // list, as execv requires.
    std::vector<std::string> argvStore = {program};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        // Supplementary groups and the gid are dropped before the uid, because after setuid the
        // process may no longer change them. A child exits with 126 when the identity change fails
        // and 127 when exec fails.
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
            _exit(126);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    int code = -1;
    // code stays -1 if fork or waitpid fails or if the child was killed by a signal.
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        code = WEXITSTATUS(status);
    }
    // The descriptors are closed, the files are read back by path, and the files are unlinked
    // afterwards.
    close(outFd);
    close(errFd);
    if (out != nullptr) {
        *out = ReadFileBytes(outPath);
    }
    if (err != nullptr) {
        *err = ReadFileBytes(errPath);
    }
    unlink(outPath);
    unlink(errPath);
    return code;
}

}  // namespace testsupport
