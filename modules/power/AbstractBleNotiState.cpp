/*
 * Shared checks of the notice states: whether the system reports AC power, and the test that sends
 * any state back to 0.
 */
#include "modules/power/AbstractBleNotiState.h"

#include "foundation/Logger.h"
#include "modules/framework/ModuleRegistry.h"
#include "modules/power/BleNotifyHandler.h"
#include "modules/power/ModuleBatteryLifeExtenderPlus.h"
#include "platform/PowerSupply.h"

std::wstring AbstractBleNotiState::Name() const { return BleNotifyHandler::StateName(number_); }

bool AbstractBleNotiState::OnAcPower()
{
    platform::PowerSupply::Status status;
    // Any status value other than 1 reads as battery.
    return platform::PowerSupply::GetStatus(status) && status.acLineStatus == 1;
}

bool AbstractBleNotiState::CheckDisable()
{
    LogDebug(L"BleNotiState::CheckDisable - " + Name());
    BleNotifyHandler& handler = BleNotifyHandler::Instance();
    // Support() runs first; the power status and the extender are read only when the firmware
    // reports support.
    if (handler.Support() && OnAcPower() && GetModule(ModuleBatteryLifeExtenderPlus::kType)->GetOnOff() != 1) {
        return false;
    }
    handler.SetCurrent(BleNotifyHandler::kDisable);
    return true;
}
