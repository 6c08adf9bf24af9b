/*
 * Serves the BestAP module's calls: support comes from the Wi-Fi radio listing and the on/off
 * value from the settings database, and each custom-data key is handled in its own branch.
 * GetBestAPList scans through BestAP and turns the ranked records into the list text. Connect,
 * DeleteProfile and Disconnect go straight to WirelessNetwork, and any other key is refused.
 */
#include "modules/network/ModuleBestAP.h"

#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "messaging/SerializeUtil.h"
#include "modules/framework/CustomDataMask.h"
#include "modules/network/BestAP.h"
#include "modules/network/WirelessNetwork.h"
#include "platform/RfKill.h"
#include "platform/SystemError.h"

#include <vector>

using platform::RfKill;
using platform::SystemError;

ModuleBestAP::ModuleBestAP()
{
    CustomDataMask::DeclareJsonMember(kType, L"password");
    CustomDataMask::DeclareXmlElement(kType, L"keyMaterial");
}

bool ModuleBestAP::OnSupport()
{
    // Only the listing's result code counts. The radios it fills in are not looked at, so a
    // successful but empty listing still reports support.
    std::vector<RfKill::Radio> radios;
    return RfKill::WifiRadios(radios) == SystemError::kSuccess;
}

int ModuleBestAP::OnGetOnOff()
{
    std::wstring text;
    // A value that cannot be read counts as off.
    if (SettingsDataBase::Get(kSection, L"BestAP", text) != SystemError::kSuccess) {
        return 0;
    }
    return EventHelper::TextToInt(text);
}

void ModuleBestAP::OnSetOnOff(int onOff) { SettingsDataBase::Set(kSection, L"BestAP", std::to_wstring(onOff)); }

void ModuleBestAP::OnCustomData(std::wstring key, std::wstring& value)
{
    if (key == L"GetBestAPList") {
        LogDebug(L"GetBestAPList1");
        BestAP& bestAP = BestAP::Instance();
        std::vector<BssRecord> list;
        LogDebug(L"GetBestAPList2");
        const uint32_t rc = bestAP.GetBestAPList(list);
        // Cleared first so that a failed scan answers the empty text rather than the caller's own
        // input.
        value.clear();
        if (rc == SystemError::kSuccess) {
            LogDebug(L"GetBestAPList3");
            value = BestAP::ListText(BestAP::GetBestAPArray(list));
        }
        LogDebug(L"GetBestAPList4");
        return;
    }
    if (key == L"Connect") {
        auto in = SerializeUtil::Json2Map(value);
        const std::wstring ssid = in[L"ssid"];
        const std::wstring password = in[L"password"];
        const int adhoc = EventHelper::TextToInt(in[L"adhoc"]);
        const int auth = EventHelper::TextToInt(in[L"authAlgorithm"]);
        const int cipher = EventHelper::TextToInt(in[L"cipherAlgorithm"]);
        (void)in[L"utf8"];  // read and not used
        // A negative algorithm number is sent as 0 instead of wrapping to a large unsigned value.
        const uint32_t rc = WirelessNetwork::Instance().Connect(ssid, adhoc, static_cast<uint32_t>(auth < 0 ? 0 : auth),
                                                                 static_cast<uint32_t>(cipher < 0 ? 0 : cipher), password);
        value = std::to_wstring(rc);
        return;
    }
    if (key == L"DeleteProfile") {
        WirelessNetwork::Instance().DeleteProfile(value);
        return;
    }
    if (key == L"Disconnect") {
        value = std::to_wstring(WirelessNetwork::Instance().Disconnect());
        return;
    }
    RefuseCustomData(key);
}
