/*
 * Reads the external battery's state from firmware function 0x7A, turns its answer byte into 0, 1
 * or 2, and shows the matching toast on service refresh and resume. With no device attached, no
 * toast is shown.
 */
#include "modules/power/ModuleExternalBattery.h"

#include "foundation/Logger.h"
#include "messaging/EventHelper.h"
#include "modules/power/FirmwareRequest.h"

int ModuleExternalBattery::Decode(uint8_t bits)
{
    // Bit 7 clear means nothing is attached, whatever bit 6 holds; e.g. 0x40 gives kNone.
    if ((bits & 0x80) == 0) {
        return kNone;
    }
    return (bits & 0x40) != 0 ? kLowPower : kEasyCharging;
}

int ModuleExternalBattery::OnGetValue()
{
    FirmwareRequest fw;
    // A failed or unfinished request reads as no device, so Notify shows no toast.
    if (!fw.Call(0x7A, {0x82, 0x88, 0x4C}) || !fw.Done()) {
        return kNone;
    }
    const uint8_t bits = fw.D(2);
    const bool attached = (bits & 0x80) != 0;
    const bool easyCharging = (bits & 0x40) == 0;
    LogInfo(std::wstring(L"ModuleExternalBattery SubPowerDevice=") + (attached ? L"1" : L"0") +
            L", EasyCharing=" + (easyCharging ? L"1" : L"0"));
    return Decode(bits);
}

void ModuleExternalBattery::OnServiceRefresh() { Notify(); }

void ModuleExternalBattery::OnServiceResume() { Notify(); }

void ModuleExternalBattery::OnFirmwareInit() { SetAABB(0x7A); }

void ModuleExternalBattery::Notify()
{
    const int value = GetValue();
    if (value == kLowPower) {
        EventHelper::Instance().ShowToast(L"TOAST_EXTERNALBATTERY_LOWPOWER");
    } else if (value == kEasyCharging) {
        EventHelper::Instance().ShowToast(L"TOAST_EXTERNALBATTERY");
    }
}
