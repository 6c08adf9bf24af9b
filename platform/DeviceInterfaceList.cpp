/*
 * Lists a device class's interfaces as the socket entries of its directory under
 * MachinePaths::DeviceDir. ListSockets gathers and sorts the names; Enumerate turns them into full
 * paths, while GetSize and Get lay them out as one wide multi-string. Each call lists the
 * directory anew, so the size from GetSize can be outdated by the time Get runs.
 */
#include "platform/DeviceInterfaceList.h"

#include "platform/MachinePaths.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

namespace {

// Lists the socket entries of a class directory; returns 0 or an errno value
// (a missing directory is an empty list, as on a machine without the device).
int ListSockets(const std::string& dir, std::vector<std::string>& names)
{
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        // Only a missing directory, or a path component that is not a directory, counts as no
        // devices; other errors are returned.
        return (errno == ENOENT || errno == ENOTDIR) ? 0 : errno;
    }
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        bool socket = e->d_type == DT_SOCK;
        // Some file systems leave the entry type unknown; the entry is then checked with fstatat
        // without following a symlink, so a link to a socket is not listed.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            socket = fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode);
        }
        if (socket) {
            names.push_back(name);
        }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return 0;
}

std::vector<wchar_t> MultiString(const std::string& dir, const std::vector<std::string>& names)
{
    std::vector<wchar_t> list;
    for (const auto& name : names) {
        const std::wstring path = StringConv::Utf8ToWide(dir + "/" + name);
        list.insert(list.end(), path.begin(), path.end());
        list.push_back(L'\0');
    }
    // Directory "/d" with names "a" and "b" gives L"/d/a\0/d/b\0\0", 11 characters; no names gives
    // just the final zero.
    list.push_back(L'\0');
    return list;
}

}  // namespace

std::string DeviceInterfaceList::ClassDir(const std::string& classId)
{
    return MachinePaths::DeviceDir() + "/" + classId;
}

std::vector<std::string> DeviceInterfaceList::Enumerate(const std::string& classId)
{
    const std::string dir = ClassDir(classId);
    std::vector<std::string> names;
    // The error is dropped, so a directory that cannot be opened gives an empty list.
    ListSockets(dir, names);
    for (auto& name : names) {
        name = dir + "/" + name;
    }
    return names;
}

uint32_t DeviceInterfaceList::GetSize(const std::string& classId, uint32_t& chars)
{
    const std::string dir = ClassDir(classId);
    std::vector<std::string> names;
    if (int err = ListSockets(dir, names); err != 0) {
        chars = 0;
        return SystemError::FromErrno(err);
    }
    chars = static_cast<uint32_t>(MultiString(dir, names).size());
    return SystemError::kSuccess;
}

uint32_t DeviceInterfaceList::Get(const std::string& classId, uint32_t maxChars, std::vector<wchar_t>& list)
{
    const std::string dir = ClassDir(classId);
    std::vector<std::string> names;
    if (int err = ListSockets(dir, names); err != 0) {
        return SystemError::FromErrno(err);
    }
    std::vector<wchar_t> full = MultiString(dir, names);
    if (full.size() > maxChars) {
        return SystemError::kInsufficientBuffer;
    }
    list = std::move(full);
    return SystemError::kSuccess;
}

}  // namespace platform
