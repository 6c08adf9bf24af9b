#pragma once

#include "modules/framework/IModule.h"

#include <cstdint>

// Module type 7: the sound driver's audio effect. Values: 0 automatic (the
// colour engine picks the effect from the content), 1 standard (effect off),
// 2 music (mode 50), 3 movie (mode 55, sub-mode 0), 4 game (mode 55,
// sub-mode 1); read back 5 for another mode and 6 for what cannot be told
// (another sub-mode of 55, or no effect engine). The automatic flag is
// "ModuleAudioEffect"/"AudioEffect_Auto" ("1" or "0"); choosing a fixed mode
// switches it off first, so automatic mode can be left again.
class ModuleTonara : public IModule {
public:
    static constexpr int kType = 7;
    static constexpr const wchar_t* kSection = L"ModuleAudioEffect";
    static constexpr const wchar_t* kAutoKey = L"AudioEffect_Auto";
    // The colour engine's notice of the automatic audio effect (lParam 1 on, 0 off).
    static constexpr uint32_t kMsgAudioAuto = 0x5223;
    // The effect engine's modes.
    static constexpr int kModeMusic = 50;
    static constexpr int kModeMovieGame = 55;

    int GetType() override { return kType; }
    bool OnSupport() override;
    int OnGetValue() override;
    void OnSetValue(int value) override;
    void OnCustomData(std::wstring key, std::wstring& value) override;

private:
    // Logs "ModuleTonara::SetAuto:" with the flag, stores it, sets standard
    // when on, and tells the colour engine.
    void SetAuto(bool on);
    // Standard, music, movie or game (1 to 4) in the driver, with its log line.
    static void ApplyEffect(int value);
    static bool IsAutoStored();
};
