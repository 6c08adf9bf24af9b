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

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

using platform::AtomicFile;
using platform::FileLock;
using platform::MachinePaths;
using platform::SharedAccess;
using platform::SharedItem;
using platform::StringConv;
using platform::SystemError;

namespace SettingsDataBase {

namespace {

constexpr size_t kReadLimit = 5119;  // a read buffer of 5120 wide characters
constexpr wchar_t kNull[] = L"null";
// A writer that stopped while holding the lock must not freeze the caller
// (the window's user-interface thread among them): its Set fails instead.
constexpr uint32_t kLockWaitMs = 3000;
// The largest settings file read or written (real ones hold a few kilobytes):
// a larger one is an error, never taken into memory, never replaced.
constexpr size_t kFileLimit = size_t{4} << 20;

// The file this process last checked or wrote. The check runs on the first
// write of the process and again whenever the name holds another file.
std::mutex g_checkMutex;
bool g_checked = false;
platform::FileId g_checkedFile;

std::string FilePathUtf8() { return StringConv::WideToUtf8(SysUtil::GetAppDataDir()) + "/SettingsREZ.ini"; }

std::string LockPath(const std::string& file) { return file + ".lock"; }

std::wstring Wide(const std::string& text) { return StringConv::Utf8ToWide(text); }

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
    if (IniDocument::Trim(key).front() == L'[') {
        // Its line would be read as a section header by every reader.
        return L"bracket at the start of a key";
    }
    return nullptr;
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

// The file check: keeps the file when it is ours (or a foreign UTF-16 file
// that carries the expansion pack's version); anything else is replaced by a
// new, empty file by the write that follows.
bool KeepFile(const std::vector<uint8_t>& bytes)
{
    const auto kind = SettingsFileFormat::Classify(bytes, true);
    if (kind == SettingsFileFormat::Kind::Own) {
        return true;
    }
    if (kind == SettingsFileFormat::Kind::ForeignUtf16Le) {
        auto doc = IniDocument::Parse(SettingsFileFormat::Decode(bytes));
        auto version = doc.Get(L"Expansion", L"Version");
        return version && *version != kNull;
    }
    return false;
}


uint32_t Fail(const std::wstring& call, const std::wstring& what, uint32_t rc)
{
    LogError(call + L" " + what + L", Err=" + SystemError::MessageText(rc));
    SystemError::SetLast(rc);
    return rc;
}

}  // namespace

std::wstring FilePath() { return StringConv::Utf8ToWide(FilePathUtf8()); }

void ResetFileCheckForTesting()
{
    std::lock_guard<std::mutex> guard(g_checkMutex);
    g_checked = false;
    g_checkedFile = {};
}

uint32_t Get(const std::wstring& section, const std::wstring& key, std::wstring& value)
{
    const std::string path = FilePathUtf8();
    std::wstring text = kNull;
    std::vector<uint8_t> bytes;
    // Only a regular file of sensible size is read; a missing file, anything
    // that is not a regular file and a file over the limit read as empty. A
    // file that exists but cannot be opened or read whole is an error: its
    // values are there, only not to be had now.
    const uint32_t rc = AtomicFile::ReadRegular(path, bytes, kFileLimit);
    if (rc == SystemError::kSuccess) {
        auto found = IniDocument::Lookup(SettingsFileFormat::Decode(bytes), section, key);
        if (found) {
            text = CutToReadLimit(std::move(*found));
        }
    } else if (rc != SystemError::kFileNotFound && rc != AtomicFile::kNotRegularFile && rc != AtomicFile::kTooLarge) {
        value.clear();
        return Fail(L"SettingsDataBase::Get(" + section + L"," + key + L")", L"read " + Wide(path), rc);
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
    const std::wstring call = L"SettingsDataBase::Set(" + section + L"," + key + L")";

    // Read-modify-write under one cross-process lock; the file is replaced by
    // rename, so readers without the lock see the old or the new file.
    FileLock lock;
    uint32_t rc = lock.AcquireWithin(LockPath(path), kLockWaitMs, SharedAccess::Mode(SharedItem::SettingsLock));
    if (rc != SystemError::kSuccess) {
        return Fail(call, L"lock " + Wide(LockPath(path)), rc);
    }
    if (lock.Created() || geteuid() == 0) {
        // A lock file made before the group rules were applied is mended by root.
        SharedAccess::ApplyFd(lock.Fd(), SharedItem::SettingsLock);
    }
    // The threads of this process take the file lock in turn as well; this
    // guards the memory of the last check.
    std::lock_guard<std::mutex> checkGuard(g_checkMutex);
    if (!g_checked) {
        RemoveStaleTemporaries(path);
    }

    std::vector<uint8_t> bytes;
    platform::FileId found;
    rc = AtomicFile::ReadRegular(path, bytes, kFileLimit, &found);
    if (rc == AtomicFile::kNotRegularFile) {
        // A link, FIFO, device or directory in the file's place is not read;
        // it is kept aside and a new file starts.
        std::string aside;
        rc = platform::AtomicFile::PutAside(path, aside);
        if (rc != SystemError::kSuccess) {
            return Fail(call, Wide(path) + L" is not a regular file and cannot be put aside", rc);
        }
        LogError(call + L" " + Wide(path) + L" is not a regular file: put aside as " + Wide(aside) +
                 L", a new file started");
        bytes = SettingsFileFormat::NewFileBytes();
    } else if (rc == SystemError::kFileNotFound) {
        bytes = SettingsFileFormat::NewFileBytes();
    } else if (rc != SystemError::kSuccess) {
        return Fail(call, L"read " + Wide(path), rc);
    } else if ((!g_checked || !(found == g_checkedFile)) && !KeepFile(bytes)) {
        LogInfo(L"SettingsDataBase - a " + Wide(SettingsFileFormat::KindName(SettingsFileFormat::Classify(bytes, true))) +
                L" file is replaced by a new one");
        bytes = SettingsFileFormat::NewFileBytes();
    }
    if (bytes.size() < SettingsFileFormat::NewFileBytes().size()) {
        // Empty, or cut inside its header: as good as missing.
        bytes = SettingsFileFormat::NewFileBytes();
    }

    IniDocument doc = IniDocument::Parse(SettingsFileFormat::WithMarker(SettingsFileFormat::Decode(bytes)));
    doc.Set(section, key, value);
    const std::vector<uint8_t> out = SettingsFileFormat::Encode(doc.Serialize());
    if (out.size() > kFileLimit) {
        return Fail(call, L"the file would grow past its limit", AtomicFile::kTooLarge);
    }
    // Group and mode are given through the new file's descriptor before the
    // rename; nothing is changed by name in the shared directory.
    platform::FileId written;
    rc = AtomicFile::Replace(
        path, out, [](int fd) { return SharedAccess::ApplyFd(fd, SharedItem::SettingsFile); }, &written);
    if (rc != SystemError::kSuccess) {
        return Fail(call, L"write " + Wide(path), rc);
    }
    g_checked = true;
    g_checkedFile = written;
    SystemError::SetLast(rc);
    return rc;
}

}  // namespace SettingsDataBase
