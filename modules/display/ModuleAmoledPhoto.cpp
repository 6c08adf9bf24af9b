/*
 * Answers module type 9's support check from the colour engine's presence and the adapter's
 * report. It keeps the switch in the settings database after telling the colour engine.
 */
#include "modules/display/ModuleAmoledPhoto.h"

#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "modules/display/ColorGPUCommon.h"

bool ModuleAmoledPhoto::OnSupport()
{
    if (!ColorGPUCommon::IsColorEngineInstalled()) {
        LogInfo(L"AmoledPhoto_COLORENGINE NOT INSTALL");
        return false;
    }
    LogInfo(L"ColorGPUCommon::IsAmoledPhotoSupport");
    if (!ColorGPUCommon::GetInstance()->OnIsAmoledPhotoSupport()) {
        LogInfo(L"NOT SUPPORTED AMOLEDPHTO");
        return false;
    }
    return true;
}

int ModuleAmoledPhoto::OnGetOnOff()
{
    std::wstring text;
    if (SettingsDataBase::Get(kSection, kKey, text) != 0 || text.empty()) {
        // A failed read or an empty value reads as off.
        return 0;
    }
    return EventHelper::TextToInt(text);
}

void ModuleAmoledPhoto::OnSetOnOff(int onOff)
{
    // The engine is posted to first. The value is stored even when the engine was not running and
    // the message was lost.
    ColorGPUCommon::NotifyColorEngine(kMsgAmoledPhoto, 0, onOff);
    SettingsDataBase::Set(kSection, kKey, std::to_wstring(onOff));
}
