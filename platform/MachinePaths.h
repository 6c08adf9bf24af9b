#pragma once

#include <string>

namespace platform {

// Every machine path resolves under one machine root: "/" on an installed
// machine, a private directory for the demo and for each test. The root comes
// from NORVANE_ROOT and may be overridden in-process by tests.
//
//   data directory     <root>/var/lib/norvane/NorvaneSettings
//   runtime directory  <root>/run/norvane
//   user runtime       <root>/run/user/<uid>/norvane      (mode 0700; the
//                      desktop's XDG_RUNTIME_DIR as logind makes it, which
//                      the root service reaches for the console user)
//   device directory   <root>/run/norvane/devices
//   system files       <root>/sys/..., <root>/etc/... as on the real machine
class MachinePaths {
public:
    // The machine root without trailing separator ("" stands for "/").
    static std::string Root();
    static bool IsSystemRoot();
    // In-process override of the root (tests); an empty text clears it.
    static void SetRootOverride(const std::string& root);

    // Joins an absolute machine path ("/var/lib/x") onto the root.
    static std::string Resolve(const std::string& machinePath);

    static std::string DataDir();
    static std::string RuntimeDir();
    // The calling user's runtime directory, and that of user uid.
    static std::string UserRuntimeDir();
    static std::string UserRuntimeDirOf(unsigned long uid);
    static std::string DeviceDir();

    // Full path of the running executable and its directory.
    static std::string ExecutablePath();
    static std::string ExecutableDir();
    static std::string ExecutableName();
    // The directory of the programs' data files (string files in "ini/",
    // pictures in "images/", the toast pictures, "License.txt"): beside the
    // programs in a build tree; <prefix>/share/norvane when the programs are
    // installed in <prefix>/lib/norvane and that directory exists.
    static std::string DataFilesDir();

    // Creates dir and missing parents with the given mode; returns 0 or an errno.
    static int EnsureDirectory(const std::string& dir, unsigned mode);
    // Makes the calling user's runtime directory (mode 0700) when missing and
    // returns it. The desktop's directory <root>/run/user/<uid> must exist and
    // belong to the caller; on an installed machine logind makes it, under a
    // private root it is made here as logind would. Returns an empty text and
    // sets the last system error (and errno) when the directory cannot be made
    // or belongs to someone else.
    static std::string EnsureUserRuntimeDir();
};

}  // namespace platform
