// One request on a socket or record that the machine's root processes share
// with the desktop users, made through the client the user's programs use;
// the installed-machine tests run it as the desktop user and as an outsider.
//   net                    the network devices list their wired adapters
//   panel LIBRARY EXPORT   a panel library's export answers (not "missing")
//   bus                    the machine's system bus answers GetId
//   bluez                  the Bluetooth stack on that bus lists an adapter
//   record                 the monitoring record opens for reading
//   effect                 the sound driver's effect engine makes its object
//   connect PATH           a stream socket at PATH takes a connection
//   frames MS              presents a frame of its own every 50 ms for MS ms
// Prints "ok" and exits 0, or "refused <what>" and exits 1.
#include "platform/AudioEffectEngine.h"
#include "platform/BluezClient.h"
#include "platform/ColorLibrary.h"
#include "platform/DBusCall.h"
#include "platform/DeviceSocket.h"
#include "platform/FrameSource.h"
#include "platform/MachineBus.h"
#include "platform/MonitorRecord.h"
#include "platform/NetworkSimClient.h"
#include "platform/SystemError.h"

#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

int Done(bool ok, const std::string& what)
{
    if (ok) {
        std::printf("ok\n");
        return 0;
    }
    std::printf("refused %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "net" && argc == 2) {
        Json::Value request;
        request["cmd"] = "wired-list";
        Json::Value answer;
        const uint32_t code = platform::NetworkSimClient::Request(request, answer);
        return Done(code == 0 && answer["adapters"].isArray(), "code " + std::to_string(code));
    }
    if (cmd == "panel" && argc == 4) {
        platform::SocketColorLibrary library(argv[2]);
        const auto answer = library.Call(argv[3], {});
        return Done(answer.kind == platform::ColorLibrary::Answer::Kind::Result,
                    answer.kind == platform::ColorLibrary::Answer::Kind::Missing ? "missing" : "error");
    }
    if (cmd == "bus" && argc == 2) {
        platform::DBusCall call(std::chrono::seconds(5));
        if (!call.Connect(platform::MachineBus::SystemBusAddress())) {
            return Done(false, call.Failure());
        }
        const bool ok = static_cast<bool>(call.Call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "GetId"));
        return Done(ok, call.Failure());
    }
    if (cmd == "bluez" && argc == 2) {
        platform::BluezClient client;
        platform::BluezClient::Objects objects;
        const uint32_t code = client.Read(objects);
        return Done(code == platform::SystemError::kSuccess && !objects.adapters.empty(),
                    "code " + std::to_string(code));
    }
    if (cmd == "record" && argc == 2) {
        platform::MonitorRecord record;
        const uint32_t code = record.OpenReadOnly();
        return Done(code == 0, "code " + std::to_string(code));
    }
    if (cmd == "effect" && argc == 2) {
        uint32_t hr = 0;
        const auto engine = platform::AudioEffectEngine::Create(platform::AudioEffectEngine::kInterfaceA, &hr);
        return Done(engine != nullptr, "hr " + std::to_string(hr));
    }
    if (cmd == "connect" && argc == 3) {
        int fd = -1;
        const int err = platform::DeviceSocket::Connect(argv[2], fd, 3000);
        if (fd >= 0) {
            close(fd);
        }
        return Done(err == 0, err != 0 ? strerrorname_np(err) : "");
    }
    if (cmd == "frames" && argc == 3) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(argv[2]));
        uint32_t code = 0;
        while (code == 0 && std::chrono::steady_clock::now() < end) {
            code = platform::FrameSource::Present(getpid(), platform::FrameSource::Now());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return Done(code == 0, "code " + std::to_string(code));
    }
    return 64;
}
