#pragma once

#include "ui/settings/ViewOnOff.h"

// The on/off view of USB charging while the notebook sleeps (module type 4, in this process).
class ViewUSBChargingS3 : public ViewOnOff {
public:
    ViewUSBChargingS3();
};
