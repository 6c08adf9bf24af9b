#pragma once

#include "modules/framework/IModule.h"

// Module type 11: the panel's colour mode (its value), and through custom data
// the colour tone, DPST, the black equaliser level and the capabilities, over
// ColorGPUCommon. Values 14 and up leave a game mode for the last ordinary
// mode. Mode numbers outside 0 to 6 and 10 to 13, and tones outside 0 to 4,
// are refused with nothing stored and no library called.
class ModuleDisplayColor : public IModule {
public:
    static constexpr int kType = 11;

    int GetType() override { return kType; }
    void OnServiceStart() override;
    bool OnSupport() override;
    int OnGetValue() override;
    void OnSetValue(int value) override;
    void OnCustomData(std::wstring key, std::wstring& value) override;

private:
    // "NextColorMode": the next supported mode after current (1..6, 0 with the engine); answers it.
    int NextColorMode(int current);
};
