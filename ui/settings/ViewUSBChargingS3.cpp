/*
 * Defines the switch for USB charging during sleep as a plain ViewOnOff: module type 4 on the
 * local path, category 1, page 5. It shares its title and warning keys with the view for charging
 * while off.
 */
#include "ui/settings/ViewUSBChargingS3.h"

namespace {

ViewOnOff::Definition Make()
{
    ViewOnOff::Definition definition;
    definition.category = 1;
    definition.page = 5;
    definition.moduleType = 4;
    definition.path = ViewOnOff::Path::Local;
    definition.titleKey = L"PC_NORVANESETTINGS_USBCHARGING_TITLE";
    definition.descriptionKey = L"PC_NORVANESETTINGS_USBCHARGINGS3_DESC";
    definition.joiner = L"\r\n";
    definition.secondDescriptionKey = L"PC_NORVANESETTINGS_USBCHARGING_WARNING";
    return definition;
}

}  // namespace

ViewUSBChargingS3::ViewUSBChargingS3() : ViewOnOff(Make()) {}
