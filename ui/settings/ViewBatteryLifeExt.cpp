/*
 * Supplies ViewOnOff with the battery life extender's definition: category 2, page 8, module type
 * 6, the local path and a description joined from two keys.
 */
#include "ui/settings/ViewBatteryLifeExt.h"

namespace {

ViewOnOff::Definition Make()
{
    ViewOnOff::Definition definition;
    definition.category = 2;
    definition.page = 8;
    definition.moduleType = 6;
    definition.path = ViewOnOff::Path::Local;
    definition.titleKey = L"ORBIT_PROTECT_BATTERY_TMBODY";
    definition.descriptionKey = L"PC_NORVANESETTINGS_BLEPLUS_DESC";
    // A blank line separates the first description text from the second.
    definition.joiner = L"\r\n\r\n";
    definition.secondDescriptionKey = L"PC_NORVANESETTINGS_BLEPLUS_FUNC";
    return definition;
}

}  // namespace

ViewBatteryLifeExt::ViewBatteryLifeExt() : ViewOnOff(Make()) {}
