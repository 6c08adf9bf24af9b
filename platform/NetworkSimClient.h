#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

namespace platform {

// The simulated machine's network devices (the firmware simulator's socket
// <root>/run/norvane/net/net.sock): one JSON request line, one answer line.
// Used only inside the platform layer by the simulated back-ends.
class NetworkSimClient {
public:
    static constexpr int kTimeoutMs = 3000;

    static std::string SocketPath();
    // 0 with the answer; kFileNotFound when nothing serves the socket,
    // kGenFailure for an answer that is not {"ok":true,...} (answer holds it),
    // kTimeout when no answer came in time.
    static uint32_t Request(const Json::Value& request, Json::Value& answer);
    // Whether the network process of the simulated machine answers at all.
    static bool Available();
    // Whether the network backends use the system's services (root "/", or the test override).
    static bool UseSystem();
};

}  // namespace platform
