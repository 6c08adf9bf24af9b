/*
 * Generic on/off view driven entirely by its Definition. The listing text is built from its keys,
 * and support, reading and switching go either to the module registry in this process or to the
 * service singleton, as path chooses. A switch change is written and then read back; if the read
 * differs or the service call fails, the toggle is reset, the failure is logged and a notice is
 * posted to the current settings window.
 */
#include "ui/settings/ViewOnOff.h"

#include "foundation/LocalizedString.h"
#include "messaging/EventHelper.h"
#include "foundation/Logger.h"
#include "modules/framework/ModuleNameTable.h"
#include "modules/framework/ModuleRegistry.h"
#include "platform/SystemError.h"
#include "ui/settings/DlgNorvaneSettings.h"
#include "ui/settings/SettingsMessages.h"
#include "ui/toolkit/WtsMessageEvent.h"

#include <optional>

ViewOnOff::ViewOnOff(const Definition& definition) : definition_(definition) {}

ViewInfoRecord ViewOnOff::GetInfo()
{
    ViewInfoRecord info;
    info.category = definition_.category;
    info.page = definition_.page;
    info.moduleType = definition_.moduleType;
    info.title = GetLocalizedString(definition_.titleKey);
    info.description = GetLocalizedString(definition_.descriptionKey);
    // The second text is appended only when its key is set; for example, joiner "\r\n" puts it on
    // the next line.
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
    // The state is read now and applied when the closure runs; the redraw waits until the toggle
    // window exists.
    return [this, on] {
        toggle_.SetOn(on);
        if (toggle_.IsWindow()) {
            RequestRender();
        }
    };
}

void ViewOnOff::OnMainSwitch(bool on)
{
    // The change is read back: a toggle never shows a state the feature is not in.
    const int wanted = on ? 1 : 0;
    std::optional<int> now;
    // The local path has no status to report, so only its read-back decides success there.
    uint32_t status = platform::SystemError::kSuccess;
    if (definition_.path == Path::Local) {
        IModule* module = GetModule(definition_.moduleType);
        module->SetOnOff(wanted);
        now = module->GetOnOff();
    } else {
        status = EventHelper::Instance().SetOnOff(definition_.moduleType, wanted);
        now = EventHelper::Instance().QueryOnOff(definition_.moduleType);
    }
    // An empty now never compares equal to wanted, so an unreadable state counts as a failure even
    // with a success status.
    if (status == platform::SystemError::kSuccess && now == wanted) {
        return;
    }
    // Back to what the feature reads, or to where it was when it cannot be read.
    const bool shown = now == 1 ? true : now == 0 ? false : !on;
    LogError(L"ViewOnOff::OnMainSwitch [" + ModuleNameTable::ModuleTypeName(definition_.moduleType) + L"] " +
             std::to_wstring(wanted) + L" did not take, reads " + (now ? std::to_wstring(*now) : L"nothing") +
             L", Err=" + platform::SystemError::MessageText(status));
    toggle_.SetOn(shown);
    if (toggle_.IsWindow()) {
        RequestRender();
    }
    // The notice is posted only when a settings window is current; otherwise the failure is only
    // logged and shown by the reset toggle.
    if (DlgNorvaneSettings* window = DlgNorvaneSettings::Current()) {
        Wts::WtsMessageEvent::Post(window->GetSafeHwnd(), SETTINGS_MSG_NOTICE, 0, 0,
                              GetLocalizedString(L"PC_NORVANESETTINGS_NOTICE_CHANGE_FAILED"));
    }
}
