#pragma once

#include "modules/framework/IModule.h"

// Module type 1: the machine starts when its lid opens. The firmware is the
// store of record; the last value asked for is kept under "ModuleAutoBoot" /
// "OnOff" so the service's refresh can retry switching it on.
class ModuleAutoBoot : public IModule {
public:
    static constexpr int kType = 1;
    static constexpr const wchar_t* kSection = L"ModuleAutoBoot";

    int GetType() override { return kType; }
    void OnServiceRefresh() override;
    void OnFirmwareInit() override;
    bool OnSupport() override;
    int OnGetOnOff() override;
    void OnSetOnOff(int onOff) override;
    void OnCustomData(std::wstring key, std::wstring& value) override;
};
