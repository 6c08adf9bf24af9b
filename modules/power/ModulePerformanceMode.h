#pragma once

#include "modules/framework/IModule.h"

#include <mutex>

// Module type 38: the newer machines' three-step selector, 0 quiet, 1
// optimised, 2 performance (stored under "ModulePerformanceMode"/"Value";
// missing or empty is 1). The firmware gets 4, 2 or 1 (performance only
// while the firmware allows it, else optimised). The choice persists: it is
// applied again at every service start (with a toast for quiet and
// performance) and on "TableOn"/"TableOff" while it is performance. Whether
// the machine has it is asked once per process.
class ModulePerformanceMode : public IModule {
public:
    static constexpr int kType = 38;
    static constexpr const wchar_t* kSection = L"ModulePerformanceMode";
    static constexpr const wchar_t* kKey = L"Value";

    int GetType() override { return kType; }
    void OnServiceStart() override;
    bool OnSupport() override;
    int OnGetValue() override;
    void OnSetValue(int value) override;
    void OnCustomData(std::wstring key, std::wstring& value) override;

    // The firmware's mode code of a stored value; 0 (a query) for a value
    // outside 0 to 2.
    static uint8_t ModeCode(int value, bool performanceAvailable);

private:
    std::once_flag probed_;
    bool supported_ = false;
};
