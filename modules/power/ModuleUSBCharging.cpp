/*
 * Answers type 2's support, state and switch by firmware calls alone; the static read and write
 * are shared with the sleep variant.
 */
#include "modules/power/ModuleUSBCharging.h"

#include "modules/power/FirmwareRequest.h"

bool ModuleUSBCharging::OnSupport()
{
    FirmwareRequest fw;
    return fw.Call(kRead, {kProbe}) && fw.D(0) == 0xB0;
}

int ModuleUSBCharging::OnGetOnOff() { return ReadOnOff(); }

void ModuleUSBCharging::OnSetOnOff(int onOff) { WriteOnOff(onOff); }

int ModuleUSBCharging::ReadOnOff()
{
    FirmwareRequest fw;
    // A failed call reads as off, and so does any answer but 1.
    return fw.Call(kRead, {kState}) && fw.D(0) == 1 ? 1 : 0;
}

void ModuleUSBCharging::WriteOnOff(int onOff)
{
    FirmwareRequest fw;
    // Only 1 sends 0x81; every other value, 2 included, sends 0x80.
    fw.Call(kWrite, {static_cast<uint8_t>(onOff == 1 ? 0x81 : 0x80)});
}
