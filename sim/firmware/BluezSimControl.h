#pragma once

#include <string>

// The control front end's way to the simulated Bluetooth stack (NorvaneBluezSim):
// org.norvane.BluezSim1.Control on the machine's system bus.
class BluezSimControl {
public:
    // True when the stack took the command; answer gets its reply text, error why not.
    static bool Send(const std::string& command, const std::string& argument, std::string& error,
                     std::string* answer = nullptr);
};
