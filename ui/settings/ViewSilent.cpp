/*
 * Defines silent mode as a ViewOnOff on the service path (module type 3, category 1, page 3). Only
 * its state query is replaced: it reads the module and returns a closure that sets the switch and
 * repaints once the switch has a window.
 */
#include "ui/settings/ViewSilent.h"

#include "messaging/EventHelper.h"

namespace {

ViewOnOff::Definition Make()
{
    ViewOnOff::Definition definition;
    definition.category = 1;
    definition.page = 3;
    definition.moduleType = 3;
    definition.path = ViewOnOff::Path::Service;
    definition.titleKey = L"PC_NORVANESETTINGS_SILENT_TITLE";
    definition.descriptionKey = L"PC_NORVANESETTINGS_SILENT_DESC";
    return definition;
}

}  // namespace

ViewSilent::ViewSilent() : ViewOnOff(Make()) {}

std::function<void()> ViewSilent::QueryActive()
{
    // No answer (the service cannot be asked) shows off.
    const bool on = EventHelper::Instance().QueryOnOff(GetDefinition().moduleType).value_or(0) != 0;
    return [this, on] {
        toggle_.SetOn(on);
        if (toggle_.IsWindow()) {
            RequestRender();
        }
    };
}
