#pragma once

#include "ui/settings/ViewOnOff.h"

// The on/off view of boot on lid opening (module type 1, in this process).
class ViewAutoBoot : public ViewOnOff {
public:
    ViewAutoBoot();
};
