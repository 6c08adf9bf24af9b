/*
 * Stores the three-step choice and sends its firmware mode under PowerPlan::SchemeLock(); whether
 * the machine supports it is probed once and cached.
 */
#include "modules/power/ModulePerformanceMode.h"

#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "modules/power/PerformanceRequest.h"
#include "modules/power/PowerPlan.h"

bool ModulePerformanceMode::OnSupport()
{
    // Supported only when every step in the query's answer is 1; the answer is asked for once per
    // process.
    std::call_once(probed_, [this] {
        PerformanceRequest::Steps steps;
        PerformanceRequest::Send(PerformanceRequest::kQuery, &steps);
        supported_ = true;
        for (uint8_t step : steps) {
            supported_ = supported_ && step == 1;
        }
    });
    return supported_;
}

int ModulePerformanceMode::OnGetValue()
{
    std::wstring text;
    SettingsDataBase::Get(kSection, kKey, text);
    // A missing or empty value reads as optimised (1).
    return text.empty() ? 1 : EventHelper::TextToInt(text);
}

uint8_t ModulePerformanceMode::ModeCode(int value, bool performanceAvailable)
{
    switch (value) {
    case 0: return PerformanceRequest::kQuiet;
    case 1: return PerformanceRequest::kOptimised;
    // Value 2 gives performance only when available; e.g. (2, false) sends optimised.
    case 2: return performanceAvailable ? PerformanceRequest::kPerformance : PerformanceRequest::kOptimised;
    default: return PerformanceRequest::kQuery;
    }
}

void ModulePerformanceMode::OnSetValue(int value)
{
    std::lock_guard<std::recursive_mutex> lock(PowerPlan::SchemeLock());
    // The value asked for is kept, even when the firmware cannot run it now.
    SettingsDataBase::Set(kSection, kKey, std::to_wstring(value));
    // The stored value stays 2, so a later TableOn/TableOff or service start tries performance
    // again.
    if (value == 2 && !PerformanceRequest::Available()) {
        value = 1;
    }
    PerformanceRequest::Send(ModeCode(value, value == 2 && PerformanceRequest::Available()));
}

void ModulePerformanceMode::OnCustomData(std::wstring key, std::wstring& /*value*/)
{
    if (key != L"TableOn" && key != L"TableOff") {
        RefuseCustomData(key);
        return;
    }
    // Only a stored performance choice is sent again; other choices are left as they are.
    if (GetValue() == 2) {
        SetValue(2);
    }
}

void ModulePerformanceMode::OnServiceStart()
{
    if (!Support()) {
        return;
    }
    const int value = GetValue();
    SetValue(value);
    EventHelper& events = EventHelper::Instance();
    // The old toast is cleared first; optimised (1) shows none.
    events.ClearToast(L"TOAST_PERFORMANCE_MODE");
    if (value == 0) {
        events.ShowToast(L"TOAST_PERFORMANCE_MODE1");
    } else if (value == 2) {
        events.ShowToast(L"TOAST_PERFORMANCE_MODE3");
    }
}
