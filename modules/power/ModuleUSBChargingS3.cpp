#include "modules/power/ModuleUSBChargingS3.h"

#include "modules/power/FirmwareRequest.h"
#include "modules/power/ModuleUSBCharging.h"

bool ModuleUSBChargingS3::OnSupport()
{
    FirmwareRequest fw;
    if (!fw.Call(ModuleUSBCharging::kRead, {ModuleUSBCharging::kProbe})) {
        return false;
    }
    if (fw.D(0) == 0xB8) {
        return true;
    }
    if (fw.D(0) != 0xFF) {
        return false;
    }
    // Older firmware answers the probe with 0xFF; its state read tells whether the feature exists.
    return fw.Call(ModuleUSBCharging::kRead, {ModuleUSBCharging::kState}) && fw.D(0) != 0xFF;
}

int ModuleUSBChargingS3::OnGetOnOff() { return ModuleUSBCharging::ReadOnOff(); }

void ModuleUSBChargingS3::OnSetOnOff(int onOff) { ModuleUSBCharging::WriteOnOff(onOff); }
