/*
 * Supplies the on/off view's fixed definition for AMOLED photo: category 4, page 21, module type
 * 9, service path, localized title and description keys.
 */
#include "ui/settings/ViewAmoledPhoto.h"

namespace {

ViewOnOff::Definition Make()
{
    ViewOnOff::Definition definition;
    definition.category = 4;
    definition.page = 21;
    definition.moduleType = 9;
    definition.path = ViewOnOff::Path::Service;
    definition.titleKey = L"PC_NORVANESETTINGS_AMOLEDPHOTO_TITLE";
    definition.descriptionKey = L"PC_NORVANESETTINGS_AMOLEDPHOTO_DESC";
    return definition;
}

}  // namespace

ViewAmoledPhoto::ViewAmoledPhoto() : ViewOnOff(Make()) {}
