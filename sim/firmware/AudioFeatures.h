#pragma once

#include "sim/firmware/FunctionTable.h"
#include "sim/firmware/MachineProfile.h"

#include <string>

// The firmware function of the keyboard's mute LED, joined to the function
// table when the machine profile lists "muteLed" {"lit"}:
//   0x79 BB AA   d0 0xDD d1 0xCC, status 0xAA (the support question; 0x79 is
//                no enable code, whose generic answer would hide DD CC)
//   0x79 81 L    L 1 lights the LED, 0 turns it off; "lit" records it and the
//                LED shows it as the kernel would, in
//                <root>/sys/class/leds/platform::mute/brightness (0 or 1)
// Any other 0x79 request gets the default answer.
class AudioFeatures {
public:
    static void Register(const MachineProfile& profile, FunctionTable& table);
    // The LED's directory under the machine root.
    static std::string MuteLedDir();
};
