#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The notification service has no groups, so the toasts we showed are kept in
// a small record in the user's runtime directory ("toasts.json", guarded by
// "toasts.lock"): the server's id, the group, the toast id, our notification
// identity and the bus name of the server that showed it. Ids of a server that
// has since been replaced mean nothing and are dropped, never closed.
class ToastRecord {
public:
    struct Entry {
        std::wstring server;    // unique bus name of the notification server
        uint32_t id = 0;        // the server's notification id
        std::wstring group;
        std::wstring toastId;
        std::wstring identity;  // our application id
    };

    // The newest entries kept; older ones are forgotten.
    static constexpr size_t kMaxEntries = 256;
    // No text of an entry is longer (a longer toast id is refused before it is
    // shown), and a record file larger than kMaxFileBytes is not read: the
    // record stays small whatever the ids.
    static constexpr size_t kMaxTextLength = 512;
    static constexpr size_t kMaxFileBytes = 1u << 20;

    // Adds an entry; returns 0 or a system error code.
    static uint32_t Add(const Entry& entry);
    // Removes and returns the entries of identity shown by server whose group
    // is group (every group when group is empty). Entries of other servers are
    // dropped as stale. Returns 0 or a system error code.
    static uint32_t Take(const std::wstring& server, const std::wstring& identity, const std::wstring& group,
                         std::vector<Entry>& taken);
    // The entry of notification id shown by server for identity; false when
    // the record holds none (never shown by us, or closed since).
    static bool Find(const std::wstring& server, uint32_t id, const std::wstring& identity, Entry& found);
    // Forgets the entry of notification id shown by server (it was closed or
    // clicked); returns 0 or a system error code.
    static uint32_t Remove(const std::wstring& server, uint32_t id);
    // Every entry (tests and diagnostics).
    static std::vector<Entry> ReadAll();

    static std::string FilePath();
    static std::string LockPath();
};
