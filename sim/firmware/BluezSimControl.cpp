/*
 * Sends one command to the simulated Bluetooth stack as a blocking D-Bus call with a five-second
 * timeout. It connects to the machine's system bus, calls Control with the command and argument as
 * two strings, and reads one string back. Each failing step fills error with its own reason and
 * returns false.
 */
#include "sim/firmware/BluezSimControl.h"

#include "platform/DBusCall.h"
#include "platform/MachineBus.h"

#include <systemd/sd-bus.h>

bool BluezSimControl::Send(const std::string& command, const std::string& argument, std::string& error,
                           std::string* answer)
{
    platform::DBusCall call(std::chrono::seconds(5));
    if (!call.Connect(platform::MachineBus::SystemBusAddress())) {
        error = "the machine's system bus does not answer: " + call.Failure();
        return false;
    }
    platform::DBusMessage reply =
        call.Call("org.bluez", "/org/norvane/BluezSim", "org.norvane.BluezSim1", "Control", [&](sd_bus_message* m) {
            return sd_bus_message_append(m, "ss", command.c_str(), argument.c_str());
        });
    if (!reply) {
        error = "the simulated Bluetooth stack refused \"" + command + " " + argument + "\": " + call.Failure();
        return false;
    }
    const char* text = nullptr;
    if (sd_bus_message_read(reply.get(), "s", &text) < 0) {
        error = "the simulated Bluetooth stack's answer is not a text";
        return false;
    }
    // answer is optional; without it the reply text is dropped but success is still reported.
    if (answer != nullptr) {
        *answer = text;
    }
    return true;
}
