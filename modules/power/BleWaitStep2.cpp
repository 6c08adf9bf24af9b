/*
 * Notice state 2, entered after the first toast. An update reads the day stage. Stage 1 sends the
 * handler back to state 1. Stage 3 shows the second toast, switches the battery life extender
 * module on, refreshes the client and moves to the complete state. Any other stage keeps waiting
 * here, and DC power or the extender being switched on leads to disable.
 */
#include "modules/power/BleWaitStep2.h"

#include "foundation/Logger.h"
#include "messaging/EventHelper.h"
#include "modules/framework/ModuleRegistry.h"
#include "modules/power/BleNotifyHandler.h"
#include "modules/power/ModuleBatteryLifeExtenderPlus.h"

BleWaitStep2& BleWaitStep2::Instance()
{
    static BleWaitStep2 state;
    return state;
}

void BleWaitStep2::OnUpdate()
{
    LogDebug(L"BleWaitStep2::OnUpdate");
    if (CheckDisable()) {
        return;
    }
    BleNotifyHandler& handler = BleNotifyHandler::Instance();
    const auto stage = handler.GetAcInDays();
    // With no stage yet, nothing changes.
    if (!stage) {
        return;
    }
    // Stage 2, and any stage other than 1 or 3, falls through both branches and stays in this
    // state.
    if (*stage == 1) {
        handler.SetCurrent(BleNotifyHandler::kWaitStep1);
    } else if (*stage == 3) {
        EventHelper::Instance().ShowToast(L"TOAST_BATTERY_PROTECT_2");
        // Passes OnBleOn to this state first, which starts over at 0; the move to 3 follows.
        GetModule(ModuleBatteryLifeExtenderPlus::kType)->SetOnOff(1);
        EventHelper::Instance().RefreshClient();
        handler.SetCurrent(BleNotifyHandler::kComplete);
    }
}

void BleWaitStep2::OnAC() { LogDebug(L"BleWaitStep2::OnAC"); }

void BleWaitStep2::OnDC()
{
    LogDebug(L"BleWaitStep2::OnDC");
    BleNotifyHandler::Instance().SetCurrent(BleNotifyHandler::kDisable);
}

void BleWaitStep2::OnBleOn()
{
    LogDebug(L"BleWaitStep2::OnBleOn");
    BleNotifyHandler::Instance().SetCurrent(BleNotifyHandler::kDisable);
}

void BleWaitStep2::OnBleOff() { LogDebug(L"BleWaitStep2::OnBleOff"); }
