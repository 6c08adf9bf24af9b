#pragma once

#include "ui/settings/ViewOnOff.h"

// The on/off view of the panel's local contrast enhancement (module type 29, in this process).
class ViewDisplayLace : public ViewOnOff {
public:
    ViewDisplayLace();
};
