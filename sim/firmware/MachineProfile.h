#pragma once

#include <json/json.h>

#include <cstdint>
#include <set>
#include <string>

// A simulated machine model: which firmware features it has and the values
// it starts with. Read from a JSON file in the "machines" directory beside
// the programs (resources/machines in the source tree):
//   {
//     "name": "default",
//     "description": "...",
//     "power": { "ac": true, "batteryPercent": 80, "batteryTemperature": 31, "modernStandby": false },
//     "chassisType": 31,
//     "enableCodes": [122, 134],
//     "features": { "<feature>": { ...starting values... } }
//   }
class MachineProfile {
public:
    std::string name;
    std::string description;
    bool ac = true;
    int batteryPercent = 80;
    int batteryTemperature = 30;  // degrees Celsius
    // Sleeps in suspend-to-idle (modern standby) rather than suspend-to-RAM.
    bool modernStandby = false;
    // The enclosure type of the DMI tables (9 laptop, 10 notebook, 31 convertible, ...).
    int chassisType = 10;
    // Function codes that take the one-time enable request (d0 0xBB, d1 0xAA).
    std::set<uint8_t> enableCodes;
    // Per-feature starting values; a feature absent here is absent from the machine.
    Json::Value features = Json::Value(Json::objectValue);

    bool HasFeature(const std::string& feature) const { return features.isMember(feature); }

    // nameOrPath: a profile name ("default") looked up in the machines
    // directory, or a path to a JSON file. Returns false with error set.
    static bool Load(const std::string& nameOrPath, MachineProfile& profile, std::string& error);
    static bool Parse(const std::string& text, MachineProfile& profile, std::string& error);
    // The machines directory beside the running program.
    static std::string ProfileDir();
};
