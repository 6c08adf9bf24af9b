/*
 * Keeps the list of shown toasts as a JSON array of objects in the runtime directory. Every public
 * call first takes the lock file through Lock and only then calls Load, so the directory exists
 * and no other holder of the lock rewrites the file mid-change. The changing calls load the whole
 * array, edit it in memory and write it back with Store. Find is ReadAll plus a linear search.
 */
#include "notify/ToastRecord.h"

#include "foundation/Logger.h"
#include "messaging/SerializeUtil.h"
#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/MachinePaths.h"
#include "platform/SystemError.h"

#include <json/value.h>

using platform::AtomicFile;
using platform::FileLock;
using platform::MachinePaths;
using platform::SystemError;

namespace {

std::vector<ToastRecord::Entry> Load()
{
    std::vector<ToastRecord::Entry> entries;
    std::vector<uint8_t> bytes;
    // A missing or unreadable file reads as an empty record, not as an error.
    if (AtomicFile::ReadAll(ToastRecord::FilePath(), bytes) != SystemError::kSuccess) {
        return entries;
    }
    // Bytes above kMaxFileBytes (1 MiB) are not parsed and the record reads as empty, so the next
    // Add writes back only its own entry.
    if (bytes.size() > ToastRecord::kMaxFileBytes) {
        LogError(L"ToastRecord: the record of " + std::to_wstring(bytes.size()) + L" bytes is too large, not read");
        return entries;
    }
    const Json::Value root =
        SerializeUtil::ToJson(SerializeUtil::ToWide(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    if (!root.isArray()) {
        return entries;
    }
    // Items that are not objects, or that have no unsigned id, are skipped, so one bad item does
    // not lose the rest.
    for (const Json::Value& item : root) {
        if (!item.isObject() || !item["id"].isUInt()) {
            continue;
        }
        ToastRecord::Entry entry;
        entry.server = SerializeUtil::StringOf(item["server"]);
        entry.id = item["id"].asUInt();
        entry.group = SerializeUtil::StringOf(item["group"]);
        entry.toastId = SerializeUtil::StringOf(item["toast"]);
        entry.identity = SerializeUtil::StringOf(item["identity"]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

uint32_t Store(const std::vector<ToastRecord::Entry>& entries)
{
    Json::Value root(Json::arrayValue);
    for (const auto& entry : entries) {
        Json::Value item(Json::objectValue);
        item["server"] = SerializeUtil::ToUtf8(entry.server);
        item["id"] = entry.id;
        item["group"] = SerializeUtil::ToUtf8(entry.group);
        item["toast"] = SerializeUtil::ToUtf8(entry.toastId);
        item["identity"] = SerializeUtil::ToUtf8(entry.identity);
        root.append(item);
    }
    const std::string text = SerializeUtil::ToUtf8(SerializeUtil::ToText(root));
    // The whole array is rewritten on each change, readable and writable by the owner only (0600).
    return AtomicFile::Replace(ToastRecord::FilePath(), std::vector<uint8_t>(text.begin(), text.end()), 0600);
}

uint32_t Lock(FileLock& lock)
{
    // The directory must exist before the lock file can be made inside it; kPathNotFound is
    // returned when it cannot be.
    if (MachinePaths::EnsureUserRuntimeDir().empty()) {
        return SystemError::kPathNotFound;
    }
    return lock.Acquire(ToastRecord::LockPath(), 0600);
}

}  // namespace

std::string ToastRecord::FilePath() { return MachinePaths::UserRuntimeDir() + "/toasts.json"; }

std::string ToastRecord::LockPath() { return MachinePaths::UserRuntimeDir() + "/toasts.lock"; }

uint32_t ToastRecord::Add(const Entry& entry)
{
    FileLock lock;
    uint32_t status = Lock(lock);
    if (status != SystemError::kSuccess) {
        LogErrorErr(L"ToastRecord::Add lock fail", status);
        return status;
    }
    // Lengths are checked under the lock but before loading, so a refused entry leaves the file
    // untouched.
    for (const std::wstring* text : {&entry.server, &entry.group, &entry.toastId, &entry.identity}) {
        if (text->size() > kMaxTextLength) {
            LogError(L"ToastRecord::Add refused: a text of " + std::to_wstring(text->size()) + L" characters");
            return SystemError::kInvalidParameter;
        }
    }
    std::vector<Entry> entries = Load();
    entries.push_back(entry);
    // Keeps the newest kMaxEntries at the end: with 257 entries, the first one is erased.
    if (entries.size() > kMaxEntries) {
        entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kMaxEntries));
    }
    status = Store(entries);
    if (status != SystemError::kSuccess) {
        LogErrorErr(L"ToastRecord::Add write fail", status);
    }
    return status;
}

uint32_t ToastRecord::Take(const std::wstring& server, const std::wstring& identity, const std::wstring& group,
                           std::vector<Entry>& taken)
{
    taken.clear();
    FileLock lock;
    uint32_t status = Lock(lock);
    if (status != SystemError::kSuccess) {
        LogErrorErr(L"ToastRecord::Take lock fail", status);
        return status;
    }
    std::vector<Entry> kept;
    const std::vector<Entry> entries = Load();
    for (const Entry& entry : entries) {
        if (entry.server != server) {
            continue;  // shown by a server that is gone: its ids are not ours to close
        }
        // Example: taking identity A and group g1 from server S over the entries (S,A,g1),
        // (S,A,g2) and (T,A,g1) takes the first, keeps the second and drops the third.
        if (entry.identity == identity && (group.empty() || entry.group == group)) {
            taken.push_back(entry);
        } else {
            kept.push_back(entry);
        }
    }
    // Equal sizes mean nothing was taken or dropped, so the file is not rewritten.
    if (kept.size() == entries.size()) {
        return SystemError::kSuccess;
    }
    status = Store(kept);
    if (status != SystemError::kSuccess) {
        LogErrorErr(L"ToastRecord::Take write fail", status);
    }
    return status;
}

bool ToastRecord::Find(const std::wstring& server, uint32_t id, const std::wstring& identity, Entry& found)
{
    // Searches a fresh load linearly, and the first match wins.
    for (const Entry& entry : ReadAll()) {
        if (entry.server == server && entry.id == id && entry.identity == identity) {
            found = entry;
            return true;
        }
    }
    return false;
}

uint32_t ToastRecord::Remove(const std::wstring& server, uint32_t id)
{
    FileLock lock;
    uint32_t status = Lock(lock);
    if (status != SystemError::kSuccess) {
        LogErrorErr(L"ToastRecord::Remove lock fail", status);
        return status;
    }
    std::vector<Entry> entries = Load();
    const size_t before = entries.size();
    // Removes every entry with this server and id, duplicates included; the file is rewritten only
    // when something was removed.
    std::erase_if(entries, [&](const Entry& entry) { return entry.server == server && entry.id == id; });
    if (entries.size() == before) {
        return SystemError::kSuccess;
    }
    status = Store(entries);
    if (status != SystemError::kSuccess) {
        LogErrorErr(L"ToastRecord::Remove write fail", status);
    }
    return status;
}

std::vector<ToastRecord::Entry> ToastRecord::ReadAll()
{
    FileLock lock;
    // A lock error reads as an empty record, with nothing logged.
    if (Lock(lock) != SystemError::kSuccess) {
        return {};
    }
    return Load();
}
