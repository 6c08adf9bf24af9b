/*
 * Serves module type 11. Its value is the stored colour mode, set through
 * ColorGPUCommon::SetColorMode, after which the engine is told whether the mode has an ICC
 * profile. OnCustomData dispatches string keys to capability queries, to tone, DPST and black
 * equaliser settings, and to mode stepping. Queries answer "1" or "0" through Flag, and unknown
 * keys are refused. NextColorMode walks the ordinary modes in a cycle and sets the first available
 * one.
 */
#include "modules/display/ModuleDisplayColor.h"

#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "foundation/SystemInfo.h"
#include "messaging/EventHelper.h"
#include "messaging/SerializeUtil.h"
#include "modules/display/ColorGPUCommon.h"

#include <algorithm>

namespace {

// The model type for which OnSupport answers false without asking the adapter.
constexpr int kDesktop = 3;

const wchar_t* Flag(bool yes) { return yes ? L"1" : L"0"; }

}  // namespace

bool ModuleDisplayColor::OnSupport()
{
    int modelType = 0;
    // When SystemInfo fails the model is not known to be a desktop, and the adapter decides.
    if (SystemInfo(modelType) && modelType == kDesktop) {
        return false;
    }
    return ColorGPUCommon::GetInstance()->Support();
}

int ModuleDisplayColor::OnGetValue() { return ColorGPUCommon::GetColorMode(); }

void ModuleDisplayColor::OnSetValue(int value)
{
    // Every value from 14 up is the request to leave a game mode and is handled as the
    // "SetOffGameColor" key.
    if (value >= 14) {
        CustomData(L"SetOffGameColor");
        return;
    }
    if (!ColorGPUCommon::IsColorMode(value)) {
        RefuseValue(L"SetValue", value);
        return;
    }
    ColorGPUCommon::SetColorMode(value, true);
    LogInfo(L"ColorGPUCommon::IsICCProfileSupport");
    // Asked after the mode is set and stored. The engine gets the mode in wParam and 1 or 0 in
    // lParam.
    const bool icc = ColorGPUCommon::GetInstance()->OnIsICCProfileSupport(value);
    ColorGPUCommon::NotifyColorEngine(ColorGPUCommon::kMsgICCProfile, value, icc ? 1 : 0);
}

void ModuleDisplayColor::OnServiceStart()
{
    // Mode 2 is set at service start only when GetValue answers -1 and the module is supported.
    if (GetValue() == -1 && Support()) {
        SetValue(2);
    }
}

int ModuleDisplayColor::NextColorMode(int current)
{
    int m = current;
    // Seven tries cover every ordinary mode once, with current itself tried last. If none is
    // available, m ends back at current and current is set again. Example: from 6, mode 0 is tried
    // first (taken when the engine is installed), then mode 1.
    for (int tries = 0; tries < 7; ++tries) {
        m = (m + 1) % 7;
        if (m != 0) {
            std::vector<int> one = {m};
            // Mode m counts as available when the adapter's count for the one-entry list is 1.
            if (ColorGPUCommon::GetInstance()->OnSupportColorMode(one) == 1) {
                break;
            }
        } else {
            LogInfo(L"ColorGPUCommon::IsColorAutoSupport");
            // Mode 0 needs no library support, only the installed colour engine.
            if (ColorGPUCommon::IsColorEngineInstalled()) {
                break;
            }
        }
    }
    SetValue(m);
    return m;
}

void ModuleDisplayColor::OnCustomData(std::wstring key, std::wstring& value)
{
    ColorGPUCommon* adapter = ColorGPUCommon::GetInstance();
    if (key == L"SupportAuto") {
        LogInfo(L"ColorGPUCommon::IsColorAutoSupport");
        value = Flag(ColorGPUCommon::IsColorEngineInstalled());
    } else if (key == L"SupportColortone") {
        LogInfo(L"ColorGPUCommon::IsColortoneSupport");
        value = Flag(adapter->OnIsColortoneSupport());
    } else if (key == L"SupportDPST") {
        LogInfo(L"ColorGPUCommon::IsDPSTSupport");
        value = Flag(ColorGPUCommon::IsColorEngineInstalled() && adapter->OnIsDPSTSupport());
    } else if (key == L"SupportGAME") {
        LogInfo(L"ColorGPUCommon::IsGameSupport");
        value = Flag(adapter->OnIsGameModeSupport());
    } else if (key == L"GetColorTone") {
        value = std::to_wstring(ColorGPUCommon::GetColortoneLevel());
    } else if (key == L"GetDPST") {
        value = std::to_wstring(ColorGPUCommon::GetDPSTMode());
    } else if (key == L"SetOffGameColor") {
        LogInfo(L"ColorGPUCommon::SetOffGameColor");
        // GetGameOffColor falls back to 2 when the stored value is not an ordinary mode.
        ColorGPUCommon::SetColorMode(ColorGPUCommon::GetGameOffColor(), true);
    } else if (key == L"SetColorTone") {
        const int level = EventHelper::TextToInt(value);
        if (!ColorGPUCommon::IsTone(level)) {
            LogError(L"ModuleDisplayColor SetColorTone - " + value + L" is no tone (0 to 4), refused");
            RefuseCustomData(key);
            return;
        }
        LogInfo(L"ColorGPUCommon::SetColortoneLevel:" + std::to_wstring(level));
        // Stored before the adapter call and kept whatever the adapter answers.
        SettingsDataBase::Set(ColorGPUCommon::kSection, ColorGPUCommon::kColortone, std::to_wstring(level));
        adapter->OnSetColortoneLevel(level);
    } else if (key == L"SetDPST") {
        ColorGPUCommon::SetDPSTMode(EventHelper::TextToInt(value));
    } else if (key == L"SetColorWithoutRecord") {
        const int mode = EventHelper::TextToInt(value);
        if (!ColorGPUCommon::IsColorMode(mode)) {
            LogError(L"ModuleDisplayColor SetColorWithoutRecord - " + value + L" is no colour mode, refused");
            RefuseCustomData(key);
            return;
        }
        // With record false nothing is stored, so "DisplayColor" and "GameOffColor" stay as they
        // were.
        ColorGPUCommon::SetColorMode(mode, false);
    } else if (key == L"IsQuantixDisplay") {
        LogInfo(L"ColorGPUCommon::IsQuantixDisplay");
        value = Flag(adapter->OnIsQuantixDisplay());
    } else if (key == L"SupportColorMode") {
        LogInfo(L"ColorGPUCommon::SupportColorMode");
        std::vector<int> modes = {1, 2, 3, 4, 5, 6};
        // The count is only logged. The answer is built from the modes left in the list.
        const int count = adapter->OnSupportColorMode(modes);
        LogInfo(L"ModuleDisplayColor SupportColorMode Cnt =" + std::to_wstring(count));
        // Sorted ascending, then sent as a JSON array of strings, for example ["2","3","5"].
        std::sort(modes.begin(), modes.end());
        std::vector<std::wstring> texts;
        for (int m : modes) {
            texts.push_back(std::to_wstring(m));
        }
        value = SerializeUtil::Vec2Json(texts);
    } else if (key == L"NextColorMode") {
        const int current = EventHelper::TextToInt(value);
        if (!ColorGPUCommon::IsOrdinaryMode(current)) {
            // No step from a game mode or a number that is no mode: the stored mode stays.
            LogError(L"ModuleDisplayColor NextColorMode - " + value + L" is no ordinary colour mode, nothing set");
            value = std::to_wstring(ColorGPUCommon::GetColorMode());
            return;
        }
        value = std::to_wstring(NextColorMode(current));
    } else if (key == L"SupportBlackEqLevel") {
        LogInfo(L"ColorGPUCommon::IsBlackEqualizerLevelSupport");
        value = Flag(adapter->OnSupportBlackEqualizer());
    } else if (key == L"GetBlackEqLevel") {
        std::wstring stored;
        // A failed read stores and answers the default "5". An empty stored value is answered as
        // it is.
        if (SettingsDataBase::Get(ColorGPUCommon::kBlackEqSection, ColorGPUCommon::kBlackEqKey, stored) != 0) {
            stored = L"5";
            SettingsDataBase::Set(ColorGPUCommon::kBlackEqSection, ColorGPUCommon::kBlackEqKey, stored);
        }
        value = stored;
    } else if (key == L"SetBlackEqLevel") {
        // The text is stored as given before the adapter is asked to apply its number.
        SettingsDataBase::Set(ColorGPUCommon::kBlackEqSection, ColorGPUCommon::kBlackEqKey, value);
        LogInfo(L"ColorGPUCommon::SetBlackEqualizerLevel:" + value);
        adapter->OnSetBlackEqualizerLevel(EventHelper::TextToInt(value));
    } else if (key == L"SetBlackEqLevelDataOnly") {
        // Only stores the level. The panel changes when a later colour call sends the stored
        // level; the Nvidia adapter reads it through GetBlackEQLevel.
        SettingsDataBase::Set(ColorGPUCommon::kBlackEqSection, ColorGPUCommon::kBlackEqKey, value);
    } else {
        RefuseCustomData(key);
    }
}
