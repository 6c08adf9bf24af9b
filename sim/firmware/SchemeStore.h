#pragma once

#include "sim/firmware/MachineProfile.h"

#include <json/json.h>

#include <string>

// The power schemes of the simulated machine, as the operating system keeps
// them: which the machine has and the active one, in the store that
// platform::PowerScheme reads on a simulated machine.
class SchemeStore {
public:
    // Puts the profile's schemes and its active one in the store (a machine
    // started afresh); "" or the reason it failed.
    static std::string Seed(const MachineProfile& profile);
    // True when the store says nothing about the machine's schemes yet.
    static bool Unseeded();
    // Makes a scheme (name or GUID text) active as a user would; "" or the
    // reason it failed (a scheme this machine does not have among them).
    static std::string SetActive(const std::string& nameOrGuid);
    // { "active": GUID, "activeName": name, "available": [names] }, or { "error": text }.
    static Json::Value Show();
};
