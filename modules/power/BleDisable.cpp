/*
 * Notice state 0: on AC, or when the extender goes off, it checks again and may move to state 1.
 */
#include "modules/power/BleDisable.h"

#include "foundation/Logger.h"
#include "modules/power/BleNotifyHandler.h"

BleDisable& BleDisable::Instance()
{
    static BleDisable state;
    return state;
}

void BleDisable::OnUpdate()
{
    LogDebug(L"BleDisable::OnUpdate");
    // When CheckDisable returns true it asks for state 0, which is already current, so SetCurrent
    // returns without running this update again.
    if (!CheckDisable()) {
        BleNotifyHandler::Instance().SetCurrent(BleNotifyHandler::kWaitStep1);
    }
}

void BleDisable::OnAC()
{
    LogDebug(L"BleDisable::OnAC");
    OnUpdate();
}

void BleDisable::OnDC() { LogDebug(L"BleDisable::OnDC"); }

void BleDisable::OnBleOn() { LogDebug(L"BleDisable::OnBleOn"); }

void BleDisable::OnBleOff()
{
    LogDebug(L"BleDisable::OnBleOff");
    OnUpdate();
}
