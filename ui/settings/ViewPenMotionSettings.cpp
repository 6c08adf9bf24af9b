/*
 * Edits the global gesture actions of the pen module (module type 28) and provides the static
 * helpers the per-application page reuses. Local passes a key and an input text to the module's
 * CustomData and returns the string as that call left it. StoreAction builds a JSON map of App,
 * Gesture and Action for "SetGestureAction". PenRemoteUsable combines the service's on/off with
 * the Bluetooth panel state. QueryActive reads both the usable state and the "GLOBAL" actions, and
 * its closure enables and fills the drop-downs.
 */
#include "ui/settings/ViewPenMotionSettings.h"

#include "foundation/LocalizedString.h"
#include "foundation/Logger.h"
#include "foundation/SysUtil.h"
#include "messaging/EventHelper.h"
#include "messaging/SerializeUtil.h"
#include "modules/devices/PenActionTable.h"
#include "modules/framework/ModuleRegistry.h"
#include "ui/toolkit/FocusManager.h"

#include <QPainter>

namespace {

constexpr float kDescriptionGap = 20.0f;
constexpr float kBottomGap = 20.0f;

// The global list, in the order the page offers it.
std::vector<const wchar_t*> GlobalActions()
{
    return {L"PC_NORVANESETTINGS_BTSTYLO_PLAYPAUSE", L"PC_NORVANESETTINGS_BTSTYLO_MUTE",
            L"PC_NORVANESETTINGS_BTSTYLO_VOLUMEUP",  L"PC_NORVANESETTINGS_BTSTYLO_VOLUMEDOWN",
            L"PC_NORVANESETTINGS_BTSTYLO_SKIPBACK",  L"PC_NORVANESETTINGS_BTSTYLO_SKIPFORWARD",
            L"PC_NORVANESETTINGS_BTSTYLO_UP",        L"PC_NORVANESETTINGS_BTSTYLO_DOWN",
            L"PC_NORVANESETTINGS_BTSTYLO_LEFT",      L"PC_NORVANESETTINGS_BTSTYLO_RIGHT",
            L"PC_NORVANESETTINGS_BTSTYLO_ENTER",     L"PC_NORVANESETTINGS_BTSTYLO_ESC",
            L"PC_NORVANESETTINGS_BTSTYLO_SLEEP",     L"PC_NORVANESETTINGS_BTSTYLO_DONOTHING"};
}

}  // namespace

ViewPenMotionSettings::ViewPenMotionSettings() : rows_(GlobalActions(), false) {}

// The result flag of CustomData is not checked; only the string is returned.
std::wstring ViewPenMotionSettings::Local(const std::wstring& key, const std::wstring& input)
{
    std::wstring value = input;
    GetModule(kModuleType)->CustomData(key, value);
    return value;
}

bool ViewPenMotionSettings::PenRemoteUsable()
{
    // Usable needs the switch on and the Bluetooth panel state exactly 1.
    return EventHelper::Instance().GetOnOff(kModuleType) && GetBluetoothPanelState() == 1;
}

// Rejects a row outside 0..kGestures-1 or a negative code before calling the module. The gesture
// name comes from PenActionTable::kGestures by row, so row 0 with code 5 sends App, Gesture
// kGestures[0] and Action "5".
bool ViewPenMotionSettings::StoreAction(const std::wstring& app, int row, int code)
{
    if (row < 0 || row >= PenGestureRows::kGestures || code < 0) {
        return false;
    }
    std::wstring value = SerializeUtil::Map2Json({{L"App", app},
                                                  {L"Gesture", std::wstring(PenActionTable::kGestures[static_cast<size_t>(row)])},
                                                  {L"Action", std::to_wstring(code)}});
    return GetModule(kModuleType)->CustomData(L"SetGestureAction", value);
}

ViewInfoRecord ViewPenMotionSettings::GetInfo()
{
    ViewInfoRecord info;
    info.category = 7;
    info.page = 27;
    info.moduleType = kModuleType;
    info.title = GetLocalizedString(L"PC_NORVANESETTINGS_ACTIONGB_TITLE");
    // The two description texts are joined with a line break.
    info.description = GetLocalizedString(L"PC_NORVANESETTINGS_ACTIONGB_DESC") + L"\r\n" +
                       GetLocalizedString(L"PC_NORVANESETTINGS_ACTIONGB_DESC1");
    return info;
}

bool ViewPenMotionSettings::IsSupported() { return EventHelper::Instance().Support(kModuleType); }

void ViewPenMotionSettings::CreateControls() { rows_.Create(GetSafeHwnd(), kIdFirstGesture); }

std::function<void()> ViewPenMotionSettings::QueryActive()
{
    const bool usable = PenRemoteUsable();
    const std::wstring actions = Local(L"GetGestureAction", kApp);
    return [this, usable, actions] {
        usable_ = usable;
        EnableWindow(usable);
        rows_.Enable(usable);
        rows_.Show(actions);
        if (toggle_.IsWindow()) {
            RequestRender();
        }
    };
}

// The page has no switch, so the toggle's position is cleared and the rows start right under the
// description.
int ViewPenMotionSettings::DrawPage(QPainter& target, const QRect& rect)
{
    const int titleEnd = DrawTitle(target, usable_);
    const int top = DrawDescription(target, titleEnd + Scaled(kDescriptionGap), usable_);
    toggle_.ClearPosition();
    const int bottom = rows_.Draw(target, rect, top, usable_, [this](QPainter& t, const std::wstring& text, int y, bool on) {
        return DrawBodyText(t, text, y, on);
    });
    return bottom + Scaled(kBottomGap) - rect.top();
}

void ViewPenMotionSettings::OnControlEvent(int id, intptr_t value)
{
    const int row = rows_.RowOf(id);
    if (row < 0) {
        return;
    }
    // The drop-down index becomes an action code; StoreAction turns down negative codes.
    const int code = rows_.CodeAt(static_cast<int>(value));
    if (!StoreAction(kApp, row, code)) {
        LogError(L"ViewPenMotionSettings::OnControlEvent - not stored: " + PenGestureRows::Label(row));
    }
}

// Every drop-down is added, whether or not the page is usable.
void ViewPenMotionSettings::CollectFocusables()
{
    for (int row = 0; row < PenGestureRows::kGestures; ++row) {
        Wts::FocusManager::Instance().Add(&rows_.DropDown(row));
    }
}
