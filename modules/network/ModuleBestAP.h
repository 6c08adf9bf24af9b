#pragma once

#include "modules/framework/IModule.h"

// Module type 16: ranks the access points the first wireless interface hears
// (BestAP) and connects to one, deletes a profile or drops the link
// (WirelessNetwork). The feature's on/off value lives in "ModuleBestAP"/"BestAP".
// Custom data: "GetBestAPList" (the list text), "Connect" (JSON of "ssid",
// "password", "adhoc", "authAlgorithm", "cipherAlgorithm", "utf8"; answers the
// result code), "DeleteProfile" (a profile name), "Disconnect" (for the page's
// Disconnect button; answers the result code). The members "password" and
// "keyMaterial" never reach the log.
class ModuleBestAP : public IModule {
public:
    static constexpr int kType = 16;
    static constexpr const wchar_t* kSection = L"ModuleBestAP";

    ModuleBestAP();

    int GetType() override { return kType; }
    bool OnSupport() override;
    int OnGetOnOff() override;
    void OnSetOnOff(int onOff) override;
    void OnCustomData(std::wstring key, std::wstring& value) override;
};
