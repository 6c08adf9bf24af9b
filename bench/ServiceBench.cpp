// A GetOnOff round trip through NorvaneSystemSupportService (EventHelper ->
// pipe -> service -> module registry -> module -> reply) as a ratio to a bare
// Unix-socket request and reply, one connection per request in both cases.
// The module is QuickSettings (type 12), which answers GetOnOff from the
// settings file; in a build without that module the service answers through
// ModuleNull, and the figure is the transport's and the service's own cost.
// What the service adds to the bare exchange: the module records in their
// one-line JSON form on both ends (written and read directly, RecordText), the
// module's own settings read, the peer check, and one worker woken per
// connection (an exclusive epoll entry per idle worker).
#include "bench/BenchHarness.h"
#include "messaging/EventHelper.h"
#include "messaging/MsgFrame.h"
#include "messaging/MsgSender.h"
#include "messaging/PipeName.h"
#include "platform/LocalSocket.h"
#include "platform/MachinePaths.h"

#include <algorithm>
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

    // The baseline: a process of its own, like the service, that reads one
    // framed request and writes one framed reply per connection.
    const std::string barePath = platform::MachinePaths::RuntimeDir() + "/bench-bare.sock";
    const pid_t bareServer = fork();
    if (bareServer == 0) {
        LocalSocket listener;
        if (LocalSocket::Listen(barePath, 0600, 64, listener) != 0) {
            _exit(1);
        }
        for (;;) {
            pollfd p {listener.Fd(), POLLIN, 0};
            if (poll(&p, 1, -1) <= 0) {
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
    }
    for (int i = 0; i < 1000; ++i) {
        LocalSocket probe;
        if (LocalSocket::Connect(barePath, 0, probe) == 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::wstring request =
        L"{  \"DataKey\" : \"\",  \"DataValue\" : \"\",  \"Function\" : \"GetOnOff\",  \"Module\" : \"QuickSettings\", "
        L" \"Received\" : \"\" }";
    auto bareOnce = [&] {
        LocalSocket socket;
        LocalSocket::Connect(barePath, 1000, socket);
        const auto deadline = LocalSocket::Clock::now() + std::chrono::seconds(5);
        MsgFrame::Write(socket, request, deadline);
        std::wstring reply;
        bool refused = false;
        MsgFrame::Read(socket, 1 << 20, deadline, reply, &refused);
    };
    EventHelper& helper = EventHelper::Instance();
    auto serviceOnce = [&] { helper.GetOnOff(kQuickSettings); };

    // Rounds alternate between the two, so a change in the machine's load
    // meets both alike; the figure is the median of the rounds' ratios.
    std::vector<double> ratios;
    bench::Timing bare;
    bench::Timing viaService;
    for (int round = 0; round < 9; ++round) {
        bare = bench::Measure(bareOnce, 7, 30);
        viaService = bench::Measure(serviceOnce, 7, 30);
        ratios.push_back(viaService.medianNs / bare.medianNs);
    }
    std::sort(ratios.begin(), ratios.end());

    bench::ReportBaseline("bare Unix-socket request/reply", bare);
    bench::Report("GetOnOff through the service", viaService, bare, "bare");
    std::printf("median ratio over %zu alternating rounds: %.2fx (rounds %.2fx .. %.2fx); target: at most 1.50x\n",
                ratios.size(), ratios[ratios.size() / 2], ratios.front(), ratios.back());

    kill(bareServer, SIGKILL);
    waitpid(bareServer, nullptr, 0);
    kill(service, SIGTERM);
    waitpid(service, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
