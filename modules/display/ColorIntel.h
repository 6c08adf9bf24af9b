#pragma once

#include "modules/display/ColorGPUCommon.h"

// The adapter over "TintBridgeIntel": colour modes with the colour tone and
// the 3D look-up table state, the panel's capabilities, and the enhanced DPST
// of the battery-saving mode (the previous settings kept as "IntelDPSTRecord").
class ColorIntel : public ColorGPUCommon {
public:
    ColorIntel() : ColorGPUCommon(L"ColorIntel", "TintBridgeIntel") {}
    bool Support() override;
    bool OnIsColortoneSupport() override;
    bool OnIsDPSTSupport() override;
    bool OnSetColorMode(int mode) override;
    bool OnSetColortoneLevel(int level) override;
    bool OnEnhancedDPSTOn() override;
    bool OnEnhancedDPSTRestore() override;
    bool OnReserved() override { return true; }
    bool OnIsAmoledPhotoSupport() override;
    bool OnIsQuantixDisplay() override;
    bool OnIsDisplayLaceSupport() override;
    bool OnIsICCProfileSupport(int mode) override;
};
