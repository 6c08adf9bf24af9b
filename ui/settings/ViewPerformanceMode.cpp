/*
 * Offers kModeCount modes as radio buttons, each with a caption and an explanation drawn under it.
 * QueryActive reads the current mode from the service, and its closure selects the matching radio.
 * Choose writes a mode, reads it back and selects what was read, posting a failure notice to the
 * settings window when the two differ. Select keeps at most one radio selected, and -1 clears them
 * all. DrawPage measures each caption so that a wrapping caption gets a taller radio.
 */
#include "ui/settings/ViewPerformanceMode.h"

#include "foundation/DisplayScale.h"
#include "foundation/LocalizedString.h"
#include "foundation/Logger.h"
#include "foundation/UiFontSizes.h"
#include "messaging/EventHelper.h"
#include "ui/settings/DlgNorvaneSettings.h"
#include "ui/settings/SettingsMessages.h"
#include "ui/toolkit/FocusManager.h"
#include "ui/toolkit/WtsMessageEvent.h"
#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsUtil.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Both tables are indexed by mode and sized kModeCount.
constexpr const wchar_t* kCaptionKeys[ViewPerformanceMode::kModeCount] = {
    L"PC_NORVANESETTINGS_PERFORMANCE_MODE1", L"PC_NORVANESETTINGS_PERFORMANCE_MODE2",
    L"PC_NORVANESETTINGS_PERFORMANCE_MODE3"};
constexpr const wchar_t* kExplanationKeys[ViewPerformanceMode::kModeCount] = {
    L"PC_NORVANESETTINGS_PERFORMANCE_MODE1DESC", L"PC_NORVANESETTINGS_PERFORMANCE_MODE2DESC",
    L"PC_NORVANESETTINGS_PERFORMANCE_MODE3DESC"};

constexpr float kDescriptionGap = 20.0f;
constexpr float kGroupGap = 10.0f;
constexpr float kRadioHeight = 30.0f;
// The radio's circle and the gap after it: the explanation starts under the caption.
constexpr float kCaptionIndent = 30.0f;
// Texts are laid out whole; the box is only as wide as the view.
constexpr qreal kWholeText = 1 << 20;

bool IsMode(int mode) { return mode >= 0 && mode < ViewPerformanceMode::kModeCount; }

}  // namespace

ViewPerformanceMode::ViewPerformanceMode() = default;

ViewInfoRecord ViewPerformanceMode::GetInfo()
{
    ViewInfoRecord info;
    info.category = 1;
    info.page = 6;
    info.moduleType = kModuleType;
    info.title = GetLocalizedString(L"PC_NORVANESETTINGS_PERFORMANCE_TITLE");
    info.description = GetLocalizedString(L"PC_NORVANESETTINGS_PERFORMANCE_DESC");
    return info;
}

bool ViewPerformanceMode::IsSupported() { return EventHelper::Instance().Support(kModuleType); }

void ViewPerformanceMode::CreateControls()
{
    // The modes are the page's controls; it has no switch of its own.
    toggle_.ShowWindow(false);
    const float scale = DisplayScale::Get();
    // The caption size is the body size divided by the display scale and rounded; a scale of zero
    // or less counts as 1. For example body 15 at scale 1.5 gives 10.
    const int captionSize = static_cast<int>(std::lround(UiFontSizes::Body() / (scale > 0 ? scale : 1.0f)));
    for (int mode = 0; mode < kModeCount; ++mode) {
        Wts::WtsRadio& radio = Radio(mode);
        radio.Create(GetSafeHwnd(), kIdFirstMode + mode);
        const std::wstring caption = GetLocalizedString(kCaptionKeys[mode]);
        radio.SetCaption(caption);
        radio.SetWindowText(caption);
        radio.SetFontSize(captionSize);
        // Explanations are fetched once here and drawn from explanations_ on every render.
        explanations_[static_cast<size_t>(mode)] = GetLocalizedString(kExplanationKeys[mode]);
    }
}

std::function<void()> ViewPerformanceMode::QueryActive()
{
    // No answer selects nothing rather than the quiet mode.
    const int mode = EventHelper::Instance().QueryValue(kModuleType).value_or(-1);
    return [this, mode] {
        Select(mode);
        if (IsWindow()) {
            RequestRender();
        }
    };
}

// Returns the first selected radio's mode, or -1 when none is selected.
int ViewPerformanceMode::SelectedMode() const
{
    for (int mode = 0; mode < kModeCount; ++mode) {
        if (radios_[static_cast<size_t>(mode)].IsSelected()) {
            return mode;
        }
    }
    return -1;
}

// A mode outside 0..kModeCount-1, such as -1, leaves every radio unselected.
void ViewPerformanceMode::Select(int mode)
{
    for (int i = 0; i < kModeCount; ++i) {
        Radio(i).SetSelected(i == mode);
    }
}

// The id minus kIdFirstMode gives the mode, so kIdFirstMode + 2 gives mode 2; any other id is
// ignored.
void ViewPerformanceMode::OnControlEvent(int id, intptr_t)
{
    const int mode = id - kIdFirstMode;
    if (IsMode(mode)) {
        Choose(mode);
    }
}

void ViewPerformanceMode::Choose(int mode)
{
    // The mode is read back: the radios never show a mode the machine is not in.
    EventHelper::Instance().SetValue(kModuleType, mode);
    const int now = EventHelper::Instance().QueryValue(kModuleType).value_or(-1);
    Select(now);
    RequestRender();
    // A read-back of -1 (no answer) also counts as a failure, which is logged and posted.
    if (now == mode) {
        return;
    }
    LogError(L"ViewPerformanceMode::Choose " + std::to_wstring(mode) + L" did not take, reads " +
             std::to_wstring(now));
    // The notice is posted only when a settings window is current.
    if (DlgNorvaneSettings* window = DlgNorvaneSettings::Current()) {
        Wts::WtsMessageEvent::Post(window->GetSafeHwnd(), SETTINGS_MSG_NOTICE, 0, 0,
                                   GetLocalizedString(L"PC_NORVANESETTINGS_NOTICE_CHANGE_FAILED"));
    }
}

int ViewPerformanceMode::DrawPage(QPainter& target, const QRect& rect)
{
    int top = DrawDescription(target, DrawTitle(target, true) + Scaled(kDescriptionGap), true);
    const int indent = Scaled(kCaptionIndent);
    // The text width is clamped at 0 for views narrower than the indent.
    const int textWidth = std::max(0, rect.width() - indent);
    const std::wstring face = Wts::WtsUtil::FontFace();
    for (int mode = 0; mode < kModeCount; ++mode) {
        Wts::WtsRadio& radio = Radio(mode);
        top += Scaled(kGroupGap);
        // A caption that wraps makes its radio taller instead of losing lines.
        const qreal captionHeight =
            Wts::MeasureTextD2D(radio.GetCaption(), face, UiFontSizes::Body(), static_cast<float>(textWidth),
                                static_cast<float>(kWholeText))
                .height();
        // The height is the larger of the scaled kRadioHeight and the caption's height rounded up;
        // at scale 1 a caption of 42.3 gives 43 rather than 30.
        const QRect radioRect(rect.left(), top, rect.width(),
                              std::max(Scaled(kRadioHeight), static_cast<int>(std::ceil(captionHeight))));
        radio.SetPosition(radioRect);
        radio.Draw(target, radioRect);
        top = radioRect.bottom() + 1;
        // The explanation is secondary to the caption above it.
        const QRectF covered = Wts::DrawTextD2D(target, explanations_[static_cast<size_t>(mode)], face,
                                                UiFontSizes::Body(), QRectF(rect.left() + indent, top, textWidth, kWholeText),
                                                Wts::MakeColor(60, 0, 0, 0), Wts::kParagraphNear, Wts::kTextLeading);
        // An empty covered rect leaves top where the radio ended.
        if (!covered.isEmpty()) {
            top = std::max(top, static_cast<int>(std::ceil(covered.bottom())));
        }
    }
    return top + Scaled(20) - rect.top();
}

// All radios are added in mode order; the hidden toggle is not.
void ViewPerformanceMode::CollectFocusables()
{
    for (Wts::WtsRadio& radio : radios_) {
        Wts::FocusManager::Instance().Add(&radio);
    }
}
