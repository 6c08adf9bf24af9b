/*
 * Builds the listing data and text keys of a locally handled on/off view, whose two description
 * texts are joined by one line break. It also builds a rule that enables the switch only on mains
 * power and carries an extra note key; ViewPowerSourceRule applies both.
 */
#include "ui/settings/ViewMaxPerformanceBmi01.h"

namespace {

ViewOnOff::Definition Make()
{
    ViewOnOff::Definition definition;
    definition.category = 2;
    definition.page = 9;
    definition.moduleType = 13;
    definition.titleKey = L"PC_NORVANESETTINGS_MAXPERFORMANCE_TITLE";
    definition.descriptionKey = L"PC_NORVANESETTINGS_MAXPERFORMANCE_DESC";
    definition.joiner = L"\r\n";
    definition.secondDescriptionKey = L"PC_NORVANESETTINGS_MAXPERFORMANCE_DESC_FN";
    return definition;
}

ViewPowerSourceRule::Rule MainsOnly()
{
    ViewPowerSourceRule::Rule rule;
    rule.enabledOn = ViewPowerSourceRule::EnabledOn::MainsPower;
    rule.onWhen = ViewPowerSourceRule::OnWhen::One;
    rule.noteKey = L"PC_NORVANESETTINGS_MAXPERFORMANCE_DESC_AC";
    return rule;
}

}  // namespace

ViewMaxPerformanceBmi01::ViewMaxPerformanceBmi01() : ViewPowerSourceRule(Make(), MainsOnly()) {}
