/*
 * Prepares a test machine that must run as root. SetUp checks for root and useradd, creates the
 * shared group and two accounts under a machine-wide lock, and runs the install script against a
 * fresh TestMachineRoot. It then lays out logind's runtime directories and console session and
 * starts the simulated firmware and the service; TearDown stops them in the reverse order.
 * User-side programs start through StartAsUser, which combines UserEnvironment with any extra
 * entries, and RunAsUser waits for the child and collects its output. WaitFor polls a predicate
 * every 20 ms until a deadline.
 */
#include "tests/installed/InstalledMachine.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

namespace fs = std::filesystem;

// Reads the user's group list through getgrouplist, with room for 64 entries; an unknown user, or
// one in more than 64 groups (getgrouplist then returns -1), counts as not a member.
bool InGroup(const char* user, gid_t group)
{
    const struct passwd* pw = getpwnam(user);
    if (pw == nullptr) {
        return false;
    }
    // count passes the buffer size in and receives the number of groups found.
    int count = 64;
    std::vector<gid_t> groups(64);
    if (getgrouplist(user, pw->pw_gid, groups.data(), &count) < 0) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (groups[static_cast<size_t>(i)] == group) {
            return true;
        }
    }
    return false;
}

// The accounts are made once per machine; tests running side by side take
// turns through a lock so that useradd never races itself.
std::string EnsureAccounts()
{
    // Every test process on the machine opens the same file, so flock blocks until the other
    // holder is done; closing the descriptor at the end releases the lock.
    const int lockFd = open("/tmp/norvane-test-accounts.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0 || flock(lockFd, LOCK_EX) != 0) {
        return "cannot take the accounts lock";
    }
    std::string error;
    std::string out;
    // Each step runs only when the earlier ones succeeded and its account or group is missing, so
    // on an already prepared machine no tool runs; out gathers both output streams for the error
    // text.
    if (getgrnam("norvane") == nullptr &&
        ChildProcess::Run("/usr/sbin/groupadd", {"--system", "norvane"}, &out, &out) != 0) {
        error = "groupadd norvane: " + out;
    }
    if (error.empty() && getpwnam(InstalledMachine::kDesktopUser) == nullptr &&
        ChildProcess::Run("/usr/sbin/useradd",
                          {"--system", "--no-create-home", "--home-dir", "/home/norvane-desk", "--shell",
                           "/usr/sbin/nologin", "--user-group", "--groups", "norvane", "norvane-desk"},
                          &out, &out) != 0) {
        error = "useradd norvane-desk: " + out;
    }
    // A desktop account left by an earlier run may exist without the group, so membership is
    // checked separately and added with usermod.
    if (error.empty() && !InGroup("norvane-desk", getgrnam("norvane")->gr_gid) &&
        ChildProcess::Run("/usr/sbin/usermod", {"-aG", "norvane", "norvane-desk"}, &out, &out) != 0) {
        error = "usermod norvane-desk: " + out;
    }
    if (error.empty() && getpwnam(InstalledMachine::kOutsider) == nullptr &&
        ChildProcess::Run("/usr/sbin/useradd",
                          {"--system", "--no-create-home", "--home-dir", "/home/norvane-outsider", "--shell",
                           "/usr/sbin/nologin", "--user-group", "norvane-outsider"},
                          &out, &out) != 0) {
        error = "useradd norvane-outsider: " + out;
    }
    close(lockFd);
    return error;
}

// Errors from create_directories are ignored and the chown and chmod results decide, so an
// existing directory is given the requested owner and mode again.
bool MakeDir(const std::string& path, mode_t mode, uid_t uid, gid_t gid)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    return chown(path.c_str(), uid, gid) == 0 && chmod(path.c_str(), mode) == 0;
}

// Each byte becomes one 16-bit unit with a zero high byte after the FF FE mark, e.g. "Hi" gives FF
// FE 48 00 69 00.
std::string Utf16LeFile(const std::string& utf8)
{
    // The string files are UTF-16LE with a byte-order mark; the texts here are Latin-1.
    std::string out = "\xFF\xFE";
    for (unsigned char c : utf8) {
        out.push_back(static_cast<char>(c));
        out.push_back('\0');
    }
    return out;
}

}  // namespace

void InstalledMachine::SetUp()
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the installed-machine tests run the service as root and the desktop programs as other "
                        "users: run them as root (CI does)";
    }
    if (access("/usr/sbin/useradd", X_OK) != 0) {
        GTEST_SKIP() << "no useradd on this machine (package passwd)";
    }
    const std::string accounts = EnsureAccounts();
    ASSERT_TRUE(accounts.empty()) << accounts;
    const struct passwd* desk = getpwnam(kDesktopUser);
    ASSERT_NE(desk, nullptr);
    desk_ = desk->pw_uid;
    deskGid_ = desk->pw_gid;
    const struct passwd* outsider = getpwnam(kOutsider);
    ASSERT_NE(outsider, nullptr);
    outsider_ = outsider->pw_uid;
    const gid_t outsiderGid = outsider->pw_gid;
    group_ = getgrnam("norvane")->gr_gid;

    root_ = std::make_unique<TestMachineRoot>();
    // Opens the root to 0755 so that the non-root accounts can pass through it to the files
    // inside.
    ASSERT_EQ(chmod(root_->Path().c_str(), 0755), 0);

    // The install step, on this root.
    std::string out;
    ASSERT_EQ(ChildProcess::Run("/bin/bash", {NORVANE_SOURCE_DIR "/scripts/setup-system", "--root", root_->Path()},
                                &out, &out),
              0)
        << out;
    // What logind makes: the users' runtime directories and the console session.
    ASSERT_TRUE(MakeDir(root_->Resolve("/run/user"), 0755, 0, 0));
    // Each user's runtime directory is 0700 and owned by that user, as logind makes it; the sound
    // test places the PulseAudio socket in the desktop user's one.
    ASSERT_TRUE(MakeDir(root_->Resolve("/run/user/" + std::to_string(desk_)), 0700, desk_, deskGid_));
    ASSERT_TRUE(MakeDir(root_->Resolve("/run/user/" + std::to_string(outsider_)), 0700, outsider_, outsiderGid));
    ASSERT_TRUE(MakeDir(root_->Resolve("/home/norvane-desk"), 0700, desk_, deskGid_));
    ASSERT_TRUE(MakeDir(root_->Resolve("/home/norvane-outsider"), 0700, outsider_, outsiderGid));
    // The session file names the desktop user as an active user session, and seat0 points at
    // session c1, so these files show norvane-desk at the console.
    WriteFileBytes(root_->Resolve("/run/systemd/sessions/c1"),
                   "UID=" + std::to_string(desk_) + "\nUSER=" + kDesktopUser + "\nSTATE=active\nCLASS=user\n");
    WriteFileBytes(root_->Resolve("/run/systemd/seats/seat0"), "ACTIVE=c1\n");

    // The user side must reach the built programs at all.
    if (RunAsUser(desk_, "/usr/bin/test", {"-x", Program("NorvaneSettings")}) != 0) {
        // The probe runs as the desktop user, so a build directory closed to other users skips the
        // test here instead of failing each user-side call later.
        GTEST_SKIP() << "the build directory " << TestMachineRoot::BinDir() << " is not open to other users";
    }

    // The firmware simulation starts before the service, and TearDown stops them the other way
    // round.
    ASSERT_TRUE(sim_.Start());
    ASSERT_TRUE(service_.Start(root_->Path()));
}

void InstalledMachine::TearDown()
{
    // The service is stopped only while it still has a process, because a test may already have
    // stopped it.
    if (service_.Pid() > 0) {
        service_.Stop();
    }
    sim_.Stop();
}

std::vector<std::string> InstalledMachine::UserEnvironment(uid_t uid, const std::string& lang) const
{
    const struct passwd* pw = getpwuid(uid);
    const std::string name = pw != nullptr ? pw->pw_name : "";
    // HOME falls back to "/" and USER to an empty name when uid has no passwd entry;
    // XDG_RUNTIME_DIR points into the test root, at the directories SetUp made.
    return {
        "HOME=" + (pw != nullptr ? std::string(pw->pw_dir) : std::string("/")),
        "USER=" + name,
        "LOGNAME=" + name,
        "XDG_RUNTIME_DIR=" + root_->Resolve("/run/user/" + std::to_string(uid)),
        "LANG=" + lang,
        "LC_ALL",
        "LC_MESSAGES",
        "DBUS_SESSION_BUS_ADDRESS",
        "XAUTHORITY",
    };
}

int InstalledMachine::RunAsUser(uid_t uid, const std::string& program, const std::vector<std::string>& args,
                                std::string* out, std::string* err, const std::vector<std::string>& extraEnv)
{
    ChildProcess child;
    if (!StartAsUser(child, uid, program, args, extraEnv)) {
        // -1 means the child could not be started, as distinct from an exit status the program
        // returned.
        return -1;
    }
    const int code = child.Wait();
    if (out != nullptr) {
        *out = child.Stdout();
    }
    if (err != nullptr) {
        *err = child.Stderr();
    }
    return code;
}

bool InstalledMachine::StartAsUser(ChildProcess& child, uid_t uid, const std::string& program,
                                   const std::vector<std::string>& args, const std::vector<std::string>& extraEnv)
{
    // The caller's extra entries are placed after the user's standard environment.
    std::vector<std::string> env = UserEnvironment(uid);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    child.RunAs(uid);
    return child.Start(program, args, env, root_->Path());
}

std::string InstalledMachine::InstallSettingsProgram(const std::vector<std::pair<std::string, std::string>>& extraIni)
{
    const fs::path dir = root_->Resolve("/opt/norvane");
    fs::create_directories(dir / "ini");
    // Everything the program finds beside itself, then the program itself
    // (a hard link where the file system allows it: /proc/self/exe names the
    // link, so the program reads the string files of this directory).
    for (const auto& entry : fs::directory_iterator(TestMachineRoot::BinDir())) {
        const std::string name = entry.path().filename().string();
        if (name == "NorvaneSettings" || name == "ini") {
            continue;
        }
        std::error_code ec;
        fs::create_symlink(entry.path(), dir / name, ec);
    }
    for (const auto& entry : fs::directory_iterator(fs::path(TestMachineRoot::BinDir()) / "ini")) {
        fs::copy_file(entry.path(), dir / "ini" / entry.path().filename());
    }
    for (const auto& [name, text] : extraIni) {
        WriteFileBytes((dir / "ini" / name).string(), Utf16LeFile(text));
    }
    const fs::path program = dir / "NorvaneSettings";
    std::error_code ec;
    // A hard link fails across file systems, for example when the build directory is on another
    // mount; the program is then copied instead.
    fs::create_hard_link(fs::path(TestMachineRoot::BinDir()) / "NorvaneSettings", program, ec);
    if (ec) {
        fs::copy_file(fs::path(TestMachineRoot::BinDir()) / "NorvaneSettings", program);
    }
    // Sets 0755 so that the desktop user can list and run the installed program.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    return program.string();
}

bool InstalledMachine::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The predicate is checked before the deadline, so a condition that is already true succeeds
    // even with a zero timeout; a check can come up to about 20 ms after the deadline.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool InstalledMachine::WaitForLog(const ChildProcess& child, const std::string& text, std::chrono::milliseconds timeout)
{
    // Only the child's stderr is searched for text.
    return WaitFor([&] { return child.Stderr().find(text) != std::string::npos; }, timeout);
}

}  // namespace testsupport
