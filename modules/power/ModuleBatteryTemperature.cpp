#include "modules/power/ModuleBatteryTemperature.h"

#include "foundation/Logger.h"
#include "messaging/EventHelper.h"
#include "modules/power/FirmwareRequest.h"
#include "platform/PowerSupply.h"

#include <string>

ModuleBatteryTemperature::~ModuleBatteryTemperature()
{
    timer_.Stop();
    // timer_'s destructor waits for the worker.
}

const wchar_t* ModuleBatteryTemperature::ToastFor(int tenthsKelvin)
{
    if (tenthsKelvin <= kLowLimit) {
        return L"TOAST_STOPCHARGING_LOW";
    }
    if (tenthsKelvin > kHighLimit) {
        return L"TOAST_STOPCHARGING_HIGH";
    }
    return nullptr;
}

void ModuleBatteryTemperature::SetRepeatPeriod(std::chrono::milliseconds period)
{
    std::lock_guard<std::mutex> lock(mutex_);
    period_ = period;
}

void ModuleBatteryTemperature::OnSetOnOff(int onOff)
{
    std::lock_guard<std::mutex> lock(mutex_);
    timer_.Stop();
    if (onOff != 1) {
        return;
    }
    FirmwareRequest fw;
    // A request the firmware did not carry out comes back as sent (0x0008): no temperature in it.
    if (!fw.Call(0x4F, {0x08}) || !fw.Done()) {
        return;
    }
    const int temperature = fw.D(0) + 256 * fw.D(1);
    const wchar_t* toast = ToastFor(temperature);
    LogDebug(L"ModuleBatteryTemperature::OnSetOnOff Temperature=" + std::to_wstring(temperature));
    if (toast == nullptr) {
        return;
    }
    const std::wstring id = toast;
    EventHelper::Instance().ShowToast(id);
    // Start first stops and waits for a worker still running, so one repeats at most.
    timer_.StartMilliseconds([id] { EventHelper::Instance().ShowToast(id); },
                             static_cast<uint32_t>(period_.count()));
}

void ModuleBatteryTemperature::OnServiceResume() { SetOnOff(0); }

void ModuleBatteryTemperature::OnMonitor(bool displayOn)
{
    if (displayOn && platform::PowerSupply::IsModernStandby()) {
        SetOnOff(0);
    }
}
