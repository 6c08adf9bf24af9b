/*
 * Builds a ViewOnOff definition for module type 29 on the local path. ViewOnOff does all the work.
 */
#include "ui/settings/ViewDisplayLace.h"

namespace {

ViewOnOff::Definition Make()
{
    ViewOnOff::Definition definition;
    definition.category = 4;
    definition.page = 18;
    definition.moduleType = 29;
    definition.path = ViewOnOff::Path::Local;
    definition.titleKey = L"PC_NORVANESETTINGS_MEDIAHDR_TITLE";
    definition.descriptionKey = L"PC_NORVANESETTINGS_MEDIAHDR_DESC";
    return definition;
}

}  // namespace

ViewDisplayLace::ViewDisplayLace() : ViewOnOff(Make()) {}
