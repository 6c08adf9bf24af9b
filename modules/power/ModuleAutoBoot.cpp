#include "modules/power/ModuleAutoBoot.h"

#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "modules/power/FirmwareRequest.h"

namespace {

constexpr uint8_t kFunction = 0x7A;
constexpr uint8_t kFeature0 = 0x82;
constexpr uint8_t kFeature1 = 0xA3;
constexpr uint8_t kSet = 0x80;
constexpr uint8_t kGet = 0x81;
constexpr uint8_t kQuery = 0x82;

}  // namespace

bool ModuleAutoBoot::OnSupport()
{
    FirmwareRequest fw;
    return fw.Call(kFunction, {kFeature0, kFeature1, kQuery}) && fw.Done() && fw.D(2) == 0xAA;
}

int ModuleAutoBoot::OnGetOnOff()
{
    // The status byte is not looked at; a failed call reads back the request's 0x81, which is not "on".
    FirmwareRequest fw;
    fw.Call(kFunction, {kFeature0, kFeature1, kGet});
    return fw.D(2);
}

void ModuleAutoBoot::OnSetOnOff(int onOff)
{
    {
        FirmwareRequest fw;
        if (fw.IsOpened()) {
            fw.Call(kFunction, {kFeature0, kFeature1, kSet, static_cast<uint8_t>(onOff == 1 ? 1 : 0)});
        }
    }
    // Kept also when the firmware call failed: the refresh retries switching it on.
    SettingsDataBase::Set(kSection, L"OnOff", std::to_wstring(onOff));
}

void ModuleAutoBoot::OnServiceRefresh()
{
    std::wstring stored;
    SettingsDataBase::Get(kSection, L"OnOff", stored);
    // Only ever switched on here, never off.
    if (EventHelper::TextToInt(stored) == 1 && OnGetOnOff() == 0) {
        OnSetOnOff(1);
    }
}

void ModuleAutoBoot::OnFirmwareInit() { SetAABB(kFunction); }

void ModuleAutoBoot::OnCustomData(std::wstring key, std::wstring& /*value*/)
{
    if (key == L"Test") {
        EventHelper::Instance().RefreshClient();
    } else {
        RefuseCustomData(key);
    }
}
