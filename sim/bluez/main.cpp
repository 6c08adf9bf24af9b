// NorvaneBluezSim: the simulated machine's Bluetooth stack on its system bus.
//   NorvaneBluezSim [--no-pen]
#include "platform/MachineBus.h"
#include "platform/MachinePaths.h"
#include "sim/bluez/BluezSim.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_stopFlag = 0;

void OnSignal(int) { g_stopFlag = 1; }

}  // namespace

int main(int argc, char** argv)
{
    BluezSim sim;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-pen") == 0) {
            sim.Mutable().penPresent = false;
        } else {
            std::fputs("usage: NorvaneBluezSim [--no-pen]\n", stderr);
            return 2;
        }
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // The machine's owner (the developer or the test) may steer the simulation, besides root.
    struct stat st {};
    const std::string root = platform::MachinePaths::IsSystemRoot() ? "/" : platform::MachinePaths::Root();
    const uid_t owner = stat(root.c_str(), &st) == 0 ? st.st_uid : geteuid();
    return sim.Run(platform::MachineBus::SystemBusAddress(), g_stopFlag, owner);
}
