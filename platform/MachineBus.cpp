/*
 * Gives the system bus address: the environment's value when it is set and non-empty, else a
 * unix:path address of the socket under the machine root.
 */
#include "platform/MachineBus.h"

#include "platform/Environment.h"
#include "platform/MachinePaths.h"

namespace platform {

std::string MachineBus::SocketPath() { return MachinePaths::Resolve("/run/dbus/system_bus_socket"); }

std::string MachineBus::SystemBusAddress()
{
    std::string address = Environment::Get(Environment::kSystemBusAddress).value_or("");
    return address.empty() ? "unix:path=" + SocketPath() : address;
}

}  // namespace platform
