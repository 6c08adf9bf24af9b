/*
 * Maps every machine path onto one root, taken from an in-process override first and otherwise
 * from the machine-root environment value, and makes the directories the programs need under it.
 * Root, Resolve and the directory getters only build text, while EnsureDirectory and
 * EnsureUserRuntimeDir touch the file system. The override text is shared by the whole process
 * behind a mutex, so tests may change it while other threads resolve paths. Executable paths come
 * from the /proc/self/exe link.
 */
#include "platform/MachinePaths.h"

#include "platform/Environment.h"
#include "platform/SharedAccess.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <climits>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::mutex& OverrideMutex()
{
    static std::mutex m;
    return m;
}

std::string& OverrideRoot()
{
    static std::string root;
    return root;
}

std::string StripTrailingSlashes(std::string path)
{
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

}  // namespace

std::string MachinePaths::Root()
{
    {
        std::lock_guard<std::mutex> lock(OverrideMutex());
        if (!OverrideRoot().empty()) {
            // Trailing slashes go, so an override of "/" becomes "", the system root, and joins
            // never double a separator: "/tmp/t/" gives "/tmp/t".
            return StripTrailingSlashes(OverrideRoot());
        }
    }
    auto env = Environment::Get(Environment::kMachineRoot);
    // An unset or empty value means the installed machine's own root.
    if (!env || env->empty()) {
        return std::string();
    }
    return StripTrailingSlashes(*env);
}

bool MachinePaths::IsSystemRoot() { return Root().empty(); }

void MachinePaths::SetRootOverride(const std::string& root)
{
    std::lock_guard<std::mutex> lock(OverrideMutex());
    OverrideRoot() = root;
}

std::string MachinePaths::Resolve(const std::string& machinePath)
{
    // A relative path gets a separator inserted: with root "/tmp/t", both "run/x" and "/run/x"
    // give "/tmp/t/run/x"; with the system root, "/run/x" stays "/run/x".
    if (machinePath.empty() || machinePath.front() != '/') {
        return Root() + "/" + machinePath;
    }
    return Root() + machinePath;
}

std::string MachinePaths::DataDir() { return Resolve("/var/lib/norvane/NorvaneSettings"); }

std::string MachinePaths::RuntimeDir() { return Resolve("/run/norvane"); }

std::string MachinePaths::UserRuntimeDir() { return UserRuntimeDirOf(static_cast<unsigned long>(getuid())); }

std::string MachinePaths::UserRuntimeDirOf(unsigned long uid)
{
    return Resolve("/run/user/" + std::to_string(uid)) + "/norvane";
}

std::string MachinePaths::DeviceDir() { return RuntimeDir() + "/devices"; }

std::string MachinePaths::ExecutablePath()
{
    char buf[PATH_MAX];
    // readlink does not terminate the text, so the length n builds the string; a failed or empty
    // read gives an empty path.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) {
        return std::string();
    }
    return std::string(buf, static_cast<size_t>(n));
}

std::string MachinePaths::DataFilesDir()
{
    const std::string exeDir = ExecutableDir();
    static constexpr std::string_view kProgramDir = "/lib/norvane";
    // Only an installed layout <prefix>/lib/norvane with a non-empty prefix is redirected:
    // "/usr/lib/norvane" gives "/usr/share/norvane" when that directory exists, and otherwise the
    // executable's own directory is used.
    if (exeDir.size() > kProgramDir.size() &&
        exeDir.compare(exeDir.size() - kProgramDir.size(), kProgramDir.size(), kProgramDir) == 0) {
        const std::string shared = exeDir.substr(0, exeDir.size() - kProgramDir.size()) + "/share/norvane";
        struct stat st {};
        if (stat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            return shared;
        }
    }
    return exeDir;
}

std::string MachinePaths::ExecutableDir()
{
    std::string path = ExecutablePath();
    auto slash = path.rfind('/');
    // A path without a separator, including the empty path of a failed readlink, has no directory;
    // "/prog" gives "".
    if (slash == std::string::npos) {
        return std::string();
    }
    return StripTrailingSlashes(path.substr(0, slash));
}

std::string MachinePaths::ExecutableName()
{
    std::string path = ExecutablePath();
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int MachinePaths::EnsureDirectory(const std::string& dir, unsigned mode)
{
    if (dir.empty()) {
        return 0;
    }
    struct stat st {};
    // stat follows links, so a link to a directory counts as present; any other existing entry
    // fails with ENOTDIR.
    if (stat(dir.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    }
    auto slash = dir.rfind('/');
    // Parents are made first, recursively; slash > 0 stops at a top-level name such as "/a"
    // instead of recursing on an empty text.
    if (slash != std::string::npos && slash > 0) {
        int err = EnsureDirectory(dir.substr(0, slash), mode);
        if (err != 0) {
            return err;
        }
    }
    // EEXIST is accepted because another process may make the same directory between the stat and
    // the mkdir.
    if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
        return errno;
    }
    return 0;
}

namespace {

// A directory of ours: a real directory (not a link to one) owned by uid.
// Returns 0 or an errno value.
int CheckOwnDirectory(const std::string& dir, uid_t uid)
{
    struct stat st {};
    // lstat, not stat, so a link to someone's directory is refused rather than followed.
    if (lstat(dir.c_str(), &st) != 0) {
        return errno;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != uid) {
        return EACCES;
    }
    return 0;
}

std::string Fail(int err)
{
    // ENOENT is reported as path-not-found; errno is set after SetLast, so the caller sees err
    // whatever SetLast left in errno.
    SystemError::SetLast(err == ENOENT ? SystemError::kPathNotFound : SystemError::FromErrno(err));
    errno = err;
    return std::string();
}

}  // namespace

std::string MachinePaths::EnsureUserRuntimeDir()
{
    const uid_t uid = getuid();
    const std::string base = Resolve("/run/user/" + std::to_string(static_cast<unsigned long>(uid)));
    const std::string dir = base + "/norvane";
    // On the system root, base is left to logind and is only checked below.
    if (!IsSystemRoot()) {
        // No logind under a private root: make the desktop's directory as it would.
        if (int err = EnsureDirectory(Resolve("/run/user"), 0755); err != 0) {
            return Fail(err);
        }
        if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
            return Fail(errno);
        }
    }
    // The base must be a real directory of the caller even when it already existed, so a link or
    // another user's directory is refused before anything is made inside it.
    if (int err = CheckOwnDirectory(base, uid); err != 0) {
        return Fail(err);
    }
    // An existing entry is accepted here and checked next, because EEXIST says nothing about its
    // type or owner.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return Fail(errno);
    }
    if (int err = CheckOwnDirectory(dir, uid); err != 0) {
        return Fail(err);
    }
    // Access rules are applied last, to the checked directory; their failure is reported as
    // EACCES.
    if (SharedAccess::Apply(dir, SharedItem::UserRuntimeDirectory) != SystemError::kSuccess) {
        return Fail(EACCES);
    }
    return dir;
}

}  // namespace platform
