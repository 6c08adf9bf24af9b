#include "foundation/SysUtil.h"

#include "foundation/Logger.h"
#include "platform/MachinePaths.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <sys/stat.h>
#include <vector>

using platform::MachinePaths;
using platform::StringConv;
using platform::SystemError;

namespace SysUtil {

std::wstring GetAppDataDir()
{
    const std::string dir = MachinePaths::DataDir();
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) {
        // Collect the missing directories, then create them outermost first.
        std::vector<std::string> missing;
        std::string path = dir;
        while (!path.empty() && stat(path.c_str(), &st) != 0) {
            missing.push_back(path);
            auto slash = path.rfind('/');
            if (slash == std::string::npos || slash == 0) {
                break;
            }
            path.resize(slash);
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            const bool shared = (*it == dir);
            uint32_t err = SystemError::kSuccess;
            if (mkdir(it->c_str(), shared ? 02775 : 0755) != 0) {
                err = SystemError::FromErrno(errno);
            } else if (shared) {
                MachinePaths::ShareWithSystemGroup(*it, true);
            }
            LogDebug(L"SysUtil::GetAppDataDir Create dir : " + StringConv::Utf8ToWide(*it) + L", err=" +
                     SystemError::MessageText(err));
        }
    }
    return StringConv::Utf8ToWide(dir);
}

}  // namespace SysUtil

std::wstring GetModuleDir()
{
    return StringConv::Utf8ToWide(MachinePaths::ExecutableDir());
}
