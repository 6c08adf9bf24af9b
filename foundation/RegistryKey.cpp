/*
 * Maps named registry values onto platform::RegistryStore for one root and sub-key. SetRoot
 * decides whose hive the current-user root means and whether access must run as that user. Write,
 * Read, DeleteValue and OpenKeyDir all go through WithIdentity, which switches the calling thread
 * to that user only when needed. The typed helpers wrap values into RegistryStore::Value and turn
 * status codes into success flags.
 */
#include "foundation/RegistryKey.h"

#include "platform/ProcessLauncher.h"
#include "platform/SessionUser.h"
#include "platform/SystemError.h"
#include "platform/ThreadIdentity.h"

#include <unistd.h>

using platform::RegistryStore;
using platform::SystemError;

// Until SetRoot runs, the hive user is the process's real user, and the root and sub-key keep
// their defaults.
RegistryKey::RegistryKey() : hiveUid_(getuid()), hiveGid_(getgid()) {}

RegistryKey::~RegistryKey() = default;

void RegistryKey::SetRoot(Root root, const std::wstring& subKey)
{
    // Each call starts again from the process's own identity, so moving away from the current-user
    // root drops any earlier impersonation.
    impersonate_ = false;
    hiveUid_ = getuid();
    hiveGid_ = getgid();
    hiveGroups_.clear();
    // Only a privileged process uses another user's hive; when no active session user is found,
    // the process's own user stays in use.
    if (root == Root::CurrentUser && platform::ProcessLauncher::IsPrivileged()) {
        // The console user's own hive, read and written with that user's rights.
        if (auto user = platform::SessionUser::FindActive()) {
            hiveUid_ = user->uid;
            hiveGid_ = user->gid;
            hiveGroups_ = user->groups;
            // A privileged process already running as the console user needs no identity switch.
            impersonate_ = user->uid != geteuid();
        }
    }
    root_ = root;
    subKey_ = subKey;
    view64_ = true;
}

uint32_t RegistryKey::WithIdentity(const std::function<uint32_t()>& fn)
{
    if (!impersonate_) {
        return fn();
    }
    platform::ThreadIdentity identity;
    const uint32_t rc = identity.Become(hiveUid_, hiveGid_, hiveGroups_);
    if (rc != SystemError::kSuccess) {
        return rc;  // never touch the user's hive with our own rights
    }
    return fn();
}

uint32_t RegistryKey::Write(const std::wstring& name, const RegistryStore::Value& value)
{
    if (impersonate_) {
        // The hive directory itself is made (and handed to the user) with our rights.
        std::string hiveDir;
        // An empty sub-key creates only the user's hive root; the key itself is created below
        // under the user's identity, so the key belongs to that user.
        uint32_t rc = RegistryStore::CreateKey(root_, hiveUid_, L"", hiveDir);
        if (rc != SystemError::kSuccess) {
            return rc;
        }
    }
    return WithIdentity([&] {
        std::string keyDir;
        uint32_t rc = RegistryStore::CreateKey(root_, hiveUid_, subKey_, keyDir);
        if (rc == SystemError::kSuccess) {
            rc = RegistryStore::SetValue(keyDir, name, value);
        }
        return rc;
    });
}

uint32_t RegistryKey::Read(const std::wstring& name, RegistryStore::Value& value)
{
    return WithIdentity([&] {
        std::string keyDir;
        uint32_t rc = RegistryStore::OpenKey(root_, hiveUid_, subKey_, keyDir);
        if (rc == SystemError::kSuccess) {
            rc = RegistryStore::GetValue(keyDir, name, value);
        }
        return rc;
    });
}

bool RegistryKey::WriteString(const std::wstring& name, const std::wstring& text)
{
    RegistryStore::Value v;
    v.type = RegistryStore::ValueType::String;
    v.text = text;
    return Write(name, v) == SystemError::kSuccess;
}

bool RegistryKey::WriteExpandString(const std::wstring& name, const std::wstring& text)
{
    RegistryStore::Value v;
    v.type = RegistryStore::ValueType::ExpandString;
    v.text = text;
    return Write(name, v) == SystemError::kSuccess;
}

bool RegistryKey::WriteDword(const std::wstring& name, uint32_t value)
{
    RegistryStore::Value v;
    v.type = RegistryStore::ValueType::Dword;
    v.number = value;
    return Write(name, v) == SystemError::kSuccess;
}

bool RegistryKey::ReadString(const std::wstring& name, std::wstring& text)
{
    RegistryStore::Value v;
    // Any type but Dword is accepted as text, so both string kinds read back here.
    if (Read(name, v) != SystemError::kSuccess || v.type == RegistryStore::ValueType::Dword) {
        return false;
    }
    text = v.text;
    return true;
}

bool RegistryKey::ReadDword(const std::wstring& name, uint32_t& value)
{
    RegistryStore::Value v;
    // A value stored as a string fails here rather than being converted to a number.
    if (Read(name, v) != SystemError::kSuccess || v.type != RegistryStore::ValueType::Dword) {
        return false;
    }
    value = v.number;
    return true;
}

bool RegistryKey::DeleteValue(const std::wstring& name)
{
    return WithIdentity([&] {
               std::string keyDir;
               uint32_t rc = RegistryStore::OpenKey(root_, hiveUid_, subKey_, keyDir);
               if (rc == SystemError::kSuccess) {
                   rc = RegistryStore::DeleteValue(keyDir, name);
               }
               return rc;
           }) == SystemError::kSuccess;
}

uint32_t RegistryKey::OpenKeyDir(std::string& keyDir)
{
    return WithIdentity([&] { return RegistryStore::OpenKey(root_, hiveUid_, subKey_, keyDir); });
}
