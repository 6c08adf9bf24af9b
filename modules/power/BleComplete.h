#pragma once

#include "modules/power/AbstractBleNotiState.h"

// Notice state 3. The extender was switched on by the machine; unplugging switches it off again.
class BleComplete : public AbstractBleNotiState {
public:
    static BleComplete& Instance();

    void OnUpdate() override;
    void OnAC() override;
    void OnDC() override;
    void OnBleOn() override;
    void OnBleOff() override;

private:
    BleComplete() : AbstractBleNotiState(3) {}
};
