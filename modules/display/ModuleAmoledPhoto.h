#pragma once

#include "modules/framework/IModule.h"

// Module type 9: the colour engine's AMOLED photo mode. Supported where the
// colour engine is installed and the panel's colour library reports it; the
// engine hears of every switch (0x522D) and the last value set is kept as
// "ModuleAmoledPhoto"/"AmoledPhoto".
class ModuleAmoledPhoto : public IModule {
public:
    static constexpr int kType = 9;
    static constexpr const wchar_t* kSection = L"ModuleAmoledPhoto";
    static constexpr const wchar_t* kKey = L"AmoledPhoto";
    static constexpr uint32_t kMsgAmoledPhoto = 0x522D;

    int GetType() override { return kType; }
    bool OnSupport() override;
    int OnGetOnOff() override;
    void OnSetOnOff(int onOff) override;
};
