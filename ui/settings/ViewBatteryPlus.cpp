/*
 * Builds the battery-only switch from a ViewOnOff definition for module type 14, with the path
 * left at its default, and a ViewPowerSourceRule rule that also adds a battery note.
 */
#include "ui/settings/ViewBatteryPlus.h"

namespace {

ViewOnOff::Definition Make()
{
    ViewOnOff::Definition definition;
    definition.category = 2;
    definition.page = 10;
    definition.moduleType = 14;
    definition.titleKey = L"PC_NORVANESETTINGS_BATTERYPLUS_TITLE";
    definition.descriptionKey = L"PC_NORVANESETTINGS_BATTERYPLUS_DESC";
    definition.joiner = L"\r\n";
    definition.secondDescriptionKey = L"PC_NORVANESETTINGS_BATTERYPLUS_DESC_FN";
    return definition;
}

ViewPowerSourceRule::Rule BatteryOnly()
{
    ViewPowerSourceRule::Rule rule;
    rule.enabledOn = ViewPowerSourceRule::EnabledOn::BatteryPower;
    rule.onWhen = ViewPowerSourceRule::OnWhen::One;
    rule.noteKey = L"PC_NORVANESETTINGS_BATTERYPLUS_DESC_DC";
    return rule;
}

}  // namespace

ViewBatteryPlus::ViewBatteryPlus() : ViewPowerSourceRule(Make(), BatteryOnly()) {}

bool ViewBatteryPlus::ToggleEnabled(const platform::PowerSupply::Status& power) const
{
    // Example: an acLineStatus of 1 disables the toggle, and 0 or any other reported value leaves
    // it enabled.
    return power.acLineStatus != 1;
}
