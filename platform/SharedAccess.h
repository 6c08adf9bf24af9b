#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace platform {

// Owner, group and mode of every file and directory that the system's
// processes (root: the service, the firmware device) and the desktop users'
// programs (settings window, quick menu, toasts, norvanectl) share. This is the
// one place that decides them; creators call Apply on what they made.
//
// On an installed layout (machine root "/", or a machine root whose data
// directory belongs to the group "norvane", as the install step lays it out)
// the shared things belong to that group:
//
//   item                 where                                        installed          private root
//   DataDirectory        var/lib/norvane/NorvaneSettings               root:norvane 2775  0755
//   SettingsFile         .../SettingsREZ.ini                           :norvane 0664      0664
//   SettingsLock         .../SettingsREZ.ini.lock                      :norvane 0660      0660
//   MutexDirectory       run/norvane/mutex                             :norvane 3775      0755
//   MachineMutex         run/norvane/mutex/<name>                      :norvane 0660      0660
//   DeviceSocket         firmware device and control sockets           :norvane 0660      0600
//   RuntimeFile          run/norvane/*.pid (written by root)           0644               0644
//   UserRuntimeDirectory run/user/<uid>/norvane                        user 0700          user 0700
//   UserFile             files in the user runtime directory           user 0600          user 0600
//   PowerDirectory       var/lib/norvane/power                         root:norvane 2775  0755
//   PowerStore           .../schemes.json                              :norvane 0664      0664
//   PowerStoreLock       .../schemes.json.lock                         :norvane 0660      0660
//   DeviceDirectory      run/norvane/{net,panel,audio}, run/dbus       root 0755          0755
//   MachineBusSocket     run/dbus/system_bus_socket (simulated bus)    :norvane 0660      0600
//   FrameSocket          run/norvane/frames.sock                       0666               0666
//   MonitorRecord        run/norvane/<monitoring record>               :norvane 0640      0600
//   UserSocket           sockets in the user runtime directory         user 0600          user 0600
//
// The simulated machine's device sockets (firmware, network, panel
// libraries, audio) and its private system bus are reached as the real
// devices are, through the group. Anyone may send to the frame socket: the
// credentials of each datagram decide whether it counts.
// The mutex directory is sticky: group members may create the firmware lock
// when the service has not yet, but nobody removes or replaces another's file.
enum class SharedItem {
    DataDirectory,
    SettingsFile,
    SettingsLock,
    MutexDirectory,
    MachineMutex,
    DeviceSocket,
    RuntimeFile,
    UserRuntimeDirectory,
    UserFile,
    PowerDirectory,
    PowerStore,
    PowerStoreLock,
    DeviceDirectory,
    MachineBusSocket,
    FrameSocket,
    MonitorRecord,
    UserSocket,
};

class SharedAccess {
public:
    static constexpr const char* kSystemGroup = "norvane";

    // The group "norvane" when the machine is laid out as installed.
    static std::optional<gid_t> SystemGroup();
    static bool InstalledLayout() { return SystemGroup().has_value(); }

    // The mode the item gets (without the group rules on a private root).
    static unsigned Mode(SharedItem item);

    // Gives path (or the open descriptor fd) the item's group and mode. A
    // process may only change what it owns (root anything): returns 0 or a
    // system error code; a file that already has the right group and mode
    // needs no change and succeeds for anyone.
    static uint32_t Apply(const std::string& path, SharedItem item);
    static uint32_t ApplyFd(int fd, SharedItem item);

    // True when uid (primary group gid) is root or a member of the group
    // "norvane" on an installed layout.
    static bool IsSystemGroupMember(uid_t uid, gid_t gid);
};

}  // namespace platform
