#include "ui/settings/ViewOnOff.h"

#include "foundation/LocalizedString.h"
#include "messaging/EventHelper.h"
#include "modules/framework/ModuleRegistry.h"

ViewOnOff::ViewOnOff(const Definition& definition) : definition_(definition) {}

ViewInfoRecord ViewOnOff::GetInfo()
{
    ViewInfoRecord info;
    info.category = definition_.category;
    info.page = definition_.page;
    info.moduleType = definition_.moduleType;
    info.title = GetLocalizedString(definition_.titleKey);
    info.description = GetLocalizedString(definition_.descriptionKey);
    if (definition_.secondDescriptionKey != nullptr) {
        info.description += definition_.joiner;
        info.description += GetLocalizedString(definition_.secondDescriptionKey);
    }
    return info;
}

bool ViewOnOff::IsSupported()
{
    if (definition_.path == Path::Local) {
        return GetModule(definition_.moduleType)->Support();
    }
    return EventHelper::Instance().Support(definition_.moduleType);
}

std::function<void()> ViewOnOff::QueryActive()
{
    bool on = false;
    if (definition_.path == Path::Local) {
        on = GetModule(definition_.moduleType)->GetOnOff() != 0;
    } else {
        on = EventHelper::Instance().GetOnOff(definition_.moduleType);
    }
    return [this, on] {
        toggle_.SetOn(on);
        if (toggle_.IsWindow()) {
            RequestRender();
        }
    };
}

void ViewOnOff::OnMainSwitch(bool on)
{
    if (definition_.path == Path::Local) {
        GetModule(definition_.moduleType)->SetOnOff(on ? 1 : 0);
    } else {
        EventHelper::Instance().SetOnOff(definition_.moduleType, on ? 1 : 0);
    }
}
