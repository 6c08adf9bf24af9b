/*
 * Notice state 1 of the battery-protection state machine, a singleton that BleNotifyHandler
 * switches to and from. An update reads the handler's AC-in day stage. Once the stage is present
 * and other than 1, it shows the first protection toast and moves the handler to state 2. DC power
 * or the extender being switched on moves the handler to the disable state.
 */
#include "modules/power/BleWaitStep1.h"

#include "foundation/Logger.h"
#include "messaging/EventHelper.h"
#include "modules/power/BleNotifyHandler.h"

BleWaitStep1& BleWaitStep1::Instance()
{
    static BleWaitStep1 state;
    return state;
}

void BleWaitStep1::OnUpdate()
{
    LogDebug(L"BleWaitStep1::OnUpdate");
    if (CheckDisable()) {
        return;
    }
    BleNotifyHandler& handler = BleNotifyHandler::Instance();
    const auto stage = handler.GetAcInDays();
    // With no stage yet, or stage 1, the handler stays in this state. Stage 2, 3 or any other
    // value gives the toast.
    if (!stage || *stage == 1) {
        return;
    }
    EventHelper::Instance().ShowToast(L"TOAST_BATTERY_PROTECT_1");
    handler.SetCurrent(BleNotifyHandler::kWaitStep2);
}

void BleWaitStep1::OnAC() { LogDebug(L"BleWaitStep1::OnAC"); }

void BleWaitStep1::OnDC()
{
    LogDebug(L"BleWaitStep1::OnDC");
    BleNotifyHandler::Instance().SetCurrent(BleNotifyHandler::kDisable);
}

void BleWaitStep1::OnBleOn()
{
    LogDebug(L"BleWaitStep1::OnBleOn");
    BleNotifyHandler::Instance().SetCurrent(BleNotifyHandler::kDisable);
}

void BleWaitStep1::OnBleOff() { LogDebug(L"BleWaitStep1::OnBleOff"); }
