#pragma once

#include "modules/framework/IModule.h"

#include <mutex>

// Module type 29: the panel's local contrast enhancement (LACE), switched
// through the firmware's video HDR enhancement; supported where the colour
// engine is installed and the colour library reports LACE. On raises the
// brightness by 10 (above 90: to 100 with the video HDR value 5), off lowers
// it by 10 when the video HDR value is 0; the brightness changes only when
// the state does. While outdoor mode is on only the state is kept (outdoor
// mode holds the enhancement selector). The engine hears of every switch
// (0x522E); the last value set is kept as "ModuleDisplayLace"/"OnOff".
class ModuleDisplayLace : public IModule {
public:
    static constexpr int kType = 29;
    static constexpr const wchar_t* kSection = L"ModuleDisplayLace";
    static constexpr const wchar_t* kKey = L"OnOff";
    static constexpr uint32_t kMsgLace = 0x522E;

    int GetType() override { return kType; }
    bool OnSupport() override;
    int OnGetOnOff() override;
    void OnSetOnOff(int onOff) override;

private:
    std::mutex switchMutex_;
};
