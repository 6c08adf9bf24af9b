/*
 * Supplies the quiet mode's pieces to PowerSchemeMode: the section, key, Power saver scheme and
 * toast it is built with; support only when type 38 is unsupported and the firmware gives the
 * expected answer; and the firmware call and the resets of two other modes that its switch uses.
 */
#include "modules/power/ModuleSlientMode.h"

#include "modules/framework/ModuleRegistry.h"
#include "modules/power/FirmwareRequest.h"

namespace {

constexpr int kTypeBatteryPlus = 14;
constexpr int kTypeMaxPerformance = 13;
constexpr int kTypePerformanceMode = 38;

}  // namespace

ModuleSlientMode::ModuleSlientMode()
    : PowerSchemeMode({kSection, L"SilentMode", PowerPlan::kPowerSaver, L"TOAST_SILENTMODE"})
{
}

bool ModuleSlientMode::OnSupport()
{
    // Type 38 is checked first, so machines with the three-step mode never receive the firmware
    // question.
    if (GetModule(kTypePerformanceMode)->Support()) {
        return false;
    }
    // The question carries the enable bytes but is none: the answer is d0 0xDD, d1 0xCC.
    FirmwareRequest fw;
    return fw.Call(0x31, {0xBB, 0xAA}) && fw.D(0) == 0xDD && fw.D(1) == 0xCC;
}

void ModuleSlientMode::OnServiceStart()
{
    // Quiet mode found on at start is switched off, so it never outlasts a service restart.
    if (GetOnOff() == 1) {
        SetOnOff(0);
    }
}

void ModuleSlientMode::ResetOthers()
{
    // Turning quiet mode on or off resets Battery plus (14) and Max performance (13).
    GetModule(kTypeBatteryPlus)->CustomData(L"Reset");
    GetModule(kTypeMaxPerformance)->CustomData(L"Reset");
}

void ModuleSlientMode::SendFirmware(int onOff)
{
    FirmwareRequest fw;
    if (onOff == 1) {
        fw.Call(0x32, {0x01, 0x00, 0x81});
    } else {
        // Off sends the function with no data bytes.
        fw.Call(0x32, {});
    }
}
