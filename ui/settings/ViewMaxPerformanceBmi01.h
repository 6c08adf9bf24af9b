#pragma once

#include "ui/settings/ViewPowerSourceRule.h"

// The on/off view of maximum performance (module type 13, through the
// system-support service): the switch can be used only on mains power.
class ViewMaxPerformanceBmi01 : public ViewPowerSourceRule {
public:
    ViewMaxPerformanceBmi01();
};
