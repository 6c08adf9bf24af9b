#include "platform/MachinePaths.h"

#include "platform/Environment.h"

#include <cerrno>
#include <climits>
#include <grp.h>
#include <mutex>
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
            return StripTrailingSlashes(OverrideRoot());
        }
    }
    auto env = Environment::Get(Environment::kMachineRoot);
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
    if (machinePath.empty() || machinePath.front() != '/') {
        return Root() + "/" + machinePath;
    }
    return Root() + machinePath;
}

std::string MachinePaths::DataDir() { return Resolve("/var/lib/norvane/NorvaneSettings"); }

std::string MachinePaths::RuntimeDir() { return Resolve("/run/norvane"); }

std::string MachinePaths::UserRuntimeDir()
{
    return RuntimeDir() + "/user-" + std::to_string(static_cast<unsigned long>(getuid()));
}

std::string MachinePaths::DeviceDir() { return RuntimeDir() + "/devices"; }

std::string MachinePaths::ExecutablePath()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) {
        return std::string();
    }
    return std::string(buf, static_cast<size_t>(n));
}

std::string MachinePaths::ExecutableDir()
{
    std::string path = ExecutablePath();
    auto slash = path.rfind('/');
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
    if (stat(dir.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    }
    auto slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        int err = EnsureDirectory(dir.substr(0, slash), mode);
        if (err != 0) {
            return err;
        }
    }
    if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
        return errno;
    }
    return 0;
}

std::string MachinePaths::EnsureUserRuntimeDir()
{
    const std::string dir = UserRuntimeDir();
    EnsureDirectory(RuntimeDir(), 0755);
    if (mkdir(dir.c_str(), 0700) != 0 && errno == EEXIST) {
        struct stat st {};
        // Another user's directory under our name must not be used.
        if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid()) {
            chmod(dir.c_str(), 0700);
        }
    }
    return dir;
}

void MachinePaths::ShareWithSystemGroup(const std::string& path, bool directory)
{
    if (!IsSystemRoot()) {
        return;
    }
    struct group* gr = getgrnam(kSystemGroup);
    if (gr == nullptr) {
        return;
    }
    if (chown(path.c_str(), static_cast<uid_t>(-1), gr->gr_gid) == 0) {
        chmod(path.c_str(), directory ? 02775 : 0664);
    }
}

}  // namespace platform
