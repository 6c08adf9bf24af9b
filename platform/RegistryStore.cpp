/*
 * Stores a registry as a directory tree, one directory per key and one text file per key for its
 * values. WalkKey resolves a key path from SplitKeyPath one directory at a time, matching names
 * without regard to case through FindChild; for CreateKey it also makes missing hives and keys.
 * LoadEntries parses the values file and SaveEntries writes it back. GetValue and ListValues only
 * read it, while SetValue and DeleteValue go through Modify, which takes the key's lock file,
 * reloads, applies the change and replaces the file. A user hive is used only when it is a
 * directory owned by that user.
 */
#include "platform/RegistryStore.h"

#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/MachinePaths.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <cwctype>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Always passed through MachinePaths::Resolve, both in HiveDir and in EnsureHive, so both work
// from the same base.
constexpr const char* kRegistryDir = "/var/lib/norvane/registry";
// A writer that stopped while holding a key's lock fails the next writer's
// call after this long instead of holding it up for ever.
constexpr uint32_t kLockWaitMs = 3000;
// The largest values file read or written; a larger one is an error.
constexpr size_t kValuesLimit = size_t{4} << 20;
// The lock of a key: whoever can open it can hold it, so only the key's owner
// (the one account that can write the key) may open it.
constexpr unsigned kLockMode = 0600;

// Lowers each wide character separately with towlower, which follows the current C locale; every
// case-insensitive comparison of key and value names goes through here.
std::wstring Lower(std::wstring text)
{
    for (auto& c : text) {
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    return text;
}

bool SplitKeyPath(const std::wstring& subKey, std::vector<std::string>& parts)
{
    parts.clear();
    size_t start = 0;
    // The <= lets a final empty part after a trailing separator be visited; the npos break ends
    // the loop.
    while (start <= subKey.size()) {
        size_t sep = subKey.find(L'\\', start);
        std::wstring part = subKey.substr(start, sep == std::wstring::npos ? std::wstring::npos : sep - start);
        if (!part.empty()) {
            // The leading-dot test refuses "." and ".." and keeps key names from colliding with
            // the values and lock files; the 255 limit counts wide characters, before UTF-8
            // conversion.
            if (part[0] == L'.' || part.find(L'/') != std::wstring::npos || part.find(L'\0') != std::wstring::npos ||
                part.size() > 255) {
                return false;
            }
            parts.push_back(StringConv::WideToUtf8(part));
        }
        if (sep == std::wstring::npos) {
            break;
        }
        start = sep + 1;
    }
    return true;
}

// The directory of one key name inside dir: the exact name, else a name that
// differs only in letter case. Symbolic links are never followed.
uint32_t FindChild(const std::string& dir, const std::string& name, std::string& child)
{
    struct stat st {};
    const std::string exact = dir + "/" + name;
    // The exact spelling is tried first, so the usual case needs no directory scan.
    if (lstat(exact.c_str(), &st) == 0) {
        // A symbolic link or plain file under the key's name is refused, not skipped.
        if (!S_ISDIR(st.st_mode)) {
            return SystemError::kAccessDenied;
        }
        child = exact;
        return SystemError::kSuccess;
    }
    // Errors other than a missing entry, such as no permission, are returned at once.
    if (errno != ENOENT) {
        return SystemError::FromErrno(errno);
    }
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return SystemError::FromErrno(errno);
    }
    // The scan compares lowered forms, so Software finds an existing SOFTWARE; the first match in
    // readdir order ends the scan, and a match that is not a directory gives kAccessDenied.
    const std::wstring wanted = Lower(StringConv::Utf8ToWide(name));
    uint32_t rc = SystemError::kFileNotFound;
    while (dirent* e = readdir(d)) {
        // Dot entries are skipped, so ".", "..", the values file and the lock file are never taken
        // for keys.
        if (e->d_name[0] == '.') {
            continue;
        }
        if (Lower(StringConv::Utf8ToWide(e->d_name)) == wanted) {
            const std::string candidate = dir + "/" + e->d_name;
            if (lstat(candidate.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                child = candidate;
                rc = SystemError::kSuccess;
            } else {
                rc = SystemError::kAccessDenied;
            }
            break;
        }
    }
    closedir(d);
    return rc;
}

// A user hive must belong to its user: a directory planted by someone else is not used.
uint32_t CheckHive(RegistryHive hive, uid_t uid, const std::string& hiveDir)
{
    struct stat st {};
    // lstat, so a symbolic link at the hive path fails the directory test instead of being
    // followed.
    if (lstat(hiveDir.c_str(), &st) != 0) {
        return SystemError::FromErrno(errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        return SystemError::kAccessDenied;
    }
    // Only a user hive is checked for its owner; the machine hive needs only to be a real
    // directory.
    if (hive == RegistryHive::CurrentUser && st.st_uid != uid) {
        return SystemError::kAccessDenied;
    }
    return SystemError::kSuccess;
}

// An existing hive is only checked. Otherwise the base is made, then the hive: 0755 for the
// machine, 0700 under the shared users directory for a user.
uint32_t EnsureHive(RegistryHive hive, uid_t uid, const std::string& hiveDir)
{
    struct stat st {};
    if (lstat(hiveDir.c_str(), &st) == 0) {
        return CheckHive(hive, uid, hiveDir);
    }
    const std::string base = MachinePaths::Resolve(kRegistryDir);
    // Its result is not checked here; a failure shows when the hive below it cannot be made.
    MachinePaths::EnsureDirectory(base, 0755);
    if (hive == RegistryHive::LocalMachine) {
        int err = MachinePaths::EnsureDirectory(hiveDir, 0755);
        return err == 0 ? SystemError::kSuccess : SystemError::FromErrno(err);
    }
    // Every user creates its own hive here; nobody may list or remove another's.
    const std::string users = base + "/users";
    if (lstat(users.c_str(), &st) != 0) {
        // Mode 01733 lets every account create and enter entries but not list them, and the sticky
        // bit stops one user from removing or renaming another's hive.
        if (mkdir(users.c_str(), 01733) == 0) {
            // The mode through the directory's descriptor (the umask narrowed mkdir's).
            const int fd = open(users.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                fchmod(fd, 01733);
                close(fd);
            }
        } else if (errno != EEXIST) {
            return SystemError::FromErrno(errno);
        }
    }
    // EEXIST is accepted so two processes making the same hive at once both reach the checks.
    if (mkdir(hiveDir.c_str(), 0700) != 0 && errno != EEXIST) {
        return SystemError::FromErrno(errno);
    }
    // Only a root process making a hive for another uid hands it over, and only while it is still
    // a root-owned directory; lchown with -1 keeps the group.
    if (geteuid() == 0 && uid != 0) {
        // Created by the service for the user; from now on it is the user's.
        struct stat hs {};
        if (lstat(hiveDir.c_str(), &hs) == 0 && hs.st_uid == 0 && S_ISDIR(hs.st_mode)) {
            if (lchown(hiveDir.c_str(), uid, static_cast<gid_t>(-1)) != 0) {
                return SystemError::FromErrno(errno);
            }
        }
    }
    // Checked again after creation, so a hive that already existed (EEXIST) is still refused
    // unless it belongs to uid.
    return CheckHive(hive, uid, hiveDir);
}

// keyDir is set only on success. kPathNotFound from the hive or from a lookup is reported as
// kFileNotFound, so callers see one code for anything missing.
uint32_t WalkKey(RegistryHive hive, uid_t uid, const std::wstring& subKey, bool create, std::string& keyDir)
{
    std::vector<std::string> parts;
    if (!SplitKeyPath(subKey, parts)) {
        return SystemError::kInvalidParameter;
    }
    const std::string hiveDir = RegistryStore::HiveDir(hive, uid);
    // OpenKey only checks the hive; CreateKey may create it.
    uint32_t rc = create ? EnsureHive(hive, uid, hiveDir) : CheckHive(hive, uid, hiveDir);
    if (rc != SystemError::kSuccess) {
        return rc == SystemError::kPathNotFound ? SystemError::kFileNotFound : rc;
    }
    // Key directories follow their hive: readable by all in the machine hive, owner only in a user
    // hive; FileModeOf derives the values file's mode from this.
    const unsigned mode = hive == RegistryHive::LocalMachine ? 0755 : 0700;
    std::string dir = hiveDir;
    for (const auto& part : parts) {
        std::string child;
        rc = FindChild(dir, part, child);
        // A missing part is made with the spelling given in subKey; EEXIST is tolerated when
        // another process made it meanwhile.
        if (rc == SystemError::kFileNotFound && create) {
            child = dir + "/" + part;
            if (mkdir(child.c_str(), mode) != 0 && errno != EEXIST) {
                return SystemError::FromErrno(errno);
            }
            rc = SystemError::kSuccess;
        }
        if (rc != SystemError::kSuccess) {
            return rc == SystemError::kPathNotFound ? SystemError::kFileNotFound : rc;
        }
        dir = child;
    }
    keyDir = dir;
    return SystemError::kSuccess;
}

// ".values": one value per line, "TYPE<TAB>NAME<TAB>DATA", UTF-8, with '\\',
// TAB, CR and LF escaped as \\ \t \r \n.
struct Entry {
    // Spelling as stored; lookups compare it lowered.
    std::wstring name;
    RegistryStore::Value value;
};

// Backslash is escaped too so Unescape can tell an escaped tab from literal text: a name with a
// real tab is written a\tb, the four characters a\tb are written a\\tb.
std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out += c;
        }
    }
    return out;
}

// Reverses Escape; an escape with an unknown letter yields that letter, and a lone trailing
// backslash is kept.
std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char n = text[++i];
            out += n == 't' ? '\t' : n == 'r' ? '\r' : n == 'n' ? '\n' : n;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Every type except ExpandString and Dword, String included, is written as sz.
const char* TypeName(RegistryStore::ValueType type)
{
    switch (type) {
    case RegistryStore::ValueType::ExpandString: return "expand_sz";
    case RegistryStore::ValueType::Dword: return "dword";
    default: return "sz";
    }
}

// Entries keep file order. A missing file is a key without values. Lines without two tabs, with an
// unknown type, or with dword data that stoul cannot parse are skipped, not treated as errors.
uint32_t LoadEntries(const std::string& keyDir, std::vector<Entry>& entries)
{
    entries.clear();
    std::vector<uint8_t> bytes;
    uint32_t rc = AtomicFile::ReadRegular(keyDir + "/" + RegistryStore::kValuesFile, bytes, kValuesLimit);
    if (rc == SystemError::kFileNotFound) {
        return SystemError::kSuccess;  // a key without values
    }
    if (rc != SystemError::kSuccess) {
        return rc;
    }
    std::string text(bytes.begin(), bytes.end());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        // The last line may lack its newline; pos then jumps to the end.
        std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        pos = eol == std::string::npos ? text.size() : eol + 1;
        size_t t1 = line.find('\t');
        size_t t2 = t1 == std::string::npos ? std::string::npos : line.find('\t', t1 + 1);
        if (t2 == std::string::npos) {
            continue;  // not a value line
        }
        // The type is compared unescaped, exactly as TypeName writes it.
        const std::string type = line.substr(0, t1);
        Entry e;
        e.name = StringConv::Utf8ToWide(Unescape(line.substr(t1 + 1, t2 - t1 - 1)));
        const std::string data = Unescape(line.substr(t2 + 1));
        if (type == "dword") {
            e.value.type = RegistryStore::ValueType::Dword;
            try {
                unsigned long v = std::stoul(data);
                e.value.number = static_cast<uint32_t>(v);
            } catch (...) {
                continue;
            }
        } else if (type == "expand_sz" || type == "sz") {
            e.value.type = type == "sz" ? RegistryStore::ValueType::String : RegistryStore::ValueType::ExpandString;
            e.value.text = StringConv::Utf8ToWide(data);
        } else {
            continue;
        }
        entries.push_back(std::move(e));
    }
    return SystemError::kSuccess;
}

// Entries are written in vector order; SetValue appends new names, which is how ListValues keeps
// first-written order. Dword data is plain decimal, needing no escape.
std::vector<uint8_t> SaveEntries(const std::vector<Entry>& entries)
{
    std::string text;
    for (const auto& e : entries) {
        text += TypeName(e.value.type);
        text += '\t';
        text += Escape(StringConv::WideToUtf8(e.name));
        text += '\t';
        text += e.value.type == RegistryStore::ValueType::Dword ? std::to_string(e.value.number)
                                                                : Escape(StringConv::WideToUtf8(e.value.text));
        text += '\n';
    }
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The first case-insensitive match wins, so a later duplicate in the file is never found.
std::vector<Entry>::iterator FindEntry(std::vector<Entry>& entries, const std::wstring& name)
{
    const std::wstring wanted = Lower(name);
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (Lower(it->name) == wanted) {
            return it;
        }
    }
    return entries.end();
}

// 0600 when the key directory grants others neither read nor execute, as a 0700 user key does;
// otherwise 0644, also when stat fails.
unsigned FileModeOf(const std::string& keyDir)
{
    struct stat st {};
    // Values are as readable as their key.
    return stat(keyDir.c_str(), &st) == 0 && (st.st_mode & 0005) == 0 ? 0600 : 0644;
}

// Serialises the writers of one key through its lock file. The lock is a local, so it spans the
// reload, the change and the replace. A change returning false means its name was absent:
// kFileNotFound is returned and the file is not rewritten.
uint32_t Modify(const std::string& keyDir, const std::function<bool(std::vector<Entry>&)>& change)
{
    FileLock lock;
    uint32_t rc = lock.AcquireWithin(keyDir + "/" + RegistryStore::kLockFile, kLockWaitMs, kLockMode);
    if (rc != SystemError::kSuccess) {
        return rc;
    }
    struct stat lockStat {};
    // Only the owner may chmod, so the lock is narrowed to kLockMode only when this process owns
    // it and group or others hold any bit.
    if (fstat(lock.Fd(), &lockStat) == 0 && lockStat.st_uid == geteuid() && (lockStat.st_mode & 077) != 0) {
        fchmod(lock.Fd(), kLockMode);  // made open to others by an earlier version
    }
    std::vector<Entry> entries;
    rc = LoadEntries(keyDir, entries);
    if (rc != SystemError::kSuccess) {
        return rc;
    }
    if (!change(entries)) {
        return SystemError::kFileNotFound;
    }
    const std::vector<uint8_t> bytes = SaveEntries(entries);
    // Checked after the change, so a SetValue that would pass the limit fails with kTooLarge and
    // the old file stays.
    if (bytes.size() > kValuesLimit) {
        return AtomicFile::kTooLarge;
    }
    // The mode is set through the new file's descriptor in the callback given to Replace.
    const unsigned mode = FileModeOf(keyDir);
    return AtomicFile::Replace(keyDir + "/" + RegistryStore::kValuesFile, bytes, [mode](int fd) {
        return fchmod(fd, mode) == 0 ? SystemError::kSuccess : SystemError::FromErrno(errno);
    });
}

// Depth first without following links: directories recurse, anything else is unlinked. It goes on
// after a failure and returns the first error, removing what it can.
uint32_t RemoveTree(const std::string& dir)
{
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return SystemError::FromErrno(errno);
    }
    uint32_t rc = SystemError::kSuccess;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = dir + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            uint32_t sub = RemoveTree(path);
            rc = rc == SystemError::kSuccess ? sub : rc;
        } else if (unlink(path.c_str()) != 0 && rc == SystemError::kSuccess) {
            rc = SystemError::FromErrno(errno);
        }
    }
    closedir(d);
    if (rmdir(dir.c_str()) != 0 && rc == SystemError::kSuccess) {
        rc = SystemError::FromErrno(errno);
    }
    return rc;
}

}  // namespace

std::string RegistryStore::HiveDir(RegistryHive hive, uid_t uid)
{
    const std::string base = MachinePaths::Resolve(kRegistryDir);
    if (hive == RegistryHive::LocalMachine) {
        return base + "/machine";
    }
    // A user hive is named by its decimal uid, e.g. uid 1000 gives base/users/1000; uid is unused
    // for LocalMachine.
    return base + "/users/" + std::to_string(static_cast<unsigned long>(uid));
}

uint32_t RegistryStore::OpenKey(RegistryHive hive, uid_t uid, const std::wstring& subKey, std::string& keyDir)
{
    return WalkKey(hive, uid, subKey, false, keyDir);
}

uint32_t RegistryStore::CreateKey(RegistryHive hive, uid_t uid, const std::wstring& subKey, std::string& keyDir)
{
    return WalkKey(hive, uid, subKey, true, keyDir);
}

uint32_t RegistryStore::GetValue(const std::string& keyDir, const std::wstring& name, Value& value)
{
    std::vector<Entry> entries;
    uint32_t rc = LoadEntries(keyDir, entries);
    if (rc != SystemError::kSuccess) {
        return rc;
    }
    auto it = FindEntry(entries, name);
    if (it == entries.end()) {
        return SystemError::kFileNotFound;
    }
    value = it->value;
    return SystemError::kSuccess;
}

uint32_t RegistryStore::SetValue(const std::string& keyDir, const std::wstring& name, const Value& value)
{
    // Checked before the lock is taken. An existing name keeps its stored spelling and position;
    // only its value is replaced.
    if (name.find(L'\0') != std::wstring::npos || name.size() > 16383) {
        return SystemError::kInvalidParameter;
    }
    return Modify(keyDir, [&](std::vector<Entry>& entries) {
        auto it = FindEntry(entries, name);
        if (it == entries.end()) {
            entries.push_back(Entry{name, value});
        } else {
            it->value = value;
        }
        return true;
    });
}

uint32_t RegistryStore::DeleteValue(const std::string& keyDir, const std::wstring& name)
{
    // An absent name yields kFileNotFound from Modify, leaving the file as it was.
    return Modify(keyDir, [&](std::vector<Entry>& entries) {
        auto it = FindEntry(entries, name);
        if (it == entries.end()) {
            return false;
        }
        entries.erase(it);
        return true;
    });
}

uint32_t RegistryStore::ListValues(const std::string& keyDir, std::vector<std::wstring>& names)
{
    names.clear();
    std::vector<Entry> entries;
    // LoadEntries fails only before parsing, so on an error names stays empty and the error is
    // returned.
    uint32_t rc = LoadEntries(keyDir, entries);
    for (const auto& e : entries) {
        names.push_back(e.name);
    }
    return rc;
}

uint32_t RegistryStore::DeleteKey(RegistryHive hive, uid_t uid, const std::wstring& subKey)
{
    std::vector<std::string> parts;
    // The path is checked here because an empty one, which OpenKey would resolve to the hive root,
    // must be refused.
    if (!SplitKeyPath(subKey, parts) || parts.empty()) {
        return SystemError::kInvalidParameter;  // a hive itself is never deleted
    }
    std::string keyDir;
    uint32_t rc = OpenKey(hive, uid, subKey, keyDir);
    if (rc != SystemError::kSuccess) {
        return rc;
    }
    return RemoveTree(keyDir);
}

}  // namespace platform
