/*
 * Implements what the feature views share: creating the header toggle and detail link, routing
 * control notifications to the overridable handlers, a cached support check, refresh events, and
 * page or sub-page drawing with height tracking. Draw saves the view rectangle, lets DrawPage
 * paint and falls back to DrawStandardLayout when that returns 0. It reports a height change so
 * the caller can re-lay out the pane. The drawing helpers chain by returning the y where the next
 * element starts. Activation runs QueryActive and then the function it returns, and HandleEvent
 * reuses that path after Refresh.
 */
#include "ui/settings/ViewBase.h"

#include "foundation/DisplayScale.h"
#include "foundation/LocalizedString.h"
#include "foundation/Logger.h"
#include "foundation/UiFontSizes.h"
#include "messaging/EventHelper.h"
#include "ui/settings/SettingsMessages.h"
#include "ui/toolkit/FocusManager.h"
#include "ui/toolkit/WtsFocusMark.h"
#include "ui/toolkit/WtsMessageEvent.h"
#include "ui/toolkit/WtsMessages.h"
#include "ui/toolkit/WtsRenderContext.h"
#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsUtil.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

using namespace Wts;

namespace {

constexpr float kTitleBlock = 30.0f;
constexpr float kDescriptionGap = 20.0f;
// Texts are laid out whole (a longer translation or a narrow window makes the
// view taller instead of losing lines): the box is only as wide as the view.
constexpr qreal kWholeText = 1 << 20;

QColor TextColour(bool enabled) { return MakeColor(enabled ? 100 : 30, 0, 0, 0); }

// Maps each toolkit control notification to a log prefix; nullptr marks a message that is not a
// control notification, and OnMessage passes that to WtsWindow.
const wchar_t* NotifyName(uint32_t message)
{
    switch (message) {
    case WTS_MSG_TEXTBUTTON_CLICK: return L"ViewBase::OnTextButtonClick wp=";
    case WTS_MSG_CHECKBOX_CLICK: return L"ViewBase::OnCheckBoxClick wp=";
    case WTS_MSG_RADIOBUTTON_CLICK: return L"ViewBase::OnRadioButtonClick wp=";
    case WTS_MSG_SLIDERBAR_CLICK: return L"ViewBase::OnSliderBarClick wp=";
    case WTS_MSG_SLIDEBUTTON_CLICK: return L"ViewBase::OnSlideButtonClick wp=";
    case WTS_MSG_LINK_CLICK: return L"ViewBase::OnLinkClick wp=";
    case WTS_MSG_DROPDOWN_CLICK: return L"ViewBase::OnDropdownClick wp=";
    case WTS_MSG_TILE_CHANGE: return L"ViewBase::OnTileChange wp=";
    case WTS_MSG_D2DIMGBUTTON_CLICK: return L"ViewBase::OnD2DImgButtonClick wp=";
    case WTS_MSG_CUSTOM_CTRL_EVENT: return L"ViewBase::OnCustomCtrlEvent wp=";
    default: return nullptr;
    }
}

}  // namespace

ViewBase::ViewBase() = default;

ViewBase::~ViewBase() = default;

// Truncates toward zero; at a display scale of 1.5, a base of 122 gives 183.
int ViewBase::Scaled(float base) { return static_cast<int>(base * DisplayScale::Get()); }

void ViewBase::RequestRender() { WtsRenderContext::Instance().RequestRender(); }

int ViewBase::GetPreferredHeight() { return Scaled(122); }

// The default reads and shows on the calling thread, and deactivation does nothing.
void ViewBase::OnActive(bool active)
{
    if (active) {
        if (auto show = QueryActive()) {
            show();
        }
    }
}

void ViewBase::OnDetailLink()
{
    WtsMessageEvent::Send(GetParent(), SETTINGS_MSG_SUBPAGE_OPEN, static_cast<uintptr_t>(info_.page), 0);
}

// The first call asks IsSupported and stores yes or no. A state of kSupportNeverCache is never
// overwritten, so IsSupported runs again on every call.
bool ViewBase::Support()
{
    if (support_ == kSupportNo || support_ == kSupportYes) {
        return support_ == kSupportYes;
    }
    // The title comes from GetInfo rather than info_, because Support may run before OnCreate
    // fills info_.
    const std::wstring title = GetInfo().title;
    LogDebug(title + L"::Support Start");
    const bool supported = IsSupported();
    if (support_ != kSupportNeverCache) {
        support_ = supported ? kSupportYes : kSupportNo;
    }
    LogDebug(title + L"::Support=" + std::to_wstring(supported ? 1 : 0));
    return supported;
}

void ViewBase::Active(bool active)
{
    LogDebug(info_.title + L"::Active:" + std::to_wstring(active ? 1 : 0));
    OnActive(active);
}

std::function<void()> ViewBase::ActiveQuery()
{
    LogDebug(info_.title + L"::Active:1");
    return QueryActive();
}

void ViewBase::ActiveConfig(bool active)
{
    subPageActive_ = active;
    LogDebug(info_.title + L"::ActiveConfig:" + std::to_wstring(active ? 1 : 0));
    OnActiveConfig(active);
}

void ViewBase::HandleEvent(const std::wstring& name, const std::wstring& data)
{
    const std::wstring own = L"Refresh_" + EventHelper::ModuleTypeName(info_.moduleType);
    // The check for moduleType > 0 keeps views without a module type from matching the event.
    // After Refresh, the view re-activates whichever mode it is showing; Active(true) reads and
    // shows on this thread.
    if (info_.moduleType > 0 && name == own) {
        LogDebug(info_.title + L"::Refresh");
        Refresh();
        if (subPageActive_) {
            ActiveConfig(true);
        } else {
            Active(true);
        }
        RequestRender();
        return;
    }
    OnEvent(name, data);
}

void ViewBase::OnCreate()
{
    // info_ is filled once here, and the toggle and link exist before CreateControls, so overrides
    // can use them.
    info_ = GetInfo();
    toggle_.Create(GetSafeHwnd(), kIdMainSwitch);
    toggle_.SetTexts(GetLocalizedString(L"PC_NORVANESETTINGS_COMMON_BTN_ON"),
                     GetLocalizedString(L"PC_NORVANESETTINGS_COMMON_BTN_OFF"), 15);
    link_.Create(GetSafeHwnd(), kIdDetailLink);
    CreateControls();
}

intptr_t ViewBase::OnMessage(WtsMessageEvent& message)
{
    const wchar_t* name = NotifyName(message.Message());
    if (name == nullptr) {
        return WtsWindow::OnMessage(message);
    }
    const int id = static_cast<int>(message.WParam());
    LogDebug(name + std::to_wstring(message.WParam()) + L",lp=" + std::to_wstring(message.LParam()));
    // A non-zero LParam means the main switch is on. Any other notification reaches OnControlEvent
    // with LParam as its value; some views carry a pointer there.
    if (message.Message() == WTS_MSG_SLIDEBUTTON_CLICK && id == kIdMainSwitch) {
        OnMainSwitch(message.LParam() != 0);
    } else if (message.Message() == WTS_MSG_LINK_CLICK && id == kIdDetailLink) {
        OnDetailLink();
    } else {
        OnControlEvent(id, message.LParam());
    }
    return 0;
}

int ViewBase::PageHeight()
{
    // Before the first page drawing, this falls back to the preferred height, and to Scaled(122)
    // when the preferred height is 0 or less.
    if (pageHeight_ > 0) {
        return pageHeight_;
    }
    const int preferred = GetPreferredHeight();
    return preferred > 0 ? preferred : Scaled(122);
}

bool ViewBase::Draw(QPainter& target, const QRect& rect)
{
    SetWindowText(info_.title);
    viewRect_ = rect;
    // Page mode clears the sub-page flag, so HandleEvent re-activates through Active.
    subPageActive_ = false;
    int height = DrawPage(target, rect);
    if (height == 0) {
        height = DrawStandardLayout(target, rect);
    }
    // Example at scale 1: the first draw compares against a preferred height of 122, so a layout
    // 140 high returns true; the next draw at 140 returns false.
    const int previous = PageHeight();
    pageHeight_ = height;
    if (HasFocus()) {
        // The group rectangle goes around the title's first letters and the
        // controls at the view's edge, so the host draws it outside the view.
        WtsRenderContext::Instance().AddFocusMark(*this, QRect(rect.topLeft(), QSize(rect.width(), height)),
                                                  WtsFocusMark::Group());
    }
    return height != previous;
}

int ViewBase::DrawSubPage(QPainter& target, const QRect& rect)
{
    SetWindowText(info_.subTitle);
    subPageActive_ = true;
    // The detail link loses its page-mode position before the sub-page draws; only DrawLink sets
    // it again.
    link_.ClearPosition();
    detailHeight_ = DrawDetail(target, rect);
    // A sub-page that draws nothing gets no focus rectangle.
    if (HasFocus() && detailHeight_ > 0) {
        WtsRenderContext::Instance().AddFocusMark(*this, QRect(rect.topLeft(), QSize(rect.width(), detailHeight_)),
                                                  WtsFocusMark::Group());
    }
    return detailHeight_;
}

int ViewBase::DrawTitleText(QPainter& target, const std::wstring& text, int top, bool enabled)
{
    const QRect r = viewRect_;
    const QRectF covered = DrawTextD2D(target, text, WtsUtil::FontFace(), UiFontSizes::Title(),
                                       QRectF(r.left(), top, r.width(), kWholeText), TextColour(enabled),
                                       kParagraphNear, kTextLeading);
    // The title block holds one line; every further line of a wrapped title
    // moves what follows down by its height.
    const qreal oneLine = MeasureTextD2D(L"X", WtsUtil::FontFace(), UiFontSizes::Title(), 0, kWholeText).height();
    // The 0.01 tolerance keeps float noise in a one-line title from adding a pixel. Example: two
    // lines of 21.3 give ceil(42.6 - 21.3 - 0.01) = 22 extra pixels.
    const int extra = covered.isEmpty() ? 0 : std::max(0, static_cast<int>(std::ceil(covered.height() - oneLine - 0.01)));
    return top + Scaled(kTitleBlock) + extra;
}

int ViewBase::DrawBodyText(QPainter& target, const std::wstring& text, int top, bool enabled)
{
    const QRect r = viewRect_;
    const QRectF covered = DrawTextD2D(target, text, WtsUtil::FontFace(), UiFontSizes::Body(),
                                       QRectF(r.left(), top, r.width(), kWholeText), TextColour(enabled),
                                       kParagraphNear, kTextLeading);
    // An empty text takes no room, so the next element starts at the same top.
    if (covered.isEmpty()) {
        return top;
    }
    return std::max(top, static_cast<int>(std::ceil(covered.bottom())));
}

int ViewBase::DrawTitle(QPainter& target, bool enabled)
{
    return DrawTitleText(target, info_.title, viewRect_.top(), enabled);
}

int ViewBase::DrawDescription(QPainter& target, int top, bool enabled)
{
    return DrawBodyText(target, info_.description, top, enabled);
}

void ViewBase::DrawLink(QPainter& target, const QRect& rect, const std::wstring& text)
{
    link_.SetCaption(text);
    link_.SetPosition(rect);
    link_.Draw(target, rect);
}

// Example at scale 1 with rect.top 0 and the description ending at 90: the toggle spans rows 100
// to 119, and the height returned is 119 + 1 + 20 = 140.
int ViewBase::DrawStandardLayout(QPainter& target, const QRect& rect)
{
    const int titleEnd = DrawTitle(target, true);
    const int descriptionEnd = DrawDescription(target, titleEnd + Scaled(kDescriptionGap), true);
    const QRect toggleRect(rect.left(), descriptionEnd + Scaled(10), Scaled(200), Scaled(20));
    toggle_.SetPosition(toggleRect);
    toggle_.Draw(target, toggleRect);
    return toggleRect.bottom() + 1 + Scaled(20) - rect.top();
}

// The order of the calls to Add sets the focus order: the toggle first, then the link.
void ViewBase::CollectFocusables()
{
    FocusManager::Instance().Add(&toggle_);
    FocusManager::Instance().Add(&link_);
}

bool ViewBase::CanFocusNext() { return IsWindowEnabled() && IsWindowVisible(); }

bool ViewBase::CanFocusPrevious() { return CanFocusNext(); }

// The parent is asked to bring this view's page into view before the view takes the keyboard
// focus.
void ViewBase::TakeFocus()
{
    WtsMessageEvent::Send(GetParent(), SETTINGS_MSG_ENSURE_VISIBLE, static_cast<uintptr_t>(info_.page), 0);
    SetFocus();
}

int ViewBase::GetAccessibleRole() const { return ROLE_SYSTEM_STATICTEXT; }
