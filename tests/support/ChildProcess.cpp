/*
 * Starts a program from an argument vector with its standard output and error redirected into two
 * temporary files, through posix_spawn or, once RunAs has set a user, through fork, a group and
 * user switch and execve. Start must come before Wait, WaitFor and Kill. status_ stays negative
 * while the child is unreaped; Wait and WaitFor store the raw waitpid status there, so later calls
 * and the destructor know the child is gone. Stdout and Stderr read the capture files at any time,
 * and the destructor kills and reaps a still running child and deletes both files.
 */
#include "tests/support/ChildProcess.h"

#include "tests/support/TestMachineRoot.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The current process's environment, copied as the base of the child's environment in Start.
extern char** environ;

namespace testsupport {

namespace {

// Maps a raw wait status to a shell-style code: a normal exit gives its exit code, death by a
// signal gives 128 plus the signal (SIGKILL, 9, gives 137), and anything else gives -1.
int DecodeStatus(int status)
{
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

}  // namespace

ChildProcess::~ChildProcess()
{
    // Only a started, unreaped child is killed; Wait then reaps it so no zombie is left.
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        Wait();
    }
    // An empty outPath_ means Start never ran or the object was moved from; the error_code
    // overloads keep remove from throwing inside a destructor.
    if (!outPath_.empty()) {
        std::error_code ec;
        std::filesystem::remove(outPath_, ec);
        std::filesystem::remove(errPath_, ec);
    }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), status_(other.status_), outPath_(std::move(other.outPath_)), errPath_(std::move(other.errPath_))
{
    // Leaving other with no pid and no paths stops its destructor from killing the child or
    // deleting files this object now owns.
    other.pid_ = -1;
    other.outPath_.clear();
    other.errPath_.clear();
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnv, const std::string& captureDir)
{
    // mkstemp replaces the XXXXXX in place and creates the file, so the resulting name is kept for
    // Stdout, Stderr and the destructor.
    std::string dir = captureDir.empty() ? std::filesystem::temp_directory_path().string() : captureDir;
    std::string tmpl = dir + "/child-XXXXXX";
    int outFd = mkstemp(tmpl.data());
    outPath_ = tmpl;
    // The template is rebuilt because the first mkstemp overwrote its XXXXXX.
    tmpl = dir + "/child-XXXXXX";
    int errFd = mkstemp(tmpl.data());
    errPath_ = tmpl;

    std::vector<std::string> envStore;
    for (char** e = environ; *e != nullptr; ++e) {
        envStore.emplace_back(*e);
    }
    // The name is the text before the first '='; every inherited or earlier entry with that name
    // is dropped, and the entry is added back only if it has an '='. So "HOME=/x" replaces HOME
    // and "HOME" removes it.
    for (const auto& e : extraEnv) {
        const std::string name = e.substr(0, e.find('='));
        std::erase_if(envStore, [&](const std::string& have) { return have.substr(0, have.find('=')) == name; });
        if (e.find('=') != std::string::npos) {
            envStore.push_back(e);
        }
    }
    // The char pointers point into envStore and argStore, which must stay alive until the spawn;
    // both arrays need a null terminator.
    std::vector<char*> envp;
    for (auto& e : envStore) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    std::vector<std::string> argStore;
    // program itself becomes argv[0].
    argStore.push_back(program);
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    // The parent closes its copies of the capture descriptors in both paths; the child keeps its
    // own duplicates on descriptors 1 and 2.
    if (runAs_ != static_cast<uid_t>(-1)) {
        const bool started = StartAsUser(program, argv, envp, outFd, errFd);
        close(outFd);
        close(errFd);
        status_ = -1;
        return started;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    // posix_spawn takes program as a path and does not search PATH; it returns an error number
    // rather than setting errno.
    int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(outFd);
    close(errFd);
    if (rc != 0) {
        pid_ = -1;
        return false;
    }
    status_ = -1;
    return true;
}

bool ChildProcess::StartAsUser(const std::string& program, std::vector<char*>& argv, std::vector<char*>& envp,
                               int outFd, int errFd)
{
    // getpwuid supplies the user name and primary group that initgroups needs; both are copied
    // before the fork.
    const struct passwd* pw = getpwuid(runAs_);
    if (pw == nullptr) {
        pid_ = -1;
        return false;
    }
    const std::string name = pw->pw_name;
    const gid_t gid = pw->pw_gid;
    pid_ = fork();
    if (pid_ < 0) {
        return false;
    }
    if (pid_ == 0) {
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        // Groups are set before setuid because dropping to the user first would remove the
        // privilege to change them. A failed switch exits 126, and execve only returns on failure,
        // giving 127, as a shell reports them; _exit skips the parent's exit handlers.
        if (initgroups(name.c_str(), gid) != 0 || setgid(gid) != 0 || setuid(runAs_) != 0 || chdir("/") != 0) {
            _exit(126);
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    return true;
}

int ChildProcess::Wait()
{
    // A child that was never started, or failed to start, reports -1.
    if (pid_ <= 0) {
        return -1;
    }
    // The child is reaped only once and its status kept, so repeated calls return the same code;
    // waitpid is retried when a signal interrupts it.
    if (status_ < 0) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
    }
    return DecodeStatus(status_);
}

bool ChildProcess::WaitFor(int timeoutMs, int& exitCode)
{
    // Polls with WNOHANG every 5 ms until the deadline; a timeoutMs of 0 checks once. A reaped
    // status is stored as in Wait, so the destructor will not kill.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            status_ = status;
            exitCode = DecodeStatus(status);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ChildProcess::Kill(int signal)
{
    // A reaped child's pid may belong to another process, so only an unreaped child is signalled.
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, signal);
    }
}

// Reads the whole capture file on each call, so a running child's output so far is visible.
std::string ChildProcess::Stdout() const { return ReadFileBytes(outPath_); }

std::string ChildProcess::Stderr() const { return ReadFileBytes(errPath_); }

// Returns -1 when the start fails; output is read only after the exit, so it is complete.
int ChildProcess::Run(const std::string& program, const std::vector<std::string>& args, std::string* out,
                      std::string* err, const std::vector<std::string>& extraEnv)
{
    ChildProcess child;
    if (!child.Start(program, args, extraEnv)) {
        return -1;
    }
    int rc = child.Wait();
    if (out) {
        *out = child.Stdout();
    }
    if (err) {
        *err = child.Stderr();
    }
    return rc;
}

}  // namespace testsupport
