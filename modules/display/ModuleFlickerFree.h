#pragma once

#include "modules/framework/IModule.h"

// Module type 25: flicker-free mode, the opposite of the panel's
// low-brightness dimming (ModuleEnhancedBrightness "LowBrightness"). On only
// when the firmware answers the low-brightness value 0; an empty answer
// (unsupported, failed) reads as off. Start and resume switch it on again
// only where it is supported and on.
class ModuleFlickerFree : public IModule {
public:
    static constexpr int kType = 25;

    int GetType() override { return kType; }
    void OnServiceStart() override { ReapplyWhenOn(); }
    void OnServiceResume() override { ReapplyWhenOn(); }
    bool OnSupport() override;
    int OnGetOnOff() override;
    void OnSetOnOff(int onOff) override;

private:
    void ReapplyWhenOn();
};
