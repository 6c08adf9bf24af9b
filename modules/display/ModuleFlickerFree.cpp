/*
 * Flicker-free mode is the inverse of the low-brightness value of the enhanced-brightness module:
 * on sends "0" and off sends "1".
 */
#include "modules/display/ModuleFlickerFree.h"

#include "modules/display/ModuleEnhancedBrightness.h"
#include "modules/framework/ModuleRegistry.h"
#include "modules/power/PowerPlan.h"

namespace {

IModule* EnhancedBrightness() { return GetModule(ModuleEnhancedBrightness::kType); }

}  // namespace

bool ModuleFlickerFree::OnSupport()
{
    std::wstring answer;
    EnhancedBrightness()->CustomData(L"LowBrightness Support", answer);
    return answer == L"1";
}

int ModuleFlickerFree::OnGetOnOff()
{
    std::wstring answer;
    EnhancedBrightness()->CustomData(L"LowBrightness Get", answer);
    // Only the number 0 means the dimming is off; no answer is no flicker-free mode.
    return answer == L"0" ? 1 : 0;
}

void ModuleFlickerFree::OnSetOnOff(int onOff)
{
    // Any onOff other than 0 counts as on and sends "0". The brightness nudge follows whether or
    // not the set reached the firmware.
    std::wstring value = onOff == 0 ? L"1" : L"0";
    EnhancedBrightness()->CustomData(L"LowBrightness Set", value);
    PowerPlan::NudgeDisplayBrightness();
}

// Sending the on state again writes 0 to the firmware once more.
void ModuleFlickerFree::ReapplyWhenOn()
{
    if (Support() && GetOnOff() == 1) {
        SetOnOff(1);
    }
}
