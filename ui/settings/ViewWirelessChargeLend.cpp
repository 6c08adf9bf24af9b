/*
 * Wireless charge lending as a ViewPowerSourceRule. Its ToggleEnabled override decides from the
 * battery level, the power source and the service's external-battery value. Its QueryActive reads
 * that value first and forces the switch off while the switch is disabled.
 */
#include "ui/settings/ViewWirelessChargeLend.h"

#include "messaging/EventHelper.h"

namespace {

constexpr int kTypeExternalBattery = 20;

ViewOnOff::Definition Make()
{
    ViewOnOff::Definition definition;
    definition.category = 2;
    definition.page = 7;
    definition.moduleType = 26;
    definition.titleKey = L"PC_NORVANESETTINGS_WCL_TITLE";
    definition.descriptionKey = L"PC_NORVANESETTINGS_WCL_DESCNEW";
    return definition;
}

ViewPowerSourceRule::Rule Lending()
{
    ViewPowerSourceRule::Rule rule;
    rule.enabledOn = ViewPowerSourceRule::EnabledOn::AnyPowerSource;
    rule.onWhen = ViewPowerSourceRule::OnWhen::NonZero;
    rule.noteKey = L"PC_NORVANESETTINGS_WCL_DESC_DISABLED";
    return rule;
}

}  // namespace

ViewWirelessChargeLend::ViewWirelessChargeLend() : ViewPowerSourceRule(Make(), Lending()) {}

bool ViewWirelessChargeLend::ToggleEnabled(const platform::PowerSupply::Status& power) const
{
    // Example: at 45 % lending is allowed on any power source. At 25 %, or with the level unknown,
    // it is allowed only on mains power with an external-battery value of 0.
    if (power.batteryLifePercent != platform::PowerSupply::kUnknown &&
        power.batteryLifePercent > kMinBatteryPercent) {
        return true;
    }
    return power.acLineStatus == 1 && externalBattery_ == 0;
}

std::function<void()> ViewWirelessChargeLend::QueryActive()
{
    // Read before the rule is applied: it decides with the external battery too.
    externalBattery_ = EventHelper::Instance().GetValue(kTypeExternalBattery);
    // The base query calls the override above, so externalBattery_ must already hold the fresh
    // value.
    std::function<void()> apply = ViewPowerSourceRule::QueryActive();
    return [this, apply] {
        apply();
        // A switch that cannot be used shows off, whatever the pad reads.
        if (!IsToggleEnabled()) {
            toggle_.SetOn(false);
        }
    };
}
