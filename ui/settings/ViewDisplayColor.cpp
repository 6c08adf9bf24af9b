/*
 * Runs the display colour page and its sub-page. IsSupported records four support flags from the
 * local module and the service. QueryActive, OnActiveConfig and both draw methods read those
 * flags, so IsSupported must run first. The closure QueryActive returns fills the drop-down and
 * itemModes_ together. OnControlEvent turns a picked index back into a mode through itemModes_,
 * and writes tone and power-saving changes back as custom data.
 */
#include "ui/settings/ViewDisplayColor.h"

#include "foundation/LocalizedString.h"
#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "messaging/SerializeUtil.h"
#include "modules/framework/ModuleRegistry.h"
#include "ui/toolkit/FocusManager.h"
#include "ui/toolkit/WtsResources.h"

#include <QPainter>

#include <map>

namespace {

// Layout sizes in unscaled units; each one passes through Scaled before it is used.
constexpr float kTitleGap = 10.0f;
constexpr float kPreviewWidth = 420.0f;
constexpr float kPreviewHeight = 280.0f;
constexpr float kGap = 10.0f;
constexpr float kDropDownMinWidth = 216.0f;
constexpr float kDropDownWidth = 500.0f;
constexpr float kDropDownHeight = 32.0f;
constexpr float kGameTextGap = 20.0f;
constexpr float kLinkGap = 20.0f;
constexpr float kLinkHeight = 22.0f;
constexpr float kLinkWidth = 300.0f;
constexpr float kBottomGap = 20.0f;
constexpr float kSliderWidth = 250.0f;
constexpr float kSliderHeight = 24.0f;
constexpr float kLabelGap = 12.0f;
constexpr float kToneBlockEnd = 40.0f;
constexpr float kToggleGap = 20.0f;
constexpr float kToggleWidth = 200.0f;
constexpr float kToggleHeight = 20.0f;

// Maps the ordinary mode numbers 1 to 6 to their text keys. Automatic (0) and the game modes are
// absent, so QueryActive drops any such number the module lists.
const std::map<int, const wchar_t*>& ModeKeys()
{
    static const std::map<int, const wchar_t*> keys = {
        {1, L"PC_NORVANESETTINGS_MODE_DISPLAY_DYNAMIC"}, {2, L"PC_NORVANESETTINGS_MODE_DISPLAY_STANDARD"},
        {3, L"PC_NORVANESETTINGS_MODE_DISPLAY_PHOTO"},   {4, L"PC_NORVANESETTINGS_MODE_DISPLAY_READING"},
        {5, L"PC_NORVANESETTINGS_MODE_DISPLAY_NATURAL"}, {6, L"PC_NORVANESETTINGS_MODE_DISPLAY_PRO"},
    };
    return keys;
}

// The local module of type 11; every helper below goes through it.
IModule* Local() { return GetModule(ViewDisplayColor::kModuleType); }

// The input is the request's argument, passed in value. The text returned is whatever CustomData
// leaves in that same string.
std::wstring LocalCustom(const std::wstring& key, const std::wstring& input = std::wstring())
{
    std::wstring value = input;
    Local()->CustomData(key, value);
    return value;
}

// True only when the text reads as exactly 1, so "2" or "0" both count as unsupported.
bool IsOne(const std::wstring& text) { return EventHelper::TextToInt(text) == 1; }

// The ordinary mode a game mode returns to: "GameOffColor" when it holds 0 to 6, else standard.
int GameOffColor()
{
    std::wstring text;
    // A failed read or an empty value falls back to 2, the standard mode in ModeKeys.
    if (SettingsDataBase::Get(L"ModuleDisplayColor", L"GameOffColor", text) != 0 || text.empty()) {
        return 2;
    }
    const int mode = EventHelper::TextToInt(text);
    // Values 10 and above are game modes, and negatives are not modes, so both are logged and
    // replaced by standard.
    if (mode < 0 || mode > 6) {
        LogError(L"ViewDisplayColor - stored GameOffColor " + text + L" is no ordinary colour mode, 2 shown");
        return 2;
    }
    return mode;
}

}  // namespace

ViewDisplayColor::ViewDisplayColor() = default;

ViewInfoRecord ViewDisplayColor::GetInfo()
{
    ViewInfoRecord info;
    info.category = 4;
    info.page = 17;
    info.moduleType = kModuleType;
    // quantix_ is false until IsSupported has read it, so the title picks its key from that
    // earlier check.
    info.title = GetLocalizedString(quantix_ ? L"PC_NORVANESETTINGS_QUANTIX_TITLE" : L"PC_NORVANESETTINGS_COLOR_TITLE");
    info.description = GetLocalizedString(L"PC_NORVANESETTINGS_PREVIEW");
    info.subTitle = GetLocalizedString(L"PC_NORVANESETTINGS_COLORTONE_TITLE");
    info.subDescription = GetLocalizedString(L"PC_NORVANESETTINGS_COLORTONE_DESC");
    return info;
}

// Fills the support flags only when the module is supported. On false they keep their earlier
// values, which start as false.
bool ViewDisplayColor::IsSupported()
{
    if (!Local()->Support()) {
        return false;
    }
    EventHelper& service = EventHelper::Instance();
    autoSupported_ = IsOne(service.CustomData(kModuleType, L"SupportAuto", L""));
    toneSupported_ = IsOne(LocalCustom(L"SupportColortone"));
    dpstSupported_ = IsOne(service.CustomData(kModuleType, L"SupportDPST", L""));
    quantix_ = IsOne(LocalCustom(L"IsQuantixDisplay"));
    return true;
}

// A fixed height of 500 unscaled units, independent of which blocks the sub-page shows.
int ViewDisplayColor::GetPreferredHeight() { return Scaled(500); }

void ViewDisplayColor::CreateControls()
{
    dropDown_.Create(GetSafeHwnd(), kIdMode);
    dropDown_.SetMinWidth(Scaled(kDropDownMinWidth));
    slider_.Create(GetSafeHwnd(), kIdTone);
    slider_.SetStepCount(kTones);
    // The middle of the five steps is shown until OnActiveConfig reads the stored tone.
    slider_.SetSelectedStep(2);
    dpst_.Create(GetSafeHwnd(), kIdDPST);
    dpst_.SetTexts(GetLocalizedString(L"PC_NORVANESETTINGS_COMMON_BTN_ON"),
                   GetLocalizedString(L"PC_NORVANESETTINGS_COMMON_BTN_OFF"), 15);
    slider_.SetWindowText(GetLocalizedString(L"PC_NORVANESETTINGS_COLORTONE_TITLE"));
    dpst_.SetWindowText(GetLocalizedString(L"PC_NORVANESETTINGS_DPST_TITLE"));
}

std::function<void()> ViewDisplayColor::QueryActive()
{
    // The items: automatic (mode 0) with the engine, then the panel's modes in the order the module gives them.
    std::vector<int> modes;
    std::vector<std::wstring> texts;
    if (autoSupported_) {
        modes.push_back(0);
        texts.push_back(GetLocalizedString(quantix_ ? L"PC_NORVANESETTINGS_MODE_DISPLAY_QUANTIXAUTO"
                                                    : L"PC_NORVANESETTINGS_MODE_AUTO"));
    }
    // SupportColorMode is a JSON array of mode numbers. Only numbers found in ModeKeys are added,
    // and each is pushed to modes and texts together so the two stay index-aligned.
    for (const std::wstring& text : SerializeUtil::Json2Vec(LocalCustom(L"SupportColorMode"))) {
        const int mode = EventHelper::TextToInt(text);
        auto key = ModeKeys().find(mode);
        if (key != ModeKeys().end()) {
            modes.push_back(mode);
            texts.push_back(GetLocalizedString(key->second));
        }
    }
    const int value = Local()->GetValue();
    // For example, value 12 gives game true and shown = GameOffColor(), say 2. The Standard item
    // is then selected while both controls are disabled.
    const bool game = value >= 10;
    // In a game mode the drop-down shows the mode the game will return to.
    const int shown = game ? GameOffColor() : value;
    // All reads happen when QueryActive is called; the closure only applies its captured copies.
    // It assigns itemModes_ in the same step as the items, so OnControlEvent's indexes match what
    // is shown.
    return [this, modes, texts, game, shown] {
        itemModes_ = modes;
        dropDown_.ClearItems();
        int current = -1;
        for (size_t i = 0; i < texts.size(); ++i) {
            dropDown_.AddItem(texts[i]);
            // The last matching item wins. current stays -1 when the shown mode has no item, for
            // example 0 while automatic is unsupported.
            current = modes[i] == shown ? static_cast<int>(i) : current;
        }
        dropDown_.SetCurrentItem(current);
        gameMode_ = game;
        dropDown_.EnableWindow(!game);
        slider_.EnableWindow(!game);
        // A render is requested only once the view's window exists.
        if (toggle_.IsWindow()) {
            RequestRender();
        }
    };
}

void ViewDisplayColor::OnActiveConfig(bool active)
{
    // Deactivation changes nothing; only activation refreshes tone and power saving.
    if (!active) {
        return;
    }
    if (toneSupported_) {
        const int step = EventHelper::TextToInt(LocalCustom(L"GetColorTone"));
        // A step outside 0 to 4 is ignored, so the slider keeps its previous step.
        if (step >= 0 && step < kTones) {
            slider_.SetSelectedStep(step);
        }
    }
    if (dpstSupported_) {
        EventHelper& service = EventHelper::Instance();
        dpst_.SetOn(EventHelper::TextToInt(service.CustomData(kModuleType, L"GetDPST", L"")) != 0);
        // When the battery saving module (type 14) is supported and on, the power-saving toggle is
        // disabled.
        batteryPlusOn_ = service.Support(kBatteryPlusType) && service.GetOnOff(kBatteryPlusType);
        dpst_.EnableWindow(!batteryPlusOn_);
    }
    RequestRender();
}

// Stacks the title, preview image, description, drop-down, optional game-mode text and the
// sub-page link. It returns the height used below rect.top().
int ViewDisplayColor::DrawPage(QPainter& target, const QRect& rect)
{
    int top = DrawTitle(target, true) + Scaled(kTitleGap);
    const QRect preview(rect.left(), top, Scaled(kPreviewWidth), Scaled(kPreviewHeight));
    if (const QImage* image = Wts::GetImage(kPreviewImage)) {
        target.drawImage(preview, *image);
    }
    // QRect::bottom() is inclusive (top + height - 1), hence the + 1 here and in the later steps.
    top = preview.bottom() + 1 + Scaled(kGap);
    top = DrawBodyText(target,
                       GetLocalizedString(quantix_ ? L"PC_NORVANESETTINGS_QUANTIX_DESC" : L"PC_NORVANESETTINGS_COLOR_DESC"),
                       top, true);
    const QRect dropRect(rect.left(), top + Scaled(kGap), Scaled(kDropDownWidth), Scaled(kDropDownHeight));
    dropDown_.SetPosition(dropRect);
    dropDown_.Draw(target, dropRect);
    top = dropRect.bottom() + 1;
    int linkTop = top + Scaled(kLinkGap);
    if (gameMode_) {
        const int gameEnd =
            DrawBodyText(target, GetLocalizedString(L"PC_NORVANESETTINGS_MODE_DISPLAY_GAME"), top + Scaled(kGameTextGap), true);
        linkTop = gameEnd + Scaled(kGap);
    }
    // With no sub-page there is no link, and the height stops where the link would begin,
    // including kLinkGap.
    if (!HasDetail()) {
        return linkTop - rect.top();
    }
    const QRect linkRect(rect.left(), linkTop, Scaled(kLinkWidth), Scaled(kLinkHeight));
    DrawLink(target, linkRect, GetLocalizedString(L"PC_NORVANESETTINGS_COLOR_DETAIL"));
    return linkRect.bottom() + 1 + Scaled(kBottomGap) - rect.top();
}

// Lays out the tone block, then the power-saving block below it. A block whose feature is
// unsupported clears its control's position and takes no height.
int ViewDisplayColor::DrawDetail(QPainter& target, const QRect& rect)
{
    int bottom = rect.top();
    if (toneSupported_) {
        int top = DrawTitleText(target, Info().subTitle, rect.top(), true);
        top = DrawBodyText(target, Info().subDescription, top, true);
        const QRect sliderRect(rect.left(), top + Scaled(kGap), Scaled(kSliderWidth), Scaled(kSliderHeight));
        slider_.SetPosition(sliderRect);
        slider_.Draw(target, sliderRect);
        // Warm at the slider's left end, cool ending at its right end.
        const QRect labels(sliderRect.left(), sliderRect.bottom() + 1 + Scaled(kLabelGap), sliderRect.width(),
                           Scaled(kLabelGap * 2));
        target.setPen(QColor(0, 0, 0));
        target.drawText(labels, Qt::AlignLeft | Qt::AlignTop,
                        QString::fromStdWString(GetLocalizedString(L"PC_NORVANESETTINGS_COLORTONE_WARM")));
        target.drawText(labels, Qt::AlignRight | Qt::AlignTop,
                        QString::fromStdWString(GetLocalizedString(L"PC_NORVANESETTINGS_COLORTONE_COOL")));
        // kToneBlockEnd leaves room below the slider for the warm and cool labels drawn under it.
        bottom = sliderRect.bottom() + 1 + Scaled(kToneBlockEnd);
    } else {
        slider_.ClearPosition();
    }
    if (dpstSupported_) {
        // While the battery saving mode runs, it owns the panel's power saving.
        const bool enabled = !batteryPlusOn_;
        // The power-saving texts are drawn with the same enabled state as the toggle.
        int top = DrawTitleText(target, GetLocalizedString(L"PC_NORVANESETTINGS_DPST_TITLE"), bottom, enabled);
        top = DrawBodyText(target, GetLocalizedString(L"PC_NORVANESETTINGS_DPST_DESC"), top, enabled);
        const QRect toggleRect(rect.left(), top + Scaled(kToggleGap), Scaled(kToggleWidth), Scaled(kToggleHeight));
        dpst_.SetPosition(toggleRect);
        dpst_.Draw(target, toggleRect);
        bottom = toggleRect.bottom() + 1;
    } else {
        dpst_.ClearPosition();
    }
    // Returns the height used. With neither block, that is only kBottomGap.
    return bottom + Scaled(kBottomGap) - rect.top();
}

void ViewDisplayColor::OnControlEvent(int id, intptr_t value)
{
    // value is the drop-down index. For example, with automatic supported and the module listing
    // [2, 3], itemModes_ is {0, 2, 3}, and index 1 sets mode 2.
    if (id == kIdMode) {
        const int index = static_cast<int>(value);
        // An index outside the current items, including -1, is ignored.
        if (index < 0 || index >= static_cast<int>(itemModes_.size())) {
            return;
        }
        const int mode = itemModes_[static_cast<size_t>(index)];
        Local()->SetValue(mode);
        std::wstring doNotShow;
        SettingsDataBase::Get(kSection, kDoNotShow, doNotShow);
        // The popup appears only for automatic, and only while the stored do-not-show value is not
        // "1".
        if (mode == 0 && doNotShow != L"1") {
            PopupRecord record;
            record.id = kPopupId;
            record.title = GetLocalizedString(L"PC_NORVANESETTINGS_COLOR_TITLE");
            record.message = GetLocalizedString(L" PC_NORVANESETTINGS_POPUP_AUTOCOLOR");
            record.okText = GetLocalizedString(L"PC_NORVANESETTINGS_COMMON_BTN_OK");
            popup_.Setup(record, GetLocalizedString(L"PC_NORVANESETTINGS_POPUP_DONOTSHOW"));
            PopupBase::ShowPopup(popup_);
        }
    } else if (id == kIdTone) {
        // The tone step is sent as decimal text, for example "3".
        LocalCustom(L"SetColorTone", std::to_wstring(value));
    } else if (id == kIdDPST) {
        // Power saving goes through the service, not the local module, sent as "1" or "0".
        EventHelper::Instance().CustomData(kModuleType, L"SetDPST", value != 0 ? L"1" : L"0");
    }
}

void ViewDisplayColor::OnEvent(const std::wstring& name, const std::wstring& data)
{
    // Each event goes to StoreTick together with this view's popup id and the same section and key
    // that the mode handler reads.
    PopupCheckMessage::StoreTick(name, data, kPopupId, kSection, kDoNotShow);
}

void ViewDisplayColor::CollectFocusables()
{
    // On the sub-page, both the slider and the toggle join focus whether or not their blocks were
    // drawn.
    if (IsSubPageActive()) {
        Wts::FocusManager::Instance().Add(&slider_);
        Wts::FocusManager::Instance().Add(&dpst_);
        return;
    }
    Wts::FocusManager::Instance().Add(&dropDown_);
    if (HasDetail()) {
        // The link joins focus only when a sub-page exists, matching DrawPage, which draws the
        // link only then.
        Wts::FocusManager::Instance().Add(&link_);
    }
}
