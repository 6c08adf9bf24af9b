/*
 * Defines the switch for USB charging while off as a plain ViewOnOff: module type 2 on the local
 * path, category 1, page 4, with the warning as a second description. It differs from the sleep
 * variant only in page, module type and first description.
 */
#include "ui/settings/ViewUSBCharging.h"

namespace {

ViewOnOff::Definition Make()
{
    ViewOnOff::Definition definition;
    definition.category = 1;
    definition.page = 4;
    definition.moduleType = 2;
    definition.path = ViewOnOff::Path::Local;
    definition.titleKey = L"PC_NORVANESETTINGS_USBCHARGING_TITLE";
    definition.descriptionKey = L"PC_NORVANESETTINGS_USBCHARGINGS4_DESC";
    definition.joiner = L"\r\n";
    definition.secondDescriptionKey = L"PC_NORVANESETTINGS_USBCHARGING_WARNING";
    return definition;
}

}  // namespace

ViewUSBCharging::ViewUSBCharging() : ViewOnOff(Make()) {}
