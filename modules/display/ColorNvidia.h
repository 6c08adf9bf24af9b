#pragma once

#include "modules/display/ColorGPUCommon.h"

// The adapter over "TintBridgeNvidia": colour modes with the colour tone and
// the black equaliser level; the game colour modes when the library has all four.
class ColorNvidia : public ColorGPUCommon {
public:
    ColorNvidia() : ColorGPUCommon(L"ColorNvidia", "TintBridgeNvidia") {}
    bool Support() override;
    bool OnIsColortoneSupport() override;
    bool OnIsDPSTSupport() override;
    bool OnIsGameModeSupport() override;
    bool OnSetColorMode(int mode) override;
    bool OnSetColortoneLevel(int level) override;
    bool OnSupportBlackEqualizer() override;
    bool OnSetBlackEqualizerLevel(int level) override;
};
