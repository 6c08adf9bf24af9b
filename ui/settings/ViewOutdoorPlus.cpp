/*
 * Builds the fixed definition for the ViewOnOff base: category, page, module type 27, the service
 * path, and the title and description text keys.
 */
#include "ui/settings/ViewOutdoorPlus.h"

namespace {

ViewOnOff::Definition Make()
{
    ViewOnOff::Definition definition;
    definition.category = 4;
    definition.page = 22;
    definition.moduleType = 27;
    definition.path = ViewOnOff::Path::Service;
    definition.titleKey = L"PC_NORVANESETTINGS_OUTDOORPLUS_TITLE";
    definition.descriptionKey = L"PC_NORVANESETTINGS_OUTDOORPLUS_DESC";
    return definition;
}

}  // namespace

ViewOutdoorPlus::ViewOutdoorPlus() : ViewOnOff(Make()) {}
