#pragma once

#include <string>

namespace platform {

// The system bus of the machine the programs run on: DBUS_SYSTEM_BUS_ADDRESS
// when set, else the socket <root>/run/dbus/system_bus_socket (the standard
// one on an installed machine, the simulated machine's private bus otherwise).
class MachineBus {
public:
    static std::string SystemBusAddress();
    // The socket path of the machine's bus (without "unix:path=").
    static std::string SocketPath();
};

}  // namespace platform
