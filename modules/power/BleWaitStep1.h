#pragma once

#include "modules/power/AbstractBleNotiState.h"

// Notice state 1. Waiting for the day count to reach 2: then the first warning.
class BleWaitStep1 : public AbstractBleNotiState {
public:
    static BleWaitStep1& Instance();

    void OnUpdate() override;
    void OnAC() override;
    void OnDC() override;
    void OnBleOn() override;
    void OnBleOff() override;

private:
    BleWaitStep1() : AbstractBleNotiState(1) {}
};
