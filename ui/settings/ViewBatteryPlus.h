#pragma once

#include "ui/settings/ViewPowerSourceRule.h"

// The on/off view of Vadeder Uzar (module type 14, through the system-support
// service): the switch shows on only while the module answers 1, and it is
// disabled on mains power, with a note that the mode works on battery.
class ViewBatteryPlus : public ViewPowerSourceRule {
public:
    ViewBatteryPlus();

    // Disabled on mains power only: a machine that cannot tell its power source keeps the switch.
    bool ToggleEnabled(const platform::PowerSupply::Status& power) const override;
};
