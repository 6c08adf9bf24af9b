#pragma once

#include "ui/settings/ViewOnOff.h"

// The on/off view of USB charging while the notebook is off (module type 2, in this process).
class ViewUSBCharging : public ViewOnOff {
public:
    ViewUSBCharging();
};
