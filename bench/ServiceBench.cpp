// A GetOnOff round trip through NorvaneSystemSupportService (EventHelper ->
// pipe -> service -> module registry -> module -> reply) as a ratio to a bare
// Unix-socket request and reply, one connection per request in both cases.
// The module is QuickSettings (type 12), which answers GetOnOff from the
// settings file; in a build without that module the service answers through
// ModuleNull, and the figure is the transport's and the service's own cost.
#include "bench/BenchHarness.h"
#include "messaging/EventHelper.h"
#include "messaging/MsgFrame.h"
#include "messaging/MsgSender.h"
#include "messaging/PipeName.h"
#include "platform/LocalSocket.h"
#include "platform/MachinePaths.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using platform::LocalSocket;

namespace {

constexpr int kQuickSettings = 12;

pid_t StartService(const std::string& program)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

}  // namespace

int main()
{
    std::string root = (std::filesystem::temp_directory_path() / "norvane-bench-XXXXXX").string();
    if (mkdtemp(root.data()) == nullptr) {
        return 1;
    }
    setenv("NORVANE_ROOT", root.c_str(), 1);
    signal(SIGPIPE, SIG_IGN);

    const pid_t service = StartService(platform::MachinePaths::ExecutableDir() + "/NorvaneSystemSupportService");
    const std::wstring servicePipe = PipeName::FromReceiver(EventHelper::kServiceReceiver);
    bool ready = false;
    for (int i = 0; i < 1000 && !ready; ++i) {
        std::wstring probe;
        ready = MsgSender::Send(servicePipe, probe) == 0;
        if (!ready) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (!ready) {
        std::fprintf(stderr, "the service did not start\n");
        kill(service, SIGKILL);
        return 1;
    }

    // The baseline: a server that reads one framed request and writes one framed reply.
    const std::string barePath = platform::MachinePaths::RuntimeDir() + "/bench-bare.sock";
    LocalSocket listener;
    if (LocalSocket::Listen(barePath, 0600, 64, listener) != 0) {
        return 1;
    }
    std::atomic<bool> stop{false};
    std::thread server([&] {
        while (!stop) {
            pollfd p {listener.Fd(), POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                continue;
            }
            LocalSocket connection;
            if (listener.Accept(connection) != 0) {
                continue;
            }
            const auto deadline = LocalSocket::Clock::now() + std::chrono::seconds(5);
            std::wstring text;
            if (MsgFrame::Read(connection, 1 << 20, deadline, text) == 0) {
                MsgFrame::Write(connection, text, deadline);
            }
        }
    });
    const std::wstring request =
        L"{  \"DataKey\" : \"\",  \"DataValue\" : \"\",  \"Function\" : \"GetOnOff\",  \"Module\" : \"QuickSettings\", "
        L" \"Received\" : \"\" }";
    auto bare = bench::Measure([&] {
        LocalSocket socket;
        LocalSocket::Connect(barePath, 1000, socket);
        const auto deadline = LocalSocket::Clock::now() + std::chrono::seconds(5);
        MsgFrame::Write(socket, request, deadline);
        std::wstring reply;
        bool refused = false;
        MsgFrame::Read(socket, 1 << 20, deadline, reply, &refused);
    }, 21, 50);

    EventHelper& helper = EventHelper::Instance();
    auto viaService = bench::Measure([&] { helper.GetOnOff(kQuickSettings); }, 21, 50);

    bench::ReportBaseline("bare Unix-socket request/reply", bare);
    bench::Report("GetOnOff through the service", viaService, bare, "bare");
    std::printf("target: at most 2.00x at the median\n");

    stop = true;
    server.join();
    kill(service, SIGTERM);
    waitpid(service, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
