/*
 * Keyboard backlight page backed by the service singleton. QueryActive reads the level, the
 * idle-off flag, the idle-time index and ambient-light support, then returns a closure that pushes
 * them into the slider, header toggle and drop-down. Changes go straight back to the service:
 * slider moves set the value, drop-down picks send SetIdleTime, and the header switch sends
 * SetIdleOnOff and enables or disables the drop-down. The description gains an ambient-light
 * paragraph while als_ is true, so it is rebuilt after each query.
 */
#include "ui/settings/ViewKeyboardBacklight.h"

#include "foundation/LocalizedString.h"
#include "messaging/EventHelper.h"
#include "ui/toolkit/FocusManager.h"

#include <QPainter>

namespace {

// The index into this table is the idle-time code exchanged with the service; drop-down items are
// added in this order.
constexpr const wchar_t* kTimeoutKeys[ViewKeyboardBacklight::kTimeouts] = {
    L"PC_NORVANESETTINGS_KBDBACKLIGHT_TIMEOUT_30S", L"PC_NORVANESETTINGS_KBDBACKLIGHT_TIMEOUT_1M",
    L"PC_NORVANESETTINGS_KBDBACKLIGHT_TIMEOUT_3M", L"PC_NORVANESETTINGS_KBDBACKLIGHT_TIMEOUT_5M",
    L"PC_NORVANESETTINGS_KBDBACKLIGHT_TIMEOUT_10M"};

// Layout distances in unscaled units, each passed through Scaled when drawing.
constexpr float kDescriptionGap = 20.0f;
constexpr float kSliderGap = 10.0f;
constexpr float kSliderWidth = 250.0f;
constexpr float kSliderHeight = 24.0f;
constexpr float kBlockGap = 30.0f;
constexpr float kControlGap = 10.0f;
constexpr float kToggleWidth = 200.0f;
constexpr float kToggleHeight = 20.0f;
constexpr float kDropDownMinWidth = 98.0f;
constexpr float kDropDownWidth = 500.0f;
constexpr float kDropDownHeight = 32.0f;
constexpr float kBottomGap = 20.0f;

// An answer of the service read as a number; the service answers decimal texts.
int Number(const std::wstring& text) { return EventHelper::TextToInt(text); }

}  // namespace

ViewKeyboardBacklight::ViewKeyboardBacklight() = default;

std::wstring ViewKeyboardBacklight::Description() const
{
    const std::wstring level = GetLocalizedString(L"PC_NORVANESETTINGS_KBDBACKLIGHT_TITLE_LEVEL");
    // Without the sensor only the level line is shown; with it, the sensor paragraph comes first,
    // followed by a blank line.
    if (!als_) {
        return level;
    }
    return GetLocalizedString(L"PC_NORVANESETTINGS_KBDBACKLIGHT_DESC_ALS") + L"\r\n\r\n" + level;
}

ViewInfoRecord ViewKeyboardBacklight::GetInfo()
{
    ViewInfoRecord info;
    info.category = 6;
    info.page = 25;
    info.moduleType = kModuleType;
    info.title = GetLocalizedString(L"PC_NORVANESETTINGS_KBDBACKLIGHT_TITLE");
    info.description = Description();
    return info;
}

bool ViewKeyboardBacklight::IsSupported() { return EventHelper::Instance().Support(kModuleType); }

int ViewKeyboardBacklight::GetPreferredHeight() { return Scaled(1000); }

void ViewKeyboardBacklight::CreateControls()
{
    slider_.Create(GetSafeHwnd(), kIdLevel);
    slider_.SetStepCount(kLevels);
    // Starts on the top step until QueryActive supplies the service's level.
    slider_.SetSelectedStep(kLevels - 1);
    // One label for each of the kLevels steps.
    slider_.SetStepLabels({L"0", L"30", L"60", L"100"});
    dropDown_.Create(GetSafeHwnd(), kIdTimeout);
    dropDown_.SetMinWidth(Scaled(kDropDownMinWidth));
    for (const wchar_t* key : kTimeoutKeys) {
        dropDown_.AddItem(GetLocalizedString(key));
    }
    idleOffLabel_ = GetLocalizedString(L"PC_NORVANESETTINGS_KBDBACKLIGHT_TITLE_IDLEOFF");
    timeoutLabel_ = GetLocalizedString(L"PC_NORVANESETTINGS_KBDBACKLIGHT_TITLE_TIMEOUT");
    slider_.SetWindowText(Description());
    toggle_.SetWindowText(idleOffLabel_);
}

std::function<void()> ViewKeyboardBacklight::QueryActive()
{
    EventHelper& service = EventHelper::Instance();
    const int step = service.GetValue(kModuleType);
    // GetValue gives the slider step directly; the custom-data answers are texts turned into
    // numbers, where nonzero means true.
    const bool idleOff = Number(service.CustomData(kModuleType, L"GetIdleOnOff", L"")) != 0;
    const int index = Number(service.CustomData(kModuleType, L"GetIdleTime", L""));
    // Stored here rather than in the closure, so Description and GetInfo already reflect it.
    als_ = Number(service.CustomData(kModuleType, L"SupportALS", L"")) != 0;
    return [this, step, idleOff, index] {
        // A step or index outside the controls' range selects nothing.
        if (step >= 0 && step < kLevels) {
            slider_.SetSelectedStep(step);
        }
        // For example, an index of 5 or -1 gives -1, leaving no item selected.
        dropDown_.SetCurrentItem(index >= 0 && index < kTimeouts ? index : -1);
        idleOff_ = idleOff;
        toggle_.SetOn(idleOff);
        dropDown_.EnableWindow(idleOff);
        // Set again because the ambient-light paragraph may have appeared or gone.
        slider_.SetWindowText(Description());
        // Redraws only once the controls exist; earlier, the values are just stored.
        if (toggle_.IsWindow()) {
            RequestRender();
        }
    };
}

int ViewKeyboardBacklight::DrawPage(QPainter& target, const QRect& rect)
{
    const int titleEnd = DrawTitle(target, true);
    int top = DrawBodyText(target, Description(), titleEnd + Scaled(kDescriptionGap), true);

    const QRect sliderRect(rect.left(), top + Scaled(kSliderGap), Scaled(kSliderWidth), Scaled(kSliderHeight));
    slider_.SetPosition(sliderRect);
    slider_.Draw(target, sliderRect);
    // QRect::bottom is inclusive, so +1 is the first free row.
    top = sliderRect.bottom() + 1;

    top = DrawBodyText(target, idleOffLabel_, top + Scaled(kBlockGap), true);
    const QRect toggleRect(rect.left(), top + Scaled(kControlGap), Scaled(kToggleWidth), Scaled(kToggleHeight));
    toggle_.SetPosition(toggleRect);
    toggle_.Draw(target, toggleRect);
    top = toggleRect.bottom() + 1;

    // The time-out means nothing while the light stays on: its label is faint.
    top = DrawBodyText(target, timeoutLabel_, top + Scaled(kBlockGap), idleOff_);
    const QRect dropRect(rect.left(), top + Scaled(kControlGap), Scaled(kDropDownWidth), Scaled(kDropDownHeight));
    dropDown_.SetPosition(dropRect);
    dropDown_.Draw(target, dropRect);
    // Height used: a drop-down at 200 with scaled height 32 ends at 231, so the result is 231 + 1
    // + 20 minus rect top.
    return dropRect.bottom() + 1 + Scaled(kBottomGap) - rect.top();
}

void ViewKeyboardBacklight::OnControlEvent(int id, intptr_t value)
{
    if (id == kIdLevel) {
        // value is the slider's step index, sent as is.
        EventHelper::Instance().SetValue(kModuleType, static_cast<int>(value));
    } else if (id == kIdTimeout) {
        // The drop-down index is sent as a decimal text, matching the GetIdleTime answer that
        // QueryActive reads.
        EventHelper::Instance().CustomData(kModuleType, L"SetIdleTime", std::to_wstring(value));
    }
}

void ViewKeyboardBacklight::OnMainSwitch(bool on)
{
    // idleOff_ also decides whether the time-out label is drawn faint, so it is set before the
    // redraw.
    idleOff_ = on;
    EventHelper::Instance().CustomData(kModuleType, L"SetIdleOnOff", on ? L"1" : L"0");
    dropDown_.EnableWindow(on);
    RequestRender();
}

void ViewKeyboardBacklight::CollectFocusables()
{
    Wts::FocusManager::Instance().Add(&slider_);
    Wts::FocusManager::Instance().Add(&toggle_);
    // Added in the order the page draws them, top to bottom.
    Wts::FocusManager::Instance().Add(&dropDown_);
}
