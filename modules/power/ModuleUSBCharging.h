#pragma once

#include "modules/framework/IModule.h"

// Module type 2: USB charging while the machine is off. Nothing is stored;
// the firmware holds the setting.
class ModuleUSBCharging : public IModule {
public:
    static constexpr int kType = 2;
    static constexpr uint8_t kRead = 0x67;
    static constexpr uint8_t kWrite = 0x68;
    static constexpr uint8_t kProbe = 0x81;
    static constexpr uint8_t kState = 0x80;

    int GetType() override { return kType; }
    bool OnSupport() override;
    int OnGetOnOff() override;
    void OnSetOnOff(int onOff) override;

    // The USB charging state and switch, shared with ModuleUSBChargingS3.
    static int ReadOnOff();
    static void WriteOnOff(int onOff);
};
