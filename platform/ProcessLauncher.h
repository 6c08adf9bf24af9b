#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

class SessionUser;

// Starts programs from an argument vector, never through a shell. A started
// program is detached: it gets its own session, standard input from /dev/null,
// and init (not the caller) reaps it, so callers never collect zombies.
class ProcessLauncher {
public:
    struct Options {
        // Absolute path, or a bare name looked up in PATH (FindProgram).
        std::string program;
        // argv[1..]; argv[0] is the program as given.
        std::vector<std::string> args;
        // Run as this account (uid, gid, groups; needs privilege). Empty: our own identity.
        std::optional<uid_t> uid;
        gid_t gid = 0;
        std::vector<gid_t> groups;
        // The environment of the child: inherited, or exactly these "NAME=value" entries.
        bool inheritEnvironment = true;
        std::vector<std::string> environment;
        // Entries added to either, each replacing one of the same name.
        std::vector<std::string> extraEnvironment;
        // Working directory; empty keeps the caller's.
        std::string workDir;
        // Standard output and error to /dev/null instead of the caller's.
        bool quiet = false;
    };

    // Starts the program; returns 0 once it was executed, else a system error
    // code (kFileNotFound for a missing program, kAccessDenied, ...) with
    // nothing started. pid receives the started program's process id.
    static uint32_t Launch(const Options& options, pid_t* pid = nullptr);

    // The run-and-read form: runs the program (not detached: in a session of
    // its own, standard output on a pipe to us) and waits until it ends, at
    // most timeoutMs; output receives what it wrote to standard output (at most
    // kMaxOutput bytes, more is an error). Returns 0 once it ran to the end, with
    // its exit code in exitCode; kWaitTimeout when it did not end in time (it is
    // killed, with everything it started in its session, and reaped);
    // kInsufficientBuffer for too much output; else a system error code as Launch.
    static constexpr int kRunTimeoutMs = 5000;
    static constexpr size_t kMaxOutput = 64 * 1024;
    static uint32_t RunAndRead(const Options& options, std::string& output, int& exitCode,
                               int timeoutMs = kRunTimeoutMs);

    // Options that run the program as user, with the user's environment, quiet.
    static Options ForUser(const SessionUser& user);

    // A bare program name looked up in PATH; a name with a '/' is returned as
    // it stands. Empty when nothing executable is found.
    static std::string FindProgram(const std::string& name);

    // True when the process has the rights to act for other users (effective uid 0).
    static bool IsPrivileged();
};

}  // namespace platform
