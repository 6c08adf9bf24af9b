#pragma once

#include "ui/settings/ViewOnOff.h"

// The on/off view of flicker-free mode, the panel without low-brightness dimming (module type 25, through the
// system-support service).
class ViewFlickerFree : public ViewOnOff {
public:
    ViewFlickerFree();
};
