#pragma once

#include "modules/power/AbstractBleNotiState.h"

// Notice state 2. Warned once; at 5 days the second warning, the extender goes on.
class BleWaitStep2 : public AbstractBleNotiState {
public:
    static BleWaitStep2& Instance();

    void OnUpdate() override;
    void OnAC() override;
    void OnDC() override;
    void OnBleOn() override;
    void OnBleOff() override;

private:
    BleWaitStep2() : AbstractBleNotiState(2) {}
};
