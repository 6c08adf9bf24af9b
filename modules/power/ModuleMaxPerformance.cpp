/*
 * Runs High performance through PowerSchemeMode, supplying the firmware step, the module to reset
 * and the events that end the mode.
 */
#include "modules/power/ModuleMaxPerformance.h"

#include "messaging/EventHelper.h"
#include "modules/framework/ModuleRegistry.h"
#include "modules/power/PerformanceRequest.h"
#include "platform/PowerSupply.h"

namespace {

constexpr int kTypeSilentMode = 3;
constexpr int kTypePerformanceMode = 38;

}  // namespace

ModuleMaxPerformance::ModuleMaxPerformance()
    : PowerSchemeMode({kSection, L"MaxPerformanceModeStatus", PowerPlan::kHighPerformance, L"TOAST_MAXPERFORMACNE"})
{
}

bool ModuleMaxPerformance::OnSupport()
{
    // The three-step mode (type 38) takes over when supported; otherwise the performance query's
    // first step must be 1.
    if (GetModule(kTypePerformanceMode)->Support()) {
        return false;
    }
    PerformanceRequest::Steps steps;
    return PerformanceRequest::Send(PerformanceRequest::kQuery, &steps) && steps[0] == 1;
}

void ModuleMaxPerformance::OnServiceStart()
{
    // A mode left on from before is switched off at start.
    if (Support() && GetOnOff() > 0) {
        SetOnOff(0);
    }
}

void ModuleMaxPerformance::OnServiceResume()
{
    if (!Support()) {
        return;
    }
    platform::PowerSupply::Status power;
    // An unreadable power status counts as battery, so the mode is reset.
    if (!platform::PowerSupply::GetStatus(power) || power.acLineStatus != 1) {
        Reset();
    }
}

void ModuleMaxPerformance::OnACDCChange(bool acPower)
{
    if (!Support()) {
        return;
    }
    if (acPower) {
        // On mains the mode stays as it is; only the client is refreshed.
        EventHelper::Instance().RefreshClient();
    } else {
        Reset();
    }
}

// Sends "Reset" to the type 3 module through its custom data.
void ModuleMaxPerformance::ResetOthers() { GetModule(kTypeSilentMode)->CustomData(L"Reset"); }

void ModuleMaxPerformance::SendFirmware(int onOff)
{
    // Any value but 1 sends optimised.
    PerformanceRequest::Send(onOff == 1 ? PerformanceRequest::kPerformance : PerformanceRequest::kOptimised);
}
