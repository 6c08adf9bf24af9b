// Child process for the cross-process tests of the settings file and the logger.
//   set SECTION KEY VALUE          one Set, exit code = its status
//   get SECTION KEY                one Get, the value on standard output, exit code = its status
//   reg-set KEY NAME VALUE         one string value in the machine hive, exit code = its status
//   set-many SECTION PREFIX COUNT  COUNT Sets of PREFIX<i>=<i>
//   loop SECTION KEY               Sets KEY to ever longer values until killed
//   log COUNT                      file logging on, COUNT lines, normal exit
#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "platform/RegistryStore.h"
#include "platform/StringConv.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>

using platform::StringConv;

int main(int argc, char** argv)
{
    if (argc < 2) {
        return 64;
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A reader that runs away (a device in place of a file) ends here instead
    // of taking the machine's memory; sanitizers need their large reservations.
    const rlimit memory{1ul << 30, 1ul << 30};
    setrlimit(RLIMIT_AS, &memory);
#endif
    const std::string cmd = argv[1];
    if (cmd == "get" && argc == 4) {
        std::wstring value;
        const uint32_t rc =
            SettingsDataBase::Get(StringConv::Utf8ToWide(argv[2]), StringConv::Utf8ToWide(argv[3]), value);
        std::fputs(StringConv::WideToUtf8(value).c_str(), stdout);
        return static_cast<int>(rc % 256);
    }
    if (cmd == "reg-set" && argc == 5) {
        std::string keyDir;
        uint32_t rc = platform::RegistryStore::CreateKey(platform::RegistryHive::LocalMachine, 0,
                                                          StringConv::Utf8ToWide(argv[2]), keyDir);
        if (rc == 0) {
            platform::RegistryStore::Value value;
            value.text = StringConv::Utf8ToWide(argv[4]);
            rc = platform::RegistryStore::SetValue(keyDir, StringConv::Utf8ToWide(argv[3]), value);
        }
        return static_cast<int>(rc % 256);
    }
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
