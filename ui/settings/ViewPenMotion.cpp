/*
 * Shows and drives the pen remote page for module type 28. ReadState gets the pen's state from the
 * service in two reads: the battery level from GetValue, and the connection code from the
 * "StyloGetConnect" custom data. StateOf folds them into a PenState, and StateText turns that into
 * the line shown on both the main page and the battery sub-page. QueryActive reads on the calling
 * thread and returns a closure that applies the result, while OnActiveConfig and OnMainSwitch read
 * and apply at once. state_ also decides whether the battery link is drawn and focusable, and the
 * reset button reports the service's answer in a popup.
 */
#include "ui/settings/ViewPenMotion.h"

#include "foundation/LocalizedString.h"
#include "foundation/Logger.h"
#include "messaging/EventHelper.h"
#include "ui/settings/SettingsMessages.h"
#include "ui/toolkit/FocusManager.h"
#include "ui/toolkit/WtsMessageEvent.h"

#include <QPainter>

namespace {

// Unscaled layout sizes; each one goes through Scaled before it positions anything.
constexpr float kDescriptionGap = 20.0f;
constexpr float kGap = 10.0f;
constexpr float kBlockGap = 30.0f;
constexpr float kToggleWidth = 200.0f;
constexpr float kToggleHeight = 20.0f;
constexpr float kButtonWidth = 120.0f;
constexpr float kButtonHeight = 32.0f;
constexpr float kLinkWidth = 300.0f;
constexpr float kLinkHeight = 22.0f;
constexpr float kBottomGap = 20.0f;

// Replaces only the first "%d"; text without one comes back unchanged, and for example "%d / %d"
// with 40 gives "40 / %d".
std::wstring WithNumber(std::wstring text, int number)
{
    if (const size_t at = text.find(L"%d"); at != std::wstring::npos) {
        text.replace(at, 2, std::to_wstring(number));
    }
    return text;
}

}  // namespace

ViewPenMotion::ViewPenMotion() = default;

// Connection 2 is checked first, and any value other than 1 or 2 counts as disconnected. The
// battery matters only when connected: outside 0..100 (such as -1) gives NoBattery, and below
// kLowBattery gives LowBattery. For example (1, 29) gives LowBattery, (1, 30) gives Connected and
// (1, 101) gives NoBattery.
ViewPenMotion::PenState ViewPenMotion::StateOf(int connection, int battery)
{
    if (connection == 2) {
        return PenState::Connecting;
    }
    if (connection != 1) {
        return PenState::Disconnected;
    }
    if (battery < 0 || battery > 100) {
        return PenState::NoBattery;
    }
    return battery < kLowBattery ? PenState::LowBattery : PenState::Connected;
}

// Only Connected and LowBattery put the level into their text. Disconnected breaks out to the
// final return, which also catches any value no case names.
std::wstring ViewPenMotion::StateText(PenState state, int battery)
{
    switch (state) {
    case PenState::Connecting: return GetLocalizedString(L"PC_NORVANESETTINGS_STYLO_STATE_CONNECTING");
    case PenState::Connected:
        return WithNumber(GetLocalizedString(L"PC_NORVANESETTINGS_STYLO_STATE_CONNECTED"), battery);
    case PenState::LowBattery:
        return WithNumber(GetLocalizedString(L"PC_NORVANESETTINGS_STYLO_STATE_LOWBATTERY"), battery);
    case PenState::NoBattery: return GetLocalizedString(L"PC_NORVANESETTINGS_STYLO_STATE_NOBATTERY");
    case PenState::Disconnected: break;
    }
    return GetLocalizedString(L"PC_NORVANESETTINGS_STYLO_STATE_DISCONNECTED");
}

// title and description serve the main page; subTitle and subDescription are the texts DrawDetail
// draws on the battery sub-page.
ViewInfoRecord ViewPenMotion::GetInfo()
{
    ViewInfoRecord info;
    info.category = 7;
    info.page = 26;
    info.moduleType = kModuleType;
    info.title = GetLocalizedString(L"PC_NORVANESETTINGS_STYLO_TITLE");
    info.description = GetLocalizedString(L"PC_NORVANESETTINGS_STYLO_DESC");
    info.subTitle = GetLocalizedString(L"PC_NORVANESETTINGS_STYLO_BATTERY_TITLE");
    info.subDescription = GetLocalizedString(L"PC_NORVANESETTINGS_STYLO_BATTERY_DESC");
    return info;
}

bool ViewPenMotion::IsSupported() { return EventHelper::Instance().Support(kModuleType); }

void ViewPenMotion::CreateControls()
{
    // kIdReset is the id OnControlEvent matches to start a reset.
    reset_.Create(GetSafeHwnd(), kIdReset);
    reset_.SetCaption(GetLocalizedString(L"PC_NORVANESETTINGS_STYLO_INIT_BTN"));
    reset_.SetWindowText(GetLocalizedString(L"PC_NORVANESETTINGS_STYLO_INIT_BTN"));
    toggle_.SetWindowText(GetLocalizedString(L"PC_NORVANESETTINGS_STYLO_TITLE"));
}

// Two separate service calls are made; the connection arrives as text and TextToInt turns it into
// a number. The pair is (connection, battery), the order every caller unpacks.
std::pair<int, int> ViewPenMotion::ReadState()
{
    EventHelper& service = EventHelper::Instance();
    const int battery = service.GetValue(kModuleType);
    const int connection = EventHelper::TextToInt(service.CustomData(kModuleType, L"StyloGetConnect", L""));
    return {connection, battery};
}

// Only stores the values; each caller asks for the render itself.
void ViewPenMotion::ShowState(int connection, int battery)
{
    battery_ = battery;
    state_ = StateOf(connection, battery);
}

// The service is queried here, outside the closure. The closure captures this, so it must run
// while the view still exists, and it renders only once the switch window exists.
std::function<void()> ViewPenMotion::QueryActive()
{
    const bool on = EventHelper::Instance().GetOnOff(kModuleType);
    const auto [connection, battery] = ReadState();
    return [this, on, connection, battery] {
        toggle_.SetOn(on);
        ShowState(connection, battery);
        if (toggle_.IsWindow()) {
            RequestRender();
        }
    };
}

void ViewPenMotion::OnActiveConfig(bool active)
{
    if (!active) {
        return;
    }
    const auto [connection, battery] = ReadState();
    ShowState(connection, battery);
    // Any code but 1, including connecting (2), closes the sub-page. The state is stored before
    // that, so the page underneath shows it.
    if (connection != 1) {
        // The battery page means nothing without the pen: back to the page (posted: the pane may be opening it).
        LogDebug(L"ViewPenMotion::OnActiveConfig - the pen is not connected, the sub-page closes");
        Wts::WtsMessageEvent::Post(GetParent(), SETTINGS_MSG_SUBPAGE_CLOSE, 0, 0);
    }
    RequestRender();
}

// Lays blocks out top to bottom, each starting one pixel below the previous block's bottom, and
// returns the height used, measured from rect.top().
int ViewPenMotion::DrawPage(QPainter& target, const QRect& rect)
{
    const int titleEnd = DrawTitle(target, true);
    int top = DrawDescription(target, titleEnd + Scaled(kDescriptionGap), true);
    const QRect toggleRect(rect.left(), top + Scaled(kGap), Scaled(kToggleWidth), Scaled(kToggleHeight));
    toggle_.SetPosition(toggleRect);
    toggle_.Draw(target, toggleRect);
    top = toggleRect.bottom() + 1;

    // Only the state line's enabled flag follows the switch; the reset text always passes true.
    top = DrawBodyText(target, StateText(state_, battery_), top + Scaled(kBlockGap), toggle_.IsOn());
    top = DrawBodyText(target, GetLocalizedString(L"PC_NORVANESETTINGS_STYLO_INIT_DESC"), top + Scaled(kBlockGap), true);
    const QRect buttonRect(rect.left(), top + Scaled(kGap), Scaled(kButtonWidth), Scaled(kButtonHeight));
    reset_.SetPosition(buttonRect);
    reset_.Draw(target, buttonRect);
    int bottom = buttonRect.bottom() + 1;

    // Connected, LowBattery and NoBattery all show the link, so it appears even with an unknown
    // battery level. When hidden, its position is cleared, and CollectFocusables applies the same
    // test.
    const bool connected = state_ != PenState::Disconnected && state_ != PenState::Connecting;
    if (connected) {
        const QRect linkRect(rect.left(), bottom + Scaled(kBottomGap), Scaled(kLinkWidth), Scaled(kLinkHeight));
        DrawLink(target, linkRect, GetLocalizedString(L"PC_NORVANESETTINGS_STYLO_BATTERY_LINK"));
        bottom = linkRect.bottom() + 1;
    } else {
        link_.ClearPosition();
    }
    return bottom + Scaled(kBottomGap) - rect.top();
}

// Draws state_ and battery_ as last stored; the reset button is not drawn here, so its position is
// cleared.
int ViewPenMotion::DrawDetail(QPainter& target, const QRect& rect)
{
    int top = DrawTitleText(target, Info().subTitle, rect.top(), true);
    top = DrawBodyText(target, Info().subDescription, top, true);
    top = DrawBodyText(target, StateText(state_, battery_), top + Scaled(kBlockGap), true);
    reset_.ClearPosition();
    return top + Scaled(kBottomGap) - rect.top();
}

// Handles only the reset button and ignores the value.
void ViewPenMotion::OnControlEvent(int id, intptr_t /*value*/)
{
    if (id != kIdReset) {
        return;
    }
    // The service refuses with "-1" while the pen is out of its garage.
    const std::wstring answer = EventHelper::Instance().CustomData(kModuleType, L"StyloReset", L"");
    LogDebug(L"ViewPenMotion::OnReset " + answer);
    // Only the exact answer "-1" selects the not-connected notice; any other answer selects the
    // connected one.
    const bool refused = answer == L"-1";
    PopupRecord record;
    record.id = kPopupId;
    record.title = GetLocalizedString(L"PC_NORVANESETTINGS_STYLO_TITLE");
    record.message = GetLocalizedString(refused ? L" PC_NORVANESETTINGS_PENMOTION_POPUP_NOTCONNECTED"
                                                : L" PC_NORVANESETTINGS_PENMOTION_POPUP_CONNECTED");
    record.okText = GetLocalizedString(L"PC_NORVANESETTINGS_COMMON_BTN_OK");
    popup_.SetRecord(record);
    PopupBase::ShowPopup(popup_);
}

void ViewPenMotion::OnMainSwitch(bool on)
{
    EventHelper& service = EventHelper::Instance();
    service.SetOnOff(kModuleType, on ? 1 : 0);
    // What the service reads back is shown, with the state the switch led to.
    const bool now = service.GetOnOff(kModuleType);
    // The state is re-read after the switch so that the state line matches what the change led to.
    const auto [connection, battery] = ReadState();
    toggle_.SetOn(now);
    ShowState(connection, battery);
    RequestRender();
}

// Adds nothing while the sub-page is active. Otherwise it adds the switch, then reset, then the
// link, the last only under the same test DrawPage uses.
void ViewPenMotion::CollectFocusables()
{
    if (IsSubPageActive()) {
        return;
    }
    Wts::FocusManager::Instance().Add(&toggle_);
    Wts::FocusManager::Instance().Add(&reset_);
    if (state_ != PenState::Disconnected && state_ != PenState::Connecting) {
        Wts::FocusManager::Instance().Add(&link_);
    }
}
