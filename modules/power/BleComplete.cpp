/*
 * Notice state 3: it stays put while on AC with the extender on, and on battery it switches the
 * extender off and drops to state 0.
 */
#include "modules/power/BleComplete.h"

#include "foundation/Logger.h"
#include "messaging/EventHelper.h"
#include "modules/framework/ModuleRegistry.h"
#include "modules/power/BleNotifyHandler.h"
#include "modules/power/ModuleBatteryLifeExtenderPlus.h"

BleComplete& BleComplete::Instance()
{
    static BleComplete state;
    return state;
}

void BleComplete::OnUpdate()
{
    LogDebug(L"BleComplete::OnUpdate");
    // On AC, an extender value other than 0 keeps state 3; an extender switched off sends the
    // machine back to state 1.
    if (!OnAcPower()) {
        OnDC();
    } else if (GetModule(ModuleBatteryLifeExtenderPlus::kType)->GetOnOff() == 0) {
        OnBleOff();
    }
}

void BleComplete::OnAC() { LogDebug(L"BleComplete::OnAC"); }

void BleComplete::OnDC()
{
    LogDebug(L"BleComplete::OnDC");
    // The machine switched the extender on; on battery it switches it off again.
    GetModule(ModuleBatteryLifeExtenderPlus::kType)->SetOnOff(0);
    EventHelper::Instance().RefreshClient();
    // Here the machine is on battery, so CheckDisable in state 0's update finds no AC and the
    // machine stays in 0.
    BleNotifyHandler::Instance().SetCurrent(BleNotifyHandler::kDisable);
}

void BleComplete::OnBleOn() { LogDebug(L"BleComplete::OnBleOn"); }

void BleComplete::OnBleOff()
{
    LogDebug(L"BleComplete::OnBleOff");
    BleNotifyHandler::Instance().SetCurrent(BleNotifyHandler::kWaitStep1);
}
