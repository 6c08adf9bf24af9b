/*
 * Switches the panel's LACE state for module type 29 and ties it to the enhanced brightness
 * module's video HDR setting and to the display brightness. OnSetOnOff holds switchMutex_ so that
 * reading the previous state, storing the new one and stepping the brightness happen together. The
 * step depends on the previous state, so repeating on or off leaves the brightness alone. Every
 * switch ends with a notice to the colour engine.
 */
#include "modules/display/ModuleDisplayLace.h"

#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "modules/display/ColorGPUCommon.h"
#include "modules/display/ModuleEnhancedBrightness.h"
#include "modules/display/ModuleOutdoorModePlus.h"
#include "modules/framework/ModuleRegistry.h"
#include "modules/power/PowerPlan.h"

#include <algorithm>

namespace {

// The amount the brightness is raised when switching on and lowered when switching off.
constexpr int kStep = 10;
constexpr int kRaiseToFullAbove = 90;
constexpr int kFullVideoHdrValue = 5;

void VideoHdr(const std::wstring& onOff)
{
    std::wstring value = onOff;
    GetModule(ModuleEnhancedBrightness::kType)->CustomData(L"VideoHDR Set", value);
}

}  // namespace

bool ModuleDisplayLace::OnSupport()
{
    if (!ColorGPUCommon::IsColorEngineInstalled()) {
        LogInfo(L"ModuleDisplayLace - COLORENGINE NOT INSTALL");
        return false;
    }
    LogInfo(L"ColorGPUCommon::IsDisplayLaceSupport");
    if (!ColorGPUCommon::GetInstance()->OnIsDisplayLaceSupport()) {
        LogInfo(L"ModuleDisplayLace - IsDisplayLaceSupport - false");
        return false;
    }
    return true;
}

int ModuleDisplayLace::OnGetOnOff()
{
    std::wstring text;
    if (SettingsDataBase::Get(kSection, kKey, text) != 0 || text.empty()) {
        text = L"0";
    }
    return EventHelper::TextToInt(text);
}

void ModuleDisplayLace::OnSetOnOff(int onOff)
{
    std::lock_guard<std::mutex> lock(switchMutex_);
    const int previous = OnGetOnOff();
    SettingsDataBase::Set(kSection, kKey, std::to_wstring(onOff));
    // With outdoor mode on, only the new state is stored, and the engine is still notified.
    if (GetModule(ModuleOutdoorModePlus::kType)->GetOnOff() == 1) {
        LogInfo(L"ModuleDisplayLace - outdoor mode is on, the panel is left as it is");
    } else if (onOff == 1) {
        VideoHdr(L"1");
        if (previous != 1) {
            const int brightness = PowerPlan::GetDisplayBrightness();
            // Example: brightness 95 becomes 100 with video HDR value 5, and brightness 80 becomes
            // 90. At exactly 90 the step gives 100 without setting the video HDR value.
            if (brightness > kRaiseToFullAbove) {
                PowerPlan::SetDisplayBrightness(100);
                GetModule(ModuleEnhancedBrightness::kType)->SetValue(kFullVideoHdrValue);
            } else {
                PowerPlan::SetDisplayBrightness(brightness + kStep);
            }
        }
    } else {
        // Lowered only when leaving the on state while the video HDR value is 0. std::max turns 5
        // into 0 rather than -5.
        if (previous == 1 && GetModule(ModuleEnhancedBrightness::kType)->GetValue() == 0) {
            PowerPlan::SetDisplayBrightness(std::max(0, PowerPlan::GetDisplayBrightness() - kStep));
        }
        // The video HDR setting gets onOff as text, so any value other than 1 is passed on as it
        // is.
        VideoHdr(std::to_wstring(onOff));
    }
    ColorGPUCommon::NotifyColorEngine(kMsgLace, 0, onOff);
}
