/*
 * Build collects the hardware summary from HardwareSummary, and ToJson serialises it: the list
 * fields are first turned into JSON array text and then stored as strings in one flat map.
 */
#include "modules/gaming/SystemInfoData.h"

#include "messaging/SerializeUtil.h"

#include <map>

using platform::HardwareSummary;

std::wstring SystemInfoData::ModuleText(const HardwareSummary::MemoryModule& module)
{
    std::wstring text = module.manufacturer;
    if (module.memoryType != 0) {
        text += L" " + HardwareSummary::MemoryTypeName(module.memoryType);
    }
    if (module.sizeBytes != 0) {
        // Shifting by 30 gives whole GiB, so 8589934592 bytes reads 8GB.
        text += L", " + std::to_wstring(module.sizeBytes >> 30) + L"GB";
    }
    // Nothing but blanks and a comma says nothing about the module.
    return text.find_first_not_of(L" ,") == std::wstring::npos ? std::wstring() : text;
}

std::wstring SystemInfoData::CountTexts(const std::vector<std::wstring>& texts)
{
    // The ordered map sorts the lines and merges duplicates, so "A", "B", "A" gives "A X 2" and
    // "B", each ended by a line feed. Empty texts, from modules that said nothing, are dropped.
    std::map<std::wstring, int> counts;
    for (const std::wstring& text : texts) {
        if (!text.empty()) {
            ++counts[text];
        }
    }
    std::wstring out;
    for (const auto& [text, count] : counts) {
        out += text;
        if (count > 1) {
            out += L" X " + std::to_wstring(count);
        }
        out += L"\n";
    }
    return out;
}

SystemInfoData SystemInfoData::Build()
{
    SystemInfoData data;
    data.cpu = HardwareSummary::ProcessorName();
    std::vector<std::wstring> modules;
    for (const auto& module : HardwareSummary::MemoryModules()) {
        modules.push_back(ModuleText(module));
    }
    data.memory = CountTexts(modules);
    data.gpu = HardwareSummary::DisplayAdapters();
    for (const auto& disk : HardwareSummary::Disks()) {
        // Disks go to hdd or ssd by the rotational flag, each as its model and whole GiB.
        const std::wstring text = disk.model + L" " + std::to_wstring(disk.sizeBytes >> 30) + L"GB";
        (disk.rotational ? data.hdd : data.ssd).push_back(text);
    }
    data.battery = HardwareSummary::BatteryDesignCapacity();
    return data;
}

std::wstring SystemInfoData::ToJson() const
{
    std::map<std::wstring, std::wstring> map;
    map[L"cpu"] = cpu;
    map[L"memory"] = memory;
    map[L"gpu"] = SerializeUtil::Vec2Json(gpu);
    map[L"ssd"] = SerializeUtil::Vec2Json(ssd);
    map[L"hdd"] = SerializeUtil::Vec2Json(hdd);
    // battery is written as plain decimal text, not as a JSON number.
    map[L"battery"] = std::to_wstring(battery);
    return SerializeUtil::Map2Json(map);
}
