/*
 * Supplies ViewOnOff with the boot switch's fixed definition: category 1, page 2, module type 1,
 * the local path, and the title and description keys.
 */
#include "ui/settings/ViewAutoBoot.h"

namespace {

ViewOnOff::Definition Make()
{
    ViewOnOff::Definition definition;
    definition.category = 1;
    definition.page = 2;
    definition.moduleType = 1;
    definition.path = ViewOnOff::Path::Local;
    definition.titleKey = L"PC_NORVANESETTINGS_AUTOBOOTING_TITLE";
    definition.descriptionKey = L"PC_NORVANESETTINGS_AUTOBOOTING_DESC";
    return definition;
}

}  // namespace

ViewAutoBoot::ViewAutoBoot() : ViewOnOff(Make()) {}
