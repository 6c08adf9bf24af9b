// NorvaneColorEngine: the colour engine of the simulated machine. A desktop
// program of the console user with a window titled "-ColorEngine-" (a window
// mailbox of class "NorvaneColorEngine"); it takes the colour notices
// 0x5221 to 0x522F and appends each, in the order they arrive, as one JSON
// line to <root>/run/norvane/colorengine/messages.jsonl:
//   {"message": 21025, "wParam": 0, "lParam": 1, "pid": 1234, "uid": 1000}
// Other messages are refused. One engine per user: a second one exits at once.
// It ends on SIGTERM or SIGINT, or when its machine root goes away.
#include "platform/FileVersionInfo.h"
#include "platform/MachinePaths.h"
#include "platform/WindowMailbox.h"

#include <json/json.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

NORVANE_FILE_VERSION("4.4.0.0");

namespace {

constexpr uint32_t kFirstMessage = 0x5221;
constexpr uint32_t kLastMessage = 0x522F;

int g_wakeWrite = -1;

void OnSignal(int)
{
    const char b = 's';
    ssize_t n = write(g_wakeWrite, &b, 1);
    (void)n;
}

std::string MessagesPath() { return platform::MachinePaths::RuntimeDir() + "/colorengine/messages.jsonl"; }

bool Append(const platform::WindowMailbox::Letter& letter)
{
    Json::Value line;
    line["message"] = letter.message;
    line["wParam"] = static_cast<Json::Int64>(letter.wParam);
    line["lParam"] = static_cast<Json::Int64>(letter.lParam);
    line["pid"] = static_cast<Json::Int>(letter.senderPid);
    line["uid"] = static_cast<Json::UInt>(letter.senderUid);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    const std::string text = Json::writeString(builder, line) + "\n";
    const int fd = open(MessagesPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

}  // namespace

int main()
{
    const std::string dir = platform::MachinePaths::RuntimeDir() + "/colorengine";
    if (int err = platform::MachinePaths::EnsureDirectory(dir, 0755); err != 0) {
        std::fprintf(stderr, "NorvaneColorEngine: cannot create %s: %s\n", dir.c_str(), std::strerror(err));
        return 1;
    }
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        return 1;
    }
    g_wakeWrite = wake[1];
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    platform::WindowMailbox window;
    const int rc = window.Open(L"NorvaneColorEngine", L"-ColorEngine-", [](const platform::WindowMailbox::Letter& l) {
        if (l.verb != platform::WindowMailbox::Verb::Post || l.message < kFirstMessage || l.message > kLastMessage) {
            return false;
        }
        return Append(l);
    });
    if (rc == EADDRINUSE) {
        std::fprintf(stderr, "NorvaneColorEngine: already running\n");
        return 0;
    }
    if (rc != 0) {
        std::fprintf(stderr, "NorvaneColorEngine: cannot open the window: %s\n", std::strerror(rc));
        return 1;
    }
    std::fprintf(stderr, "NorvaneColorEngine: running (pid %d)\n", static_cast<int>(getpid()));
    for (;;) {
        pollfd p {wake[0], POLLIN, 0};
        const int n = poll(&p, 1, 1000);
        if (n > 0) {
            break;
        }
        if (n == 0 && access(dir.c_str(), F_OK) != 0) {
            break;  // the machine root was removed
        }
    }
    window.Close();
    std::fprintf(stderr, "NorvaneColorEngine: stopping\n");
    return 0;
}
