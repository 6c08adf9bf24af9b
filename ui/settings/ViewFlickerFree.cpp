/*
 * Supplies the listing data and text keys of a service-backed on/off view; ViewOnOff then drives
 * it entirely.
 */
#include "ui/settings/ViewFlickerFree.h"

namespace {

ViewOnOff::Definition Make()
{
    ViewOnOff::Definition definition;
    definition.category = 4;
    definition.page = 23;
    definition.moduleType = 25;
    definition.path = ViewOnOff::Path::Service;
    definition.titleKey = L"PC_NORVANESETTINGS_FLICKERFREE_TITLE";
    definition.descriptionKey = L"PC_NORVANESETTINGS_FLICKERFREE_DESC";
    return definition;
}

}  // namespace

ViewFlickerFree::ViewFlickerFree() : ViewOnOff(Make()) {}
