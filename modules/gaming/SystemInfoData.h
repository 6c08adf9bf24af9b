#pragma once

#include "platform/HardwareSummary.h"

#include <cstdint>
#include <string>
#include <vector>

// The static hardware summary the gaming companion shows: processor, memory
// modules, graphics adapters, solid-state and hard disks, the battery's
// design capacity. Serialised as one JSON object of strings: "cpu", "memory"
// (one line per distinct module text, " X <count>" for repeats), "gpu", "ssd"
// and "hdd" (each the text of a JSON array of strings), "battery" (mWh in
// decimal; 0 none, -1 when the batteries cannot be listed).
class SystemInfoData {
public:
    std::wstring cpu;
    std::wstring memory;
    std::vector<std::wstring> gpu;
    std::vector<std::wstring> ssd;
    std::vector<std::wstring> hdd;
    int64_t battery = 0;

    static SystemInfoData Build();
    std::wstring ToJson() const;

    // "Manufacturer[ type][, N GB]" of one module; empty when it says nothing.
    static std::wstring ModuleText(const platform::HardwareSummary::MemoryModule& module);
    // Each distinct text in ascending order with a line feed; repeats as "text X n".
    static std::wstring CountTexts(const std::vector<std::wstring>& texts);
};
