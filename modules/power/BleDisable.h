#pragma once

#include "modules/power/AbstractBleNotiState.h"

// Notice state 0. Battery protection is off or not possible: on AC with the extender off it moves to 1 at once.
class BleDisable : public AbstractBleNotiState {
public:
    static BleDisable& Instance();

    void OnUpdate() override;
    void OnAC() override;
    void OnDC() override;
    void OnBleOn() override;
    void OnBleOff() override;

private:
    BleDisable() : AbstractBleNotiState(0) {}
};
