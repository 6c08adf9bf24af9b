#pragma once

#include "modules/gaming/SysOsdSettingsInfo.h"

#include <string>

// The overlay's settings record in the settings file: section "OSD", key
// "Current", "0,1,1,1,1,1,50,2,0" by default. Reading splits at commas and
// converts each part there is; missing parts keep the defaults. The flags are
// written as 1 or 0.
class SettingsInfoOSD : public SysOsdSettingsInfo {
public:
    static constexpr const wchar_t* kSection = L"OSD";
    static constexpr const wchar_t* kKey = L"Current";
    static constexpr const wchar_t* kShowKey = L"osd.show";

    // Over the defaults.
    void FromText(const std::wstring& text);
    std::wstring ToText() const;

    bool Read();
    bool Write() const;
};
