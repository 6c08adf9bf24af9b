#pragma once

#include "ui/settings/ViewOnOff.h"

// The on/off view of the colour engine's AMOLED photo mode (module type 9, through the system-support service).
class ViewAmoledPhoto : public ViewOnOff {
public:
    ViewAmoledPhoto();
};
