// NorvaneBluezSim: the simulated machine's Bluetooth stack on its system bus.
//   NorvaneBluezSim [--no-pen] [--profile NAME|FILE]
// The machine profile (by default the one the firmware simulator runs, else
// "default") says whether there is an adapter ("network"."bluetooth") and
// which other devices are around ("network"."bluetoothDevices": objects with
// "name", "address", "modalias", "nearby", "paired", "connected").
#include "platform/MachineBus.h"
#include "platform/MachinePaths.h"
#include "sim/bluez/BluezSim.h"
#include "sim/firmware/FirmwareState.h"
#include "sim/firmware/MachineProfile.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_stopFlag = 0;

void OnSignal(int) { g_stopFlag = 1; }

bool LoadDevices(const std::string& profileName, BluezSim::State& state)
{
    MachineProfile profile;
    std::string error;
    if (!MachineProfile::Load(profileName, profile, error)) {
        std::fprintf(stderr, "NorvaneBluezSim: %s\n", error.c_str());
        return false;
    }
    state.adapter = profile.network.isObject() && profile.network.get("bluetooth", false).asBool();
    const Json::Value& devices = profile.network.isObject() ? profile.network["bluetoothDevices"] : Json::Value();
    for (const Json::Value& d : devices) {
        BluezSim::Device device;
        device.name = d.get("name", "").asString();
        device.address = d.get("address", "").asString();
        device.modalias = d.get("modalias", "").asString();
        device.nearby = d.get("nearby", true).asBool();
        device.paired = d.get("paired", false).asBool() || d.get("connected", false).asBool();
        device.trusted = device.paired;
        device.connected = d.get("connected", false).asBool() && device.nearby;
        if (device.name.empty() || device.address.size() != 17) {
            std::fprintf(stderr, "NorvaneBluezSim: a Bluetooth device of the profile needs a name and an address\n");
            return false;
        }
        state.devices.push_back(device);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    BluezSim sim;
    std::string profileName;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-pen") == 0) {
            sim.Mutable().penPresent = false;
        } else if (std::strcmp(argv[i], "--profile") == 0 && i + 1 < argc) {
            profileName = argv[++i];
        } else {
            std::fputs("usage: NorvaneBluezSim [--no-pen] [--profile NAME|FILE]\n", stderr);
            return 2;
        }
    }
    if (profileName.empty()) {
        profileName = FirmwareState::SavedProfileName();
    }
    if (!LoadDevices(profileName.empty() ? "default" : profileName, sim.Mutable())) {
        return 2;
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
