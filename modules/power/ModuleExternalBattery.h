#pragma once

#include "modules/framework/IModule.h"

// Module type 20: the external battery (sub power device). Its value is 0
// when none is attached, 1 when one is attached without easy charging, 2
// when one is attached with easy charging; the service's refresh and resume
// tell the user with a toast.
class ModuleExternalBattery : public IModule {
public:
    static constexpr int kType = 20;
    static constexpr int kNone = 0;
    static constexpr int kLowPower = 1;
    static constexpr int kEasyCharging = 2;

    int GetType() override { return kType; }
    void OnServiceRefresh() override;
    void OnServiceResume() override;
    void OnFirmwareInit() override;
    bool OnSupport() override { return true; }
    int OnGetValue() override;

    // The value of the firmware's answer byte: bit 7 attached, bit 6 clear = easy charging.
    static int Decode(uint8_t bits);

private:
    void Notify();
};
