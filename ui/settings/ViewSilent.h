#pragma once

#include "ui/settings/ViewOnOff.h"

// The on/off view of silent mode, which keeps the fan quiet by limiting
// performance (module type 3, through the system-support service).
class ViewSilent : public ViewOnOff {
public:
    ViewSilent();

    // The switch shows on for every answer of the module but 0.
    std::function<void()> QueryActive() override;
};
