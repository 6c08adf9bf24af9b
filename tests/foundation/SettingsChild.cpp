// Child process for the cross-process tests of the settings file and the logger.
//   set SECTION KEY VALUE          one Set, exit code = its status
//   set-many SECTION PREFIX COUNT  COUNT Sets of PREFIX<i>=<i>
//   loop SECTION KEY               Sets KEY to ever longer values until killed
//   log COUNT                      file logging on, COUNT lines, normal exit
#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "platform/StringConv.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using platform::StringConv;

int main(int argc, char** argv)
{
    if (argc < 2) {
        return 64;
    }
    const std::string cmd = argv[1];
    if (cmd == "set" && argc == 5) {
        return static_cast<int>(SettingsDataBase::Set(StringConv::Utf8ToWide(argv[2]), StringConv::Utf8ToWide(argv[3]),
                                                      StringConv::Utf8ToWide(argv[4])));
    }
    if (cmd == "set-many" && argc == 5) {
        const std::wstring section = StringConv::Utf8ToWide(argv[2]);
        const std::wstring prefix = StringConv::Utf8ToWide(argv[3]);
        const int count = std::atoi(argv[4]);
        for (int i = 0; i < count; ++i) {
            if (SettingsDataBase::Set(section, prefix + std::to_wstring(i), std::to_wstring(i)) != 0) {
                return 1;
            }
        }
        return 0;
    }
    if (cmd == "loop" && argc == 4) {
        const std::wstring section = StringConv::Utf8ToWide(argv[2]);
        const std::wstring key = StringConv::Utf8ToWide(argv[3]);
        std::puts("ready");
        std::fflush(stdout);
        for (int i = 0;; i = (i + 1) % 4000) {
            SettingsDataBase::Set(section, key, std::wstring(static_cast<size_t>(i), L'x'));
        }
    }
    if (cmd == "log" && argc == 3) {
        Logger::SetLevel(Logger::kLevelDebug);
        EnableFileLog();
        const int count = std::atoi(argv[2]);
        for (int i = 0; i < count; ++i) {
            LogInfo(L"line " + std::to_wstring(i));
        }
        return 0;  // queued lines must still reach the file
    }
    return 64;
}
