#pragma once

#include "ui/settings/ViewOnOff.h"

// The on/off view of the battery life extender, which stops charging early (module type 6, in this process).
class ViewBatteryLifeExt : public ViewOnOff {
public:
    ViewBatteryLifeExt();
};
