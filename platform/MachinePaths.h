#pragma once

#include <string>

namespace platform {

// Every machine path resolves under one machine root: "/" on an installed
// machine, a private directory for the demo and for each test. The root comes
// from NORVANE_ROOT and may be overridden in-process by tests.
//
//   data directory     <root>/var/lib/norvane/NorvaneSettings
//   runtime directory  <root>/run/norvane
//   user runtime       <root>/run/norvane/user-<uid>      (mode 0700)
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
    static std::string UserRuntimeDir();
    static std::string DeviceDir();

    // Full path of the running executable and its directory.
    static std::string ExecutablePath();
    static std::string ExecutableDir();
    static std::string ExecutableName();

    // Creates dir and missing parents with the given mode; returns 0 or an errno.
    static int EnsureDirectory(const std::string& dir, unsigned mode);
    // Creates the user runtime directory with mode 0700 when missing and
    // returns it; the directory must belong to the caller.
    static std::string EnsureUserRuntimeDir();

    // On an installed machine ("/" root) hands a shared directory or file to the
    // "norvane" group (directories 2775, files 0664) so the system's processes
    // and the desktop users can write it and nobody else can. Under a private
    // root the caller's own permissions apply and nothing changes.
    static void ShareWithSystemGroup(const std::string& path, bool directory);
    static constexpr const char* kSystemGroup = "norvane";
};

}  // namespace platform
