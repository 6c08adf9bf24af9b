#pragma once

#include "modules/framework/IModule.h"

// Module type 4: USB charging while the machine sleeps. Machines whose
// firmware answers the probe with 0xFF are asked a second time.
class ModuleUSBChargingS3 : public IModule {
public:
    static constexpr int kType = 4;

    int GetType() override { return kType; }
    bool OnSupport() override;
    int OnGetOnOff() override;
    void OnSetOnOff(int onOff) override;
};
