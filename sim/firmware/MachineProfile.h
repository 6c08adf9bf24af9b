#pragma once

#include <json/json.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// A simulated machine model: which firmware features it has and the values
// it starts with. Read from a JSON file in the "machines" directory beside
// the programs (resources/machines in the source tree):
//   {
//     "name": "default",
//     "description": "...",
//     "power": { "ac": true, "batteryPercent": 80, "batteryTemperature": 31, "modernStandby": false },
//     "chassisType": 31,
//     "enableCodes": [122, 134],
//     "features": { "<feature>": { ...starting values... } },
//     "powerSchemes": { "available": ["power-saver", "balanced", "high-performance", "maker"],
//                       "active": "balanced" },
//     "backlight": { "max": 255, "percent": 50 }
//   }
// A power scheme is named "power-saver", "balanced", "high-performance" or
// "maker" (the maker's own scheme), or by its GUID text. Without
// "powerSchemes" the machine has all four, balanced active; without
// "backlight" its panel has max_brightness 255 and starts at 50 %.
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
    // The power schemes (GUID texts, as platform::PowerScheme names them) and
    // the one active when the machine starts afresh.
    std::vector<std::wstring> powerSchemes = DefaultPowerSchemes();
    std::wstring activePowerScheme = PowerSchemeGuid("balanced");
    // The panel's backlight device: its max_brightness, and its brightness in
    // percent when the machine starts afresh.
    int backlightMax = 255;
    int backlightPercent = 50;
    // The panel, its graphics vendor and colour libraries (PanelLibraries); null: none.
    Json::Value panel;
    // The network devices (NetworkDevices: wired adapters, modem, Wi-Fi and its radio); null: none.
    Json::Value network;

    bool HasFeature(const std::string& feature) const { return features.isMember(feature); }

    // nameOrPath: a profile name ("default") looked up in the machines
    // directory, or a path to a JSON file. Returns false with error set.
    static bool Load(const std::string& nameOrPath, MachineProfile& profile, std::string& error);
    static bool Parse(const std::string& text, MachineProfile& profile, std::string& error);
    // The machines directory beside the running program.
    static std::string ProfileDir();

    // The GUID text of a scheme given by name or GUID text (any letter case);
    // empty for neither. PowerSchemeName is the way back ("" for none of ours).
    static std::wstring PowerSchemeGuid(const std::string& nameOrGuid);
    static std::string PowerSchemeName(const std::wstring& guid);
    static std::vector<std::wstring> DefaultPowerSchemes();
};
