#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// The machine-wide hive and one hive per user.
enum class RegistryHive { LocalMachine, CurrentUser };

// A file-backed registry under the machine root. A key is a directory (names
// compared without regard to case, as the registry does), its values live in
// the file ".values" inside it. Every write is a locked read-modify-write that
// replaces the file atomically, so readers in other processes see the old or
// the new set, and a change shows up as one rename in the key's directory.
//
//   machine-wide   <root>/var/lib/norvane/registry/machine
//   per user       <root>/var/lib/norvane/registry/users/<uid>   (mode 0700, owned by the user)
//
// Key paths use '\' between names ("Software\Norvane\Settings"); names that are
// empty, ".", "..", start with '.' or contain '/' or NUL are refused (87).
class RegistryStore {
public:
    // The value types, numbered as the registry numbers them.
    enum class ValueType : uint32_t { String = 1, ExpandString = 2, Dword = 4 };

    struct Value {
        ValueType type = ValueType::String;
        std::wstring text;    // String and ExpandString
        uint32_t number = 0;  // Dword
    };

    // Directory of a hive; uid selects the user hive (ignored for LocalMachine).
    static std::string HiveDir(RegistryHive hive, uid_t uid);

    // Directory of an existing key; returns 0, kFileNotFound when a key on the
    // way is missing, kInvalidParameter for a malformed path, or kAccessDenied.
    static uint32_t OpenKey(RegistryHive hive, uid_t uid, const std::wstring& subKey, std::string& keyDir);
    // As OpenKey, creating the hive and every missing key on the way.
    static uint32_t CreateKey(RegistryHive hive, uid_t uid, const std::wstring& subKey, std::string& keyDir);

    // One value of an open key (name "" is the key's default value); kFileNotFound when absent.
    static uint32_t GetValue(const std::string& keyDir, const std::wstring& name, Value& value);
    static uint32_t SetValue(const std::string& keyDir, const std::wstring& name, const Value& value);
    static uint32_t DeleteValue(const std::string& keyDir, const std::wstring& name);
    // The value names of a key in the order they were first written.
    static uint32_t ListValues(const std::string& keyDir, std::vector<std::wstring>& names);
    // Deletes a key with its subkeys and values.
    static uint32_t DeleteKey(RegistryHive hive, uid_t uid, const std::wstring& subKey);

    // Name of the values file and of its lock file inside a key directory.
    static constexpr const char* kValuesFile = ".values";
    static constexpr const char* kLockFile = ".values.lock";
};

}  // namespace platform
