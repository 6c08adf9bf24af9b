// Voyant [--print]: the gaming companion of the simulated machine.
//   Voyant           runs until SIGTERM or SIGINT with the window mailbox of
//                    class "VoyantControl"; each message 8000 (a new gaming
//                    profile) is logged as a line "8000 <wParam> <lParam>" in
//                    <user runtime>/voyant-messages.log and on standard error.
//                    While it runs the monitoring module keeps the fan figures.
//   Voyant --print   prints the shared monitoring record, one "name value" line
//                    per field, and ends (exit 1 when there is none).
#include "platform/MachinePaths.h"
#include "platform/MonitorRecord.h"
#include "platform/WindowMailbox.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr uint32_t kMsgProfile = 8000;

const char* const kFieldNames[platform::MonitorRecord::kFields] = {
    "gpu-temperature", "gpu-load",    "gpu-clock",     "gpu-clock-offset", "memory-clock",  "vram-used-mb",
    "vram-used-percent", "frame-rate", "memory-used-mb", "memory-used-percent", "memory-total-mb",
    "firmware-reading", "cpu-load",    "fan1-speed",    "fan1-max",         "fan2-speed",    "fan2-max"};

int Print()
{
    platform::MonitorRecord record;
    if (record.OpenReadOnly() != 0) {
        std::fprintf(stderr, "Voyant: no monitoring record at %s\n", platform::MonitorRecord::Path().c_str());
        return 1;
    }
    for (size_t i = 0; i < platform::MonitorRecord::kFields; ++i) {
        std::printf("%s %d\n", kFieldNames[i], record.Get(static_cast<platform::MonitorRecord::Field>(i)));
    }
    return 0;
}

void Log(const std::string& line)
{
    std::fprintf(stderr, "Voyant: %s\n", line.c_str());
    const std::string dir = platform::MachinePaths::EnsureUserRuntimeDir();
    if (dir.empty()) {
        return;
    }
    const int fd = open((dir + "/voyant-messages.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                        0600);
    if (fd >= 0) {
        const std::string text = line + "\n";
        ssize_t n = write(fd, text.data(), text.size());
        (void)n;
        close(fd);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--print") == 0) {
        return Print();
    }
    if (argc != 1) {
        std::fputs("usage: Voyant [--print]\n", stderr);
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    platform::WindowMailbox mailbox;
    const int opened = mailbox.Open(L"VoyantControl", L"Voyant", [](const platform::WindowMailbox::Letter& letter) {
        if (letter.message != kMsgProfile) {
            return false;
        }
        Log(std::to_string(letter.message) + " " + std::to_string(letter.wParam) + " " + std::to_string(letter.lParam));
        return true;
    });
    if (opened != 0) {
        std::fprintf(stderr, "Voyant: cannot open the window's mailbox: %s\n", std::strerror(opened));
        return 1;
    }
    Log("ready");
    int sig = 0;
    sigwait(&stop, &sig);
    mailbox.Close();
    return 0;
}
