#pragma once

#include "ui/settings/ViewOnOff.h"

// The on/off view of outdoor mode, full brightness with the outdoor enhancement (module type 27, through the
// system-support service).
class ViewOutdoorPlus : public ViewOnOff {
public:
    ViewOutdoorPlus();
};
