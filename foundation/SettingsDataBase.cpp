#include "foundation/SettingsDataBase.h"

#include "foundation/IniDocument.h"
#include "foundation/Logger.h"
#include "foundation/SettingsFileFormat.h"
#include "foundation/SysUtil.h"
#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/SharedAccess.h"
#include "platform/MachinePaths.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

using platform::AtomicFile;
using platform::FileLock;
using platform::MachinePaths;
using platform::StringConv;
using platform::SystemError;

namespace SettingsDataBase {

namespace {

constexpr size_t kReadLimit = 5119;  // a read buffer of 5120 wide characters
constexpr wchar_t kNull[] = L"null";
// A writer that stopped while holding the lock must not freeze the caller
// (the window's user-interface thread among them): its Set fails instead.
constexpr uint32_t kLockWaitMs = 3000;

std::atomic<bool> g_fileChecked{false};

std::string FilePathUtf8() { return StringConv::WideToUtf8(SysUtil::GetAppDataDir()) + "/SettingsREZ.ini"; }

std::string LockPath(const std::string& file) { return file + ".lock"; }

// Cuts to at most kReadLimit UTF-16 code units without splitting a pair.
std::wstring CutToReadLimit(std::wstring value)
{
    size_t units = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        size_t w = static_cast<uint32_t>(value[i]) >= 0x10000 ? 2 : 1;
        if (units + w > kReadLimit) {
            value.resize(i);
            break;
        }
        units += w;
    }
    return value;
}

bool HasLineBreakOrNul(const std::wstring& s)
{
    return s.find_first_of(std::wstring(L"\r\n\0", 3)) != std::wstring::npos;
}

// Names and values that would change the structure of the file are refused.
const wchar_t* RefusalReason(const std::wstring& section, const std::wstring& key, const std::wstring& value)
{
    if (IniDocument::Trim(section).empty() || IniDocument::Trim(key).empty()) {
        return L"empty name";
    }
    if (HasLineBreakOrNul(section) || HasLineBreakOrNul(key) || HasLineBreakOrNul(value)) {
        return L"line break or NUL";
    }
    if (section.find_first_of(L"[]") != std::wstring::npos) {
        return L"bracket in section";
    }
    if (key.find(L'=') != std::wstring::npos) {
        return L"equals sign in key";
    }
    return nullptr;
}

uint32_t CreateNewFile(const std::string& path)
{
    uint32_t rc = AtomicFile::Replace(path, SettingsFileFormat::NewFileBytes(), 0664);
    if (rc == SystemError::kSuccess) {
        platform::SharedAccess::Apply(path, platform::SharedItem::SettingsFile);
    }
    return rc;
}

// Temporary files of writers that were killed before their rename. Only
// called under the write lock, so no live writer owns one.
void RemoveStaleTemporaries(const std::string& path)
{
    const auto slash = path.rfind('/');
    const std::string dir = path.substr(0, slash);
    const std::string prefix = path.substr(slash + 1) + ".tmp";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return;
    }
    while (dirent* e = readdir(d)) {
        if (std::string_view(e->d_name).substr(0, prefix.size()) == prefix) {
            unlink((dir + "/" + e->d_name).c_str());
        }
    }
    closedir(d);
}

// Keeps the file when it is ours (or a foreign UTF-16 file that carries the
// expansion pack's version); replaces anything else by a new, empty file.
// Runs under the write lock, so it never races another process's write.
void CheckFile(const std::string& path)
{
    RemoveStaleTemporaries(path);
    std::vector<uint8_t> head;
    bool exists = false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        exists = true;
        uint8_t buf[4] = {0, 0, 0, 0};
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n > 0) {
            head.assign(buf, buf + n);
        }
        close(fd);
    } else if (errno != ENOENT) {
        exists = true;  // present but unreadable: the write below reports it
    }

    const auto kind = SettingsFileFormat::Classify(head, exists);
    if (kind == SettingsFileFormat::Kind::Own) {
        g_fileChecked = true;
        return;
    }
    if (kind == SettingsFileFormat::Kind::ForeignUtf16Le) {
        std::vector<uint8_t> bytes;
        if (AtomicFile::ReadAll(path, bytes) == SystemError::kSuccess) {
            auto doc = IniDocument::Parse(SettingsFileFormat::Decode(bytes));
            auto version = doc.Get(L"Expansion", L"Version");
            if (version && *version != kNull) {
                g_fileChecked = true;
                return;
            }
        }
    }
    CreateNewFile(path);  // a failure shows up in the write that follows
    g_fileChecked = true;
}

}  // namespace

std::wstring FilePath() { return StringConv::Utf8ToWide(FilePathUtf8()); }

void ResetFileCheckForTesting() { g_fileChecked = false; }

uint32_t Get(const std::wstring& section, const std::wstring& key, std::wstring& value)
{
    const std::string path = FilePathUtf8();
    std::wstring text = kNull;
    std::vector<uint8_t> bytes;
    if (AtomicFile::ReadAll(path, bytes) == SystemError::kSuccess) {
        auto found = IniDocument::Lookup(SettingsFileFormat::Decode(bytes), section, key);
        if (found) {
            text = CutToReadLimit(std::move(*found));
        }
    }
    LogDebug(L"SettingsDataBase::Get(" + section + L"," + key + L"," + text + L")");
    if (text == kNull) {
        value.clear();
        return SystemError::kNotFound;
    }
    value = std::move(text);
    return SystemError::kSuccess;
}

uint32_t Set(const std::wstring& section, const std::wstring& key, const std::wstring& value)
{
    LogDebug(L"SettingsDataBase::Set(" + section + L"," + key + L"," + value + L")");
    if (const wchar_t* reason = RefusalReason(section, key, value)) {
        LogError(std::wstring(L"SettingsDataBase::Set refused, ") + reason);
        return SystemError::kInvalidParameter;
    }
    const std::string path = FilePathUtf8();

    // Read-modify-write under one cross-process lock; the file is replaced by
    // rename, so readers without the lock see the old or the new file.
    FileLock lock;
    uint32_t rc = lock.AcquireWithin(LockPath(path), kLockWaitMs, 0664);
    if (rc != SystemError::kSuccess) {
        LogError(L"SettingsDataBase::Set(" + section + L"," + key + L") lock " +
                 StringConv::Utf8ToWide(LockPath(path)) + L", Err=" + SystemError::MessageText(rc));
        SystemError::SetLast(rc);
        return rc;
    }
    if (lock.Created() || geteuid() == 0) {
        // A lock file made before the group rules were applied is mended by root.
        platform::SharedAccess::ApplyFd(lock.Fd(), platform::SharedItem::SettingsLock);
    }
    if (!g_fileChecked) {
        CheckFile(path);
    }
    std::vector<uint8_t> bytes;
    rc = AtomicFile::ReadAll(path, bytes);
    if (rc == SystemError::kFileNotFound) {
        bytes = SettingsFileFormat::NewFileBytes();
    } else if (rc != SystemError::kSuccess) {
        SystemError::SetLast(rc);
        return rc;
    }
    IniDocument doc = IniDocument::Parse(SettingsFileFormat::Decode(bytes));
    doc.Set(section, key, value);
    rc = AtomicFile::Replace(path, SettingsFileFormat::Encode(doc.Serialize()), 0664);
    SystemError::SetLast(rc);
    return rc;
}

}  // namespace SettingsDataBase
