#pragma once

#include "modules/display/ColorGPUCommon.h"

// The adapter over "TintBridgeAMD": colour modes with the colour tone.
class ColorAMD : public ColorGPUCommon {
public:
    ColorAMD() : ColorGPUCommon(L"ColorAMD", "TintBridgeAMD") {}
    bool Support() override;
    bool OnIsColortoneSupport() override;
    bool OnIsDPSTSupport() override;
    bool OnSetColorMode(int mode) override;
    bool OnSetColortoneLevel(int level) override;
};
