#pragma once

#include "ui/settings/ViewPowerSourceRule.h"

#include <atomic>

// The on/off view of wireless charge lending (module type 26, through the
// system-support service). The pad may lend while the battery is known to be
// above 30 %, or on mains power with no external battery attached; otherwise
// the switch is disabled and shows off, with a note.
class ViewWirelessChargeLend : public ViewPowerSourceRule {
public:
    static constexpr int kMinBatteryPercent = 30;

    ViewWirelessChargeLend();

    std::function<void()> QueryActive() override;
    bool ToggleEnabled(const platform::PowerSupply::Status& power) const override;

private:
    // The service's value of the external battery (type 20), read as the view is shown.
    std::atomic<int> externalBattery_ {0};
};
