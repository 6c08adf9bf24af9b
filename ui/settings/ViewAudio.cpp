/*
 * Shows the audio effect page as a mode drop-down in place of the base view's switch. QueryActive
 * reads the service's custom data and the module's value, then returns a closure that refills the
 * list and selects the current item. The automatic item comes first only when the service offers
 * it. A chosen item is mapped back to a mode value and written through the service. Choosing
 * automatic shows a popup unless its "do not show" setting is stored, and OnEvent records that
 * checkbox. IndexOf and ValueOf convert between list positions and mode values.
 */
#include "ui/settings/ViewAudio.h"

#include "foundation/LocalizedString.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "modules/framework/ModuleRegistry.h"
#include "ui/toolkit/FocusManager.h"

#include <QPainter>

#include <map>

namespace {

constexpr float kDropDownGap = 20.0f;
constexpr float kDropDownMinWidth = 216.0f;
constexpr float kDropDownWidth = 500.0f;
constexpr float kDropDownHeight = 32.0f;
constexpr float kBottomGap = 20.0f;

constexpr int kAuto = 0;
constexpr int kLastMode = 4;  // game

// The items after the automatic one, in mode order (1 standard to 4 game).
constexpr const wchar_t* kModeKeys[] = {L"PC_NORVANESETTINGS_MODE_AUDIO_STANDARD", L"PC_NORVANESETTINGS_MODE_AUDIO_MUSIC",
                                        L"PC_NORVANESETTINGS_MODE_AUDIO_MOVIE", L"PC_NORVANESETTINGS_MODE_AUDIO_GAME"};

}  // namespace

ViewAudio::ViewAudio() = default;

ViewInfoRecord ViewAudio::GetInfo()
{
    ViewInfoRecord info;
    info.category = 5;
    info.page = 24;
    info.moduleType = kModuleType;
    info.title = GetLocalizedString(L"PC_NORVANESETTINGS_AUDIOEFFECT_TITLE");
    return info;
}

bool ViewAudio::IsSupported() { return GetModule(kModuleType)->Support(); }

void ViewAudio::CreateControls()
{
    // The mode is the page's control; it has no switch of its own.
    toggle_.ShowWindow(false);
    dropDown_.Create(GetSafeHwnd(), kIdMode);
    dropDown_.SetMinWidth(Scaled(kDropDownMinWidth));
}

int ViewAudio::IndexOf(int value, bool withAuto)
{
    // Values 5 (another mode) and 6 (not identified) have no item, nor automatic without its item.
    const int first = withAuto ? kAuto : 1;
    // Without the automatic item, value 3 (movie) gives index 2, and 0 gives -1. With it, 3 gives
    // index 3.
    if (value < first || value > kLastMode) {
        return -1;
    }
    return withAuto ? value : value - 1;
}

int ViewAudio::ValueOf(int index, bool withAuto)
{
    // With the automatic item there are five entries, and index 4 gives 4 (game). Without it,
    // index 0 gives 1 (standard).
    const int count = withAuto ? kLastMode + 1 : kLastMode;
    if (index < 0 || index >= count) {
        return -1;
    }
    return withAuto ? index : index + 1;
}

std::function<void()> ViewAudio::QueryActive()
{
    EventHelper& service = EventHelper::Instance();
    const bool withAuto = EventHelper::TextToInt(service.CustomData(kModuleType, L"SupportAuto", L"")) != 0;
    const bool autoMode = EventHelper::TextToInt(service.CustomData(kModuleType, L"IsAutoMode", L"")) != 0;
    // The automatic item when automatic mode is on and offered; otherwise the driver's effect.
    const int value = withAuto && autoMode ? kAuto : GetModule(kModuleType)->GetValue();
    // The reads happen now, and the drop-down changes only when the caller runs the returned
    // closure, which also stores withAuto for OnControlEvent.
    return [this, withAuto, value] {
        withAuto_ = withAuto;
        dropDown_.ClearItems();
        if (withAuto) {
            dropDown_.AddItem(GetLocalizedString(L"PC_NORVANESETTINGS_MODE_AUTO"));
        }
        for (const wchar_t* key : kModeKeys) {
            dropDown_.AddItem(GetLocalizedString(key));
        }
        dropDown_.SetCurrentItem(IndexOf(value, withAuto));
        if (dropDown_.IsWindow()) {
            RequestRender();
        }
    };
}

int ViewAudio::DrawPage(QPainter& target, const QRect& rect)
{
    const int titleEnd = DrawTitle(target, true);
    const QRect dropRect(rect.left(), titleEnd + Scaled(kDropDownGap), Scaled(kDropDownWidth),
                         Scaled(kDropDownHeight));
    dropDown_.SetPosition(dropRect);
    dropDown_.Draw(target, dropRect);
    // QRect's bottom() is top plus height minus one, hence the +1. At scale 1 with the title
    // ending at 100, the drop-down spans 120 to 151, and the result is 172 minus rect.top.
    return dropRect.bottom() + 1 + Scaled(kBottomGap) - rect.top();
}

void ViewAudio::OnControlEvent(int id, intptr_t value)
{
    if (id != kIdMode) {
        return;
    }
    // Uses the withAuto_ stored when the list was last filled, so indexes match the items shown.
    const int mode = ValueOf(static_cast<int>(value), withAuto_);
    if (mode < 0) {
        return;
    }
    // The mode is written before the popup check, so the popup never holds back the change.
    EventHelper::Instance().SetValue(kModuleType, mode);
    if (mode != kAuto) {
        return;
    }
    std::wstring doNotShow;
    SettingsDataBase::Get(kSection, kDoNotShow, doNotShow);
    if (doNotShow == L"1") {
        return;
    }
    PopupRecord record;
    record.id = kPopupId;
    record.title = GetLocalizedString(L"PC_NORVANESETTINGS_AUDIOEFFECT_TITLE");
    record.message = GetLocalizedString(L"PC_NORVANESETTINGS_POPUP_AUTOAUDIO");
    record.okText = GetLocalizedString(L"PC_NORVANESETTINGS_COMMON_BTN_OK");
    popup_.Setup(record, GetLocalizedString(L"PC_NORVANESETTINGS_POPUP_DONOTSHOW"));
    PopupBase::ShowPopup(popup_);
}

void ViewAudio::OnEvent(const std::wstring& name, const std::wstring& data)
{
    PopupCheckMessage::StoreTick(name, data, kPopupId, kSection, kDoNotShow);
}

// Only the drop-down takes focus; the hidden switch is not registered.
void ViewAudio::CollectFocusables() { Wts::FocusManager::Instance().Add(&dropDown_); }
