/*
 * Starts and looks up desktop applications by id. LaunchApp and LaunchAppSync both go through
 * Activate, which accepts only an id equal to kOwnAppId (ignoring case) and starts NorvaneSettings
 * from the module directory with the given arguments. LaunchApp runs that on a detached thread and
 * discards the result, while LaunchAppSync returns it. ExistApp checks that an id has a safe form,
 * then looks for a matching regular .desktop file in two system application directories, resolved
 * through MachinePaths.
 */
#include "foundation/AppUtil.h"

#include "foundation/Logger.h"
#include "foundation/SysUtil.h"
#include "platform/MachinePaths.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <cwctype>
#include <sys/stat.h>
#include <thread>

using platform::MachinePaths;
using platform::StringConv;
using platform::SystemError;

namespace {

constexpr const wchar_t* kOwnExecutable = L"NorvaneSettings";

// Ids of different lengths never match; otherwise each pair of characters is compared after
// towlower, so "Abc" matches "aBC".
bool SameId(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) {
            return false;
        }
    }
    return true;
}

// A desktop id names a file: letters, digits, '.', '_' and '-', not starting with '.' or '-'.
bool IsDesktopId(const std::wstring& id)
{
    // The id becomes part of a file name, so any '/' or other character outside the set is
    // rejected. This keeps dir + id + ".desktop" inside the searched directory.
    if (id.empty() || id.size() > 255 || id[0] == L'.' || id[0] == L'-') {
        return false;
    }
    for (wchar_t c : id) {
        const bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                        c == L'.' || c == L'_' || c == L'-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Starts the application; only our own id maps onto a program we know.
bool Activate(const std::wstring& packageFamilyName, const std::wstring& arguments)
{
    if (!SameId(packageFamilyName, AppUtil::kOwnAppId)) {
        LogErrorHr(L"LaunchApp Failed to Activate App", SystemError::kNotFound);
        return false;
    }
    SysUtil::CreateProcessUser(GetModuleDir() + L"/" + kOwnExecutable, arguments);
    // The launch is judged by the error code left after CreateProcessUser, not by a return value.
    const uint32_t err = SystemError::GetLast();
    if (err != SystemError::kSuccess) {
        LogErrorHr(L"LaunchApp Failed to Activate App", err);
        return false;
    }
    return true;
}

}  // namespace

namespace AppUtil {

void LaunchApp(const std::wstring& packageFamilyName, const std::wstring& arguments)
{
    LogDebug(L"AppUtil::LaunchApp: " + packageFamilyName + L" " + arguments);
    // The thread captures copies of both strings because it can outlive the caller's arguments. A
    // failed launch shows up only in the log.
    std::thread([packageFamilyName, arguments] { Activate(packageFamilyName, arguments); }).detach();
}

bool LaunchAppSync(const std::wstring& packageFamilyName, const std::wstring& arguments)
{
    LogDebug(L"AppUtil::LaunchApp: " + packageFamilyName + L" " + arguments);
    return Activate(packageFamilyName, arguments);
}

bool ExistApp(const std::wstring& packageFamilyName)
{
    if (!IsDesktopId(packageFamilyName)) {
        LogErrorHr(L"AppUtil::ExistApp FindPackageByPackageFullName fail", SystemError::kInvalidParameter);
        return false;
    }
    const std::string file = StringConv::WideToUtf8(packageFamilyName) + ".desktop";
    // The directories are tried in order, and the first regular file found ends the search.
    for (const char* dir : {"/usr/share/applications/", "/usr/local/share/applications/"}) {
        struct stat st {};
        if (stat(MachinePaths::Resolve(dir + file).c_str(), &st) == 0) {
            if (S_ISREG(st.st_mode)) {
                return true;
            }
        } else if (errno != ENOENT && errno != ENOTDIR) {
            LogErrorHr(L"AppUtil::ExistApp ActivationFactory fail", SystemError::FromErrno(errno));
        }
    }
    return false;
}

}  // namespace AppUtil
