#pragma once

#include "platform/RegistryStore.h"

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// Reads and writes values of one registry key. The current-user root means the
// console user's hive (for a privileged process; otherwise the process's own
// user), and every access to it runs with that user's identity on the calling
// thread, reverted before the call returns.
class RegistryKey {
public:
    using Root = platform::RegistryHive;
    static constexpr const wchar_t* kDefaultSubKey = L"Software\\Norvane\\Settings\\DataManager";

    RegistryKey();
    ~RegistryKey();

    // Selects root and sub-key.
    void SetRoot(Root root, const std::wstring& subKey);

    // Creates the key when needed and stores a string value; returns success.
    bool WriteString(const std::wstring& name, const std::wstring& text);
    bool WriteExpandString(const std::wstring& name, const std::wstring& text);
    bool WriteDword(const std::wstring& name, uint32_t value);
    // Reads a string or expandable-string value; returns success.
    bool ReadString(const std::wstring& name, std::wstring& text);
    // Reads a 32-bit value; returns success.
    bool ReadDword(const std::wstring& name, uint32_t& value);
    bool DeleteValue(const std::wstring& name);

    // Directory of the key when it exists (for change notification); returns 0 or a system error code.
    uint32_t OpenKeyDir(std::string& keyDir);
    // Runs fn with the identity this key's root needs; returns fn's result.
    uint32_t WithIdentity(const std::function<uint32_t()>& fn);

    Root GetRoot() const { return root_; }
    const std::wstring& GetSubKey() const { return subKey_; }
    // The user whose hive the current-user root is (the session user or ourselves).
    uid_t HiveUser() const { return hiveUid_; }
    bool IsImpersonating() const { return impersonate_; }

private:
    uint32_t Write(const std::wstring& name, const platform::RegistryStore::Value& value);
    uint32_t Read(const std::wstring& name, platform::RegistryStore::Value& value);

    Root root_ = Root::LocalMachine;
    std::wstring subKey_ = kDefaultSubKey;
    // Both views of the original registry are one store here; kept for the log.
    bool view64_ = false;
    bool impersonate_ = false;
    uid_t hiveUid_ = 0;
    gid_t hiveGid_ = 0;
    std::vector<gid_t> hiveGroups_;
};
