#pragma once

#include <cstdint>
#include <string_view>

// The firmware's event codes and where the service sends each: the custom
// data key of one module type. The service follows the firmware's event
// stream and calls CustomData(type, key) for every event whose code is in
// this table; other codes are logged and dropped. The simulator's "event"
// command takes the names as well as the codes. One row per event; features
// add their rows here.
struct FirmwareEventRoute {
    uint32_t code;
    std::string_view name;  // the simulator's name of the event
    int type;               // module type
    std::wstring_view key;  // custom data key
};

inline constexpr FirmwareEventRoute kFirmwareEventRoutes[] = {
    // Keyboard backlight key (Fn): the next level, with its on-screen display.
    {0x3D, "keyboard-backlight-key", 5, L"FnKey"},
    // Vadeder Uzar key (Fn): the battery saver on or off, with its on-screen display.
    {0x3E, "battery-plus-key", 14, L"FnKey"},
    // Outdoor mode key (Fn): outdoor mode on or off, with its on-screen display.
    {0x3F, "outdoor-key", 27, L"FnKey"},
    // Wireless charge lending: the pad's status changed, or lending was switched on.
    {0xA1, "charge-lend-status", 26, L"StatusChanged"},
    // Wireless charge lending: the device on the pad became misaligned or aligned again.
    {0xA2, "charge-lend-misaligned", 26, L"MisAligned"},
    // Wireless charge lending key (Fn): switch lending on or off.
    {0xA3, "charge-lend-key", 26, L"FnKey"},
    // Wireless charge lending is not possible now.
    {0xA4, "charge-lend-unavailable", 26, L"PtpDisable"},
    // The pen was put into its garage, or taken out of it.
    {0xB1, "pen-in", 28, L"StyloIn"},
    {0xB2, "pen-out", 28, L"StyloOut"},
};

// The row of code; nullptr when the service does not route it.
inline const FirmwareEventRoute* FindFirmwareEventRoute(uint32_t code)
{
    for (const auto& route : kFirmwareEventRoutes) {
        if (route.code == code) {
            return &route;
        }
    }
    return nullptr;
}

// The row of a simulator name; nullptr for an unknown name.
inline const FirmwareEventRoute* FindFirmwareEventRoute(std::string_view name)
{
    for (const auto& route : kFirmwareEventRoutes) {
        if (route.name == name) {
            return &route;
        }
    }
    return nullptr;
}
