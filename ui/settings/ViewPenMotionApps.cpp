/*
 * Lists the applications that can have pen gestures of their own and edits each one's gesture
 * actions. CreateControls builds apps_ from the interface language, with one switch and one link
 * per application numbered from kIdFirstSwitch and kIdFirstLink. A switch writes "SetUseApp" or
 * "SetNoUseApp" through the module, and a link records openApp_ and opens the sub-page. On the
 * sub-page the PenGestureRows drop-downs show that application's actions, loaded in
 * OnActiveConfig, and each change is stored through ViewPenMotionSettings::StoreAction. usable_
 * comes from PenRemoteUsable and chooses between the list and the disabled text.
 */
#include "ui/settings/ViewPenMotionApps.h"

#include "foundation/LocalizedString.h"
#include "foundation/Logger.h"
#include "messaging/EventHelper.h"
#include "modules/framework/ModuleRegistry.h"
#include "ui/settings/SettingsMessages.h"
#include "ui/settings/ViewPenMotionSettings.h"
#include "ui/toolkit/FocusManager.h"
#include "ui/toolkit/WtsMessageEvent.h"

#include <QPainter>

#include <algorithm>

namespace {

// Unscaled sizes; in each row the switch and the link sit at fixed offsets from rect.left().
constexpr float kDescriptionGap = 20.0f;
constexpr float kRowGap = 16.0f;
constexpr float kSwitchLeft = 200.0f;
constexpr float kSwitchWidth = 120.0f;
constexpr float kSwitchHeight = 20.0f;
constexpr float kLinkLeft = 340.0f;
constexpr float kLinkWidth = 240.0f;
constexpr float kLinkHeight = 22.0f;
constexpr float kBottomGap = 20.0f;

// The per-application list, in the order the sub-page offers it.
std::vector<const wchar_t*> AppActions()
{
    return {L"PC_NORVANESETTINGS_BTSTYLO_NEXT",      L"PC_NORVANESETTINGS_BTSTYLO_PREV",
            L"PC_NORVANESETTINGS_BTSTYLO_NOTCONFIG", L"PC_NORVANESETTINGS_BTSTYLO_NEXTPAGE",
            L"PC_NORVANESETTINGS_BTSTYLO_PREVPAGE",  L"PC_NORVANESETTINGS_BTSTYLO_PPF5",
            L"PC_NORVANESETTINGS_BTSTYLO_PPSHIFTF5", L"PC_NORVANESETTINGS_BTSTYLO_LASERPOINTER",
            L"PC_NORVANESETTINGS_BTSTYLO_RECORDSTOP", L"PC_NORVANESETTINGS_BTSTYLO_BOOKMARK",
            L"PC_NORVANESETTINGS_BTSTYLO_ZOOMIN",    L"PC_NORVANESETTINGS_BTSTYLO_ZOOMOUT",
            L"PC_NORVANESETTINGS_BTSTYLO_PLAYPAUSE", L"PC_NORVANESETTINGS_BTSTYLO_DOWN",
            L"PC_NORVANESETTINGS_BTSTYLO_UP",        L"PC_NORVANESETTINGS_BTSTYLO_LEFT",
            L"PC_NORVANESETTINGS_BTSTYLO_RIGHT",     L"PC_NORVANESETTINGS_BTSTYLO_ENTER",
            L"PC_NORVANESETTINGS_BTSTYLO_ESC"};
}

}  // namespace

// Four applications always, and a fifth only for the one code checked below. The list therefore
// never exceeds kMaxApps (5), the size of the switch and link arrays.
std::vector<ViewPenMotionApps::App> ViewPenMotionApps::AppsFor(const std::wstring& languageCode)
{
    std::vector<App> apps = {
        {L"POWERPOINT", L"PC_NORVANESETTINGS_BTSTYLO_APP_POWERPOINT"},
        {L"NORVANEAPPS.RECORDER", L"PC_NORVANESETTINGS_BTSTYLO_APP_VOICENOTE"},
        {L"MICROSOFT.WINDOWS.PHOTOS", L"PC_NORVANESETTINGS_BTSTYLO_APP_MSPHOTO"},
        {L"NORVANEAPPS.PHOTOALBUM", L"PC_NORVANESETTINGS_BTSTYLO_APP_GALLERY"},
    };
    // The e-book reader is offered in Korea only.
    if (languageCode == L"0412") {
        apps.push_back({L"MILLIE", L"PC_NORVANESETTINGS_BTSTYLO_APP_MILLIE"});
    }
    return apps;
}

// rows_ gets this page's action list; the global page passes its own list with false instead of
// true.
ViewPenMotionApps::ViewPenMotionApps() : rows_(AppActions(), true) {}

ViewInfoRecord ViewPenMotionApps::GetInfo()
{
    ViewInfoRecord info;
    info.category = 7;
    info.page = 28;
    info.moduleType = kModuleType;
    info.title = GetLocalizedString(L"PC_NORVANESETTINGS_ACTIONAPP_TITLE");
    info.description = GetLocalizedString(L"PC_NORVANESETTINGS_ACTIONAPP_DESC");
    info.subDescription = GetLocalizedString(L"PC_NORVANESETTINGS_ACTIONAPP_DESC_SUB");
    // subTitle stays empty until a link has set openApp_ within the list.
    if (openApp_ >= 0 && openApp_ < static_cast<int>(apps_.size())) {
        info.subTitle = GetLocalizedString(apps_[static_cast<size_t>(openApp_)].label);
    }
    return info;
}

bool ViewPenMotionApps::IsSupported() { return EventHelper::Instance().Support(kModuleType); }

void ViewPenMotionApps::CreateControls()
{
    // apps_ is filled here, not in the constructor. Application i gets switch id kIdFirstSwitch +
    // i and link id kIdFirstLink + i; for example the third gets 1032 and 1042.
    apps_ = AppsFor(GetLanguageCode());
    for (size_t i = 0; i < apps_.size(); ++i) {
        const std::wstring label = GetLocalizedString(apps_[i].label);
        switches_[i].Create(GetSafeHwnd(), kIdFirstSwitch + static_cast<int>(i));
        switches_[i].SetTexts(GetLocalizedString(L"PC_NORVANESETTINGS_COMMON_BTN_ON"),
                              GetLocalizedString(L"PC_NORVANESETTINGS_COMMON_BTN_OFF"), 15);
        switches_[i].SetWindowText(label);
        links_[i].Create(GetSafeHwnd(), kIdFirstLink + static_cast<int>(i));
        links_[i].SetCaption(GetLocalizedString(L"PC_NORVANESETTINGS_ACTIONAPP_LINK"));
        links_[i].SetWindowText(label);
    }
    // The drop-downs take ids from kIdFirstGesture, and OnControlEvent maps them back with
    // rows_.RowOf.
    rows_.Create(GetSafeHwnd(), kIdFirstGesture);
}

// Reads use a fresh AppsFor list rather than apps_. The closure applies only up to the shorter of
// apps_ and that list, so if it runs while apps_ is still empty it changes no switch.
std::function<void()> ViewPenMotionApps::QueryActive()
{
    const bool usable = ViewPenMotionSettings::PenRemoteUsable();
    std::vector<bool> used;
    for (const App& app : AppsFor(GetLanguageCode())) {
        // An application counts as used only when the module answers exactly "1".
        used.push_back(ViewPenMotionSettings::Local(L"GetUseApp", app.key) == L"1");
    }
    return [this, usable, used] {
        usable_ = usable;
        EnableWindow(usable);
        for (size_t i = 0; i < apps_.size() && i < used.size(); ++i) {
            switches_[i].SetOn(used[i]);
            switches_[i].EnableWindow(usable);
            links_[i].EnableWindow(usable);
        }
        if (toggle_.IsWindow()) {
            RequestRender();
        }
    };
}

void ViewPenMotionApps::OnActiveConfig(bool active)
{
    // Loads nothing until a link has opened an application; openApp_ keeps the last one chosen.
    if (!active || openApp_ < 0) {
        return;
    }
    const bool usable = ViewPenMotionSettings::PenRemoteUsable();
    usable_ = usable;
    EnableWindow(usable);
    rows_.Enable(usable);
    // Fills the drop-downs with the open application's stored actions.
    rows_.Show(ViewPenMotionSettings::Local(L"GetGestureAction", apps_[static_cast<size_t>(openApp_)].key));
    RequestRender();
}

// The drop-downs belong to the sub-page and the toggle is not drawn here, so both are hidden
// first.
int ViewPenMotionApps::DrawPage(QPainter& target, const QRect& rect)
{
    toggle_.ClearPosition();
    rows_.Hide();
    const int titleEnd = DrawTitle(target, usable_);
    int top = titleEnd + Scaled(kDescriptionGap);
    if (!usable_) {
        // Off: what it takes instead of the list.
        top = DrawTitleText(target, GetLocalizedString(L"PC_NORVANESETTINGS_ACTIONAPP_DISABLED"), top, false);
        top = DrawBodyText(target, GetLocalizedString(L"PC_NORVANESETTINGS_ACTIONAPP_DISABLED_DESC"), top, true);
        // The rows are not drawn, so their controls keep no position.
        for (size_t i = 0; i < apps_.size(); ++i) {
            switches_[i].ClearPosition();
            links_[i].ClearPosition();
        }
        return top + Scaled(kBottomGap) - rect.top();
    }
    top = DrawDescription(target, top, true);
    // Each row starts kRowGap below the previous one: label at the left, switch at kSwitchLeft,
    // link at kLinkLeft. The next row starts below the taller of the two; at scale 1 that is the
    // link's 22 over the switch's 20.
    for (size_t i = 0; i < apps_.size(); ++i) {
        const int rowTop = top + Scaled(kRowGap);
        DrawBodyText(target, GetLocalizedString(apps_[i].label), rowTop, true);
        const QRect switchRect(rect.left() + Scaled(kSwitchLeft), rowTop, Scaled(kSwitchWidth), Scaled(kSwitchHeight));
        switches_[i].SetPosition(switchRect);
        switches_[i].Draw(target, switchRect);
        const QRect linkRect(rect.left() + Scaled(kLinkLeft), rowTop, Scaled(kLinkWidth), Scaled(kLinkHeight));
        links_[i].SetPosition(linkRect);
        links_[i].Draw(target, linkRect);
        top = std::max(switchRect.bottom(), linkRect.bottom()) + 1;
    }
    return top + Scaled(kBottomGap) - rect.top();
}

// Mirrors DrawPage by clearing the main page's positions first, then draws the open application's
// name as title above its drop-down rows.
int ViewPenMotionApps::DrawDetail(QPainter& target, const QRect& rect)
{
    for (size_t i = 0; i < apps_.size(); ++i) {
        switches_[i].ClearPosition();
        links_[i].ClearPosition();
    }
    toggle_.ClearPosition();
    const ViewInfoRecord info = GetInfo();
    int top = DrawTitleText(target, info.subTitle, rect.top(), usable_);
    top = DrawBodyText(target, info.subDescription, top, usable_);
    const int bottom = rows_.Draw(target, rect, top, usable_, [this](QPainter& t, const std::wstring& text, int y, bool on) {
        return DrawBodyText(t, text, y, on);
    });
    return bottom + Scaled(kBottomGap) - rect.top();
}

// Ids are tried in order: switches, then links, then gesture rows. The ranges end at apps_.size(),
// so with four applications id 1034 is not a switch and falls through to the row check.
void ViewPenMotionApps::OnControlEvent(int id, intptr_t value)
{
    const int apps = static_cast<int>(apps_.size());
    if (id >= kIdFirstSwitch && id < kIdFirstSwitch + apps) {
        const App& app = apps_[static_cast<size_t>(id - kIdFirstSwitch)];
        std::wstring name = app.key;
        // A nonzero value means the switch is now on.
        GetModule(kModuleType)->CustomData(value != 0 ? L"SetUseApp" : L"SetNoUseApp", name);
        return;
    }
    if (id >= kIdFirstLink && id < kIdFirstLink + apps) {
        // The link's id gives the index, for example 1041 gives 1.
        openApp_ = id - kIdFirstLink;
        LogDebug(L"ViewPenMotionApps::OnLink " + std::wstring(apps_[static_cast<size_t>(openApp_)].key));
        // The sub-page's title is the application's name.
        SetWindowText(GetInfo().subTitle);
        OnDetailLink();
        return;
    }
    const int row = rows_.RowOf(id);
    // A change is stored only once an application is open. The drop-down index becomes an action
    // code through CodeAt, and a refusal is only logged.
    if (row >= 0 && openApp_ >= 0) {
        const std::wstring app = apps_[static_cast<size_t>(openApp_)].key;
        if (!ViewPenMotionSettings::StoreAction(app, row, rows_.CodeAt(static_cast<int>(value)))) {
            LogError(L"ViewPenMotionApps::OnControlEvent - not stored: " + app + L" " + PenGestureRows::Label(row));
        }
    }
}

// On the sub-page only the drop-downs are focusable; on the main page each application adds its
// switch, then its link.
void ViewPenMotionApps::CollectFocusables()
{
    if (IsSubPageActive()) {
        for (int row = 0; row < PenGestureRows::kGestures; ++row) {
            Wts::FocusManager::Instance().Add(&rows_.DropDown(row));
        }
        return;
    }
    for (size_t i = 0; i < apps_.size(); ++i) {
        Wts::FocusManager::Instance().Add(&switches_[i]);
        Wts::FocusManager::Instance().Add(&links_[i]);
    }
}
