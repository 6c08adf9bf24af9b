// Started by the system-utility tests: reports who it runs as and what it was
// given into <NORVANE_ROOT>/probe/report (written whole, then renamed), or,
// with the one argument "hold", waits until it is killed.
#include "platform/FileVersionInfo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

NORVANE_FILE_VERSION("1.2.3.4");

int main(int argc, char** argv)
{
    // pause returns after each caught signal, so the loop keeps the probe waiting until a signal
    // ends it.
    if (argc == 2 && std::strcmp(argv[1], "hold") == 0) {
        for (;;) {
            pause();
        }
    }
    const char* root = std::getenv("NORVANE_ROOT");
    if (root == nullptr) {
        // Exit codes: 2 when NORVANE_ROOT is not set, 3 when the temporary file cannot be created,
        // 4 when the rename fails.
        return 2;
    }
    std::string report;
    report += "uid=" + std::to_string(getuid()) + "\n";
    report += "euid=" + std::to_string(geteuid()) + "\n";
    report += "gid=" + std::to_string(getgid()) + "\n";
    report += "argc=" + std::to_string(argc) + "\n";
    for (int i = 1; i < argc; ++i) {
        report += "arg" + std::to_string(i) + "=" + argv[i] + "\n";
    }
    char cwd[4096] = {};
    if (getcwd(cwd, sizeof(cwd)) != nullptr) {
        report += std::string("cwd=") + cwd + "\n";
    }
    for (const char* name :
         {"HOME", "USER", "DISPLAY", "NORVANE_ROOT", "LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_TIME"}) {
        const char* v = std::getenv(name);
        report += std::string("env_") + name + "=" + (v ? v : "") + "\n";
    }
    // 1 when the probe is the leader of its own session, that is, when its session id equals its
    // pid.
    report += "sid_leader=" + std::string(getsid(0) == getpid() ? "1" : "0") + "\n";
    const std::string dir = std::string(root) + "/probe";
    // The pid in the name keeps concurrent probes apart, and the rename makes "report" appear only
    // with its full text.
    const std::string tmp = dir + "/report.tmp" + std::to_string(getpid());
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr) {
        return 3;
    }
    std::fputs(report.c_str(), f);
    std::fclose(f);
    return std::rename(tmp.c_str(), (dir + "/report").c_str()) == 0 ? 0 : 4;
}
