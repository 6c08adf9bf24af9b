/*
 * Builds and paints a reference table of toolkit controls, with one row per control kind and one
 * column per visual state, plus an open drop-down list, a value bubble and two tile grids below
 * it. `Build` must run first: it reads the display scale into `s_`, stacks the rows, sizes the
 * window, creates each table control through `Make` (which records a `Cell`) and freezes its look
 * through `Force`. `OnRender` paints the headings and row labels, draws every `Cell`'s control
 * into the frame, then pastes in the list and bubble pictures and a status line. `OnMessage`
 * stores the last control notification for that line and requests a redraw.
 */
#include "tools/gallery/GalleryWindow.h"

#include "foundation/DisplayScale.h"
#include "foundation/LocalizedString.h"
#include "ui/toolkit/FocusManager.h"
#include "ui/toolkit/WtsCheckBox.h"
#include "ui/toolkit/WtsD2DImageButton.h"
#include "ui/toolkit/WtsLink.h"
#include "ui/toolkit/WtsMessageEvent.h"
#include "ui/toolkit/WtsMessages.h"
#include "ui/toolkit/WtsRadio.h"
#include "ui/toolkit/WtsRenderContext.h"
#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsSlideBar.h"
#include "ui/toolkit/WtsSlideButton.h"
#include "ui/toolkit/WtsTextButton.h"
#include "ui/toolkit/WtsTileMenu.h"
#include "ui/toolkit/WtsUtil.h"

#include <QApplication>
#include <QPainter>
#include <QWidget>

#include <cmath>

using namespace Wts;

namespace {

// Base (unscaled) layout of the table.
constexpr int kMargin = 20;
constexpr int kLabelWidth = 150;
constexpr int kColumnWidth = 160;
constexpr int kColumns = 6;  // normal, hover, pressed, disabled, focused, live
// Index of the "Try it" column. `Force` leaves only this column interactive and registers it with
// `FocusManager`.
constexpr int kLive = 5;
// The first row starts just below the heading rule drawn at 86.
constexpr int kFirstRowTop = 96;
constexpr int kRowGap = 12;
const wchar_t* const kColumnNames[kColumns] = {L"Normal", L"Hover", L"Pressed", L"Disabled", L"Focused", L"Try it"};

std::wstring Text(const wchar_t* key) { return GetLocalizedString(key); }

// `SourceAtop` paints the tint only where the source has alpha, so the icon's shape is lightened
// or darkened while transparent pixels stay transparent. The premultiplied format is what
// `QPainter` composes on.
QImage Tinted(const QImage& source, const QColor& tint)
{
    QImage out = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&out);
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(out.rect(), tint);
    return out;
}

}  // namespace

GalleryWindow::GalleryWindow() = default;

// `FocusManager` holds raw pointers to the live-column controls owned by `controls_`, so it is
// cleared before they go away.
GalleryWindow::~GalleryWindow() { FocusManager::Instance().Reset(); }

// Scales a base length and rounds to the nearest pixel. For example, 150 at scale 1.5 gives 225,
// and 20 at 1.25 gives 25.
int GalleryWindow::Px(float base) const { return static_cast<int>(std::lround(base * s_)); }

// The control is owned by `controls_` through a `unique_ptr`, so the returned reference stays
// valid as the vector grows. It is centred vertically in its row: a 20-high toggle in a 32-high
// row at top 96 lands at 102, before scaling.
template <typename T>
T& GalleryWindow::Make(int column, int row, int width, int height)
{
    auto control = std::make_unique<T>();
    T& ref = *control;
    controls_.push_back(std::move(control));
    ref.Create(GetSafeHwnd(), nextId_++);
    const Row& r = rows_[row];
    const QRect rect(Px(kMargin + kLabelWidth + column * kColumnWidth), Px(r.top + (r.height - height) / 2.0f), Px(width),
                     Px(height));
    ref.SetPosition(rect);
    cells_.push_back({&ref, rect, column});
    Force(ref, column);
    return ref;
}

void GalleryWindow::AddRow(const std::wstring& label, int height)
{
    // Rows stack with a 12-unit gap. Two 32-high rows give tops 96, 140, 184, and so on.
    const int top = rows_.empty() ? kFirstRowTop : rows_.back().top + rows_.back().height + kRowGap;
    rows_.push_back({label, top, height});
}

// Columns 0 and 4 keep the normal state. Column 4 only looks focused because `OnRender` hands it
// the focus while drawing it.
void GalleryWindow::Force(WtsBase& control, int column)
{
    if (column == kLive) {
        FocusManager::Instance().Add(&control);
        return;
    }
    // The table shows fixed states; only the last column takes input.
    control.GetSafeHwnd()->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (column == 1) {
        control.SetState(kStateHover);
    } else if (column == 2) {
        control.SetState(kStatePressed);
    } else if (column == 3) {
        control.EnableWindow(false);
    }
}

void GalleryWindow::Build()
{
    // `s_` must be set before any `Px` call. Resetting `FocusManager` leaves it with only this
    // build's live controls.
    s_ = DisplayScale::Get();
    FocusManager::Instance().Reset();
    for (const wchar_t* label : {L"Text button", L"Link", L"Toggle (off)", L"Toggle (on)", L"Check box",
                                 L"Check box (checked)", L"Radio button", L"Radio (selected)", L"Picture button",
                                 L"Slider", L"Drop-down"}) {
        // The picture and slider rows are 40 units high; every other row is 32.
        const bool tall = std::wstring(label) == L"Picture button" || std::wstring(label) == L"Slider";
        AddRow(label, tall ? 40 : 32);
    }

    // The window gets its final size first: the open list is placed inside it.
    const int below = rows_.back().top + rows_.back().height + 40;
    GetSafeHwnd()->resize(Px(kMargin * 2 + kLabelWidth + kColumns * kColumnWidth), Px(below + 140 + 120 + 60));

    // If no image is found, the three images stay default-constructed and the picture buttons
    // point at them unchanged.
    const QImage* icon = WtsRenderContext::Instance().GetImage(nullptr, 128);
    if (icon != nullptr) {
        imageNormal_ = *icon;
        imageHover_ = Tinted(*icon, QColor(255, 255, 255, 70));
        imagePressed_ = Tinted(*icon, QColor(0, 0, 0, 90));
    }
    const std::vector<std::wstring> steps = {L"0 %", L"25 %", L"50 %", L"75 %", L"100 %"};
    const std::vector<std::wstring> modes = {Text(L"PC_NORVANESETTINGS_MODE_DISPLAY_STANDARD"),
                                             Text(L"PC_NORVANESETTINGS_MODE_DISPLAY_NATURAL"),
                                             Text(L"PC_NORVANESETTINGS_MODE_DISPLAY_PHOTO"),
                                             Text(L"PC_NORVANESETTINGS_MODE_DISPLAY_READING")};

    for (int column = 0; column < kColumns; ++column) {
        auto& button = Make<WtsTextButton>(column, 0, 120, 32);
        button.SetCaption(Text(L"PC_NORVANESETTINGS_COMMON_BTN_OK"));

        auto& link = Make<WtsLink>(column, 1, 150, 30);
        link.SetCaption(Text(L"PC_NORVANESETTINGS_COLOR_DETAIL"));
        // The point (5,15) lies inside the link's 150x30 box. A synthetic move gives hover, and a
        // move followed by a press gives pressed.
        if (column == 1 || column == 2) {
            // The link keeps its own hover and pressed flags: set them as the pointer would.
            link.SetState(kStateNormal);
            link.OnMouseMoveHook(0, QPoint(Px(5), Px(15)));
            if (column == 2) {
                link.OnLButtonDownHook(0, QPoint(Px(5), Px(15)));
            }
        }

        for (int on = 0; on < 2; ++on) {
            // Row 2 holds the off toggle and row 3 the on toggle.
            auto& toggle = Make<WtsSlideButton>(column, 2 + on, 150, 20);
            toggle.SetTexts(Text(L"PC_NORVANESETTINGS_COMMON_BTN_ON"), Text(L"PC_NORVANESETTINGS_COMMON_BTN_OFF"), 15);
            toggle.SetOn(on == 1);
        }
        for (int checked = 0; checked < 2; ++checked) {
            auto& check = Make<WtsCheckBox>(column, 4 + checked, 150, 30);
            check.SetCaption(Text(L"PC_NORVANESETTINGS_POPUP_DONOTSHOW"));
            check.SetChecked(checked == 1);
        }
        for (int selected = 0; selected < 2; ++selected) {
            auto& radio = Make<WtsRadio>(column, 6 + selected, 150, 30);
            radio.SetCaption(Text(selected ? L"PC_NORVANESETTINGS_COLORTONE_WARM" : L"PC_NORVANESETTINGS_COLORTONE_COOL"));
            radio.SetSelected(selected == 1);
        }
        auto& picture = Make<WtsD2DImageButton>(column, 8, 40, 40);
        picture.SetImages(&imageNormal_, &imageHover_, &imagePressed_);

        auto& slider = Make<WtsSlideBar>(column, 9, 140, 40);
        slider.SetStepLabels(steps);
        slider.SetStepCount(5);
        // The live slider starts at step 2 (50 %). The frozen columns use `column % 5`, so each of
        // them shows a different step.
        slider.SetSelectedStep(column == kLive ? 2 : column % 5);

        auto& drop = Make<WtsDropDown>(column, 10, 150, 32);
        for (const auto& mode : modes) {
            drop.AddItem(mode);
        }
        drop.SetCurrentItem(1);
    }

    // Below the table: the open list, the value bubble and the tile grid.
    listOwner_.Create(GetSafeHwnd(), nextId_++);
    listOwner_.ShowWindow(false);
    for (const auto& mode : modes) {
        listOwner_.AddItem(mode);
    }
    listOwner_.SetCurrentItem(0);
    listOwner_.SetPosition(QRect(Px(kMargin + kLabelWidth), Px(below + 8), Px(150), Px(32)));
    const QRect placement = listOwner_.List().PrepareRows(listOwner_);
    listRect_ = QRect(GetSafeHwnd()->mapFromGlobal(placement.topLeft()), placement.size());

    bubble_.SetFontSize(16);
    bubble_.SetText(L"75 %");
    WtsUtil util;
    // The bubble is the measured text plus 20 scaled units of width and 10 of height, rounded up.
    const QRectF text = util.MeasureText(bubble_.GetText(), 16 * s_, QRectF());
    bubbleRect_ = QRect(Px(kMargin + kLabelWidth + 1.5f * kColumnWidth), Px(below + 8),
                        static_cast<int>(std::ceil(text.width() + 20 * s_)), static_cast<int>(std::ceil(text.height() + 10 * s_)));

    const std::vector<const wchar_t*> tileKeys = {L"PC_NORVANESETTINGS_QUICKUI_SILENT", L"PC_NORVANESETTINGS_QUICKUI_USBCHARGING",
                                                  L"PC_NORVANESETTINGS_QUICKUI_KEYBOARDBACKLIGHT", L"PC_NORVANESETTINGS_QUICKUI_WCL"};
    std::vector<WtsTile> tiles;
    for (size_t i = 0; i < tileKeys.size(); ++i) {
        WtsTile tile;
        tile.key = tileKeys[i];
        tile.label = Text(tileKeys[i]);
        tile.state = static_cast<int>(i);  // normal, hover, pressed, placeholder
        tiles.push_back(tile);
    }
    tilesRect_ = QRect(Px(kMargin + kLabelWidth + 2.5f * kColumnWidth), Px(below), Px(450), Px(120));
    // Allocated with `new` and immediately owned by `controls_`. Column -1 keeps it out of `Force`
    // and out of `OnRender`'s focus step, so mouse transparency is set by hand.
    auto& states = *new WtsTileMenu();
    controls_.emplace_back(&states);
    states.Create(GetSafeHwnd(), nextId_++);
    states.SetPosition(tilesRect_);
    states.GetSafeHwnd()->setAttribute(Qt::WA_TransparentForMouseEvents);
    states.SetTiles(tiles);
    cells_.push_back({&states, tilesRect_, -1});

    // A drag in progress: the placeholder and the floating tile.
    for (auto& tile : tiles) {
        tile.state = WtsTile::kNormal;
    }
    dragTilesRect_ = tilesRect_.translated(0, Px(140));
    auto& drag = *new WtsTileMenu();
    controls_.emplace_back(&drag);
    drag.Create(GetSafeHwnd(), nextId_++);
    drag.SetPosition(dragTilesRect_);
    drag.GetSafeHwnd()->setAttribute(Qt::WA_TransparentForMouseEvents);
    drag.SetTiles(tiles);
    const QPoint grab = drag.GetTiles()[1].tileRect.center().toPoint();
    drag.OnLButtonDownHook(0, grab);
    drag.OnMouseMoveHook(MK_LBUTTON, grab);
    drag.OnMouseMoveHook(MK_LBUTTON, grab + QPoint(Px(40), Px(22)));
    cells_.push_back({&drag, dragTilesRect_, -1});
}

void GalleryWindow::OnRender(QPainter& frame)
{
    const QRect client = GetClientRect();
    frame.fillRect(client, MakeColor(100, 255, 255, 255));
    const std::wstring face = WtsUtil::FontFace();
    const QColor ink = MakeColor(100, 0, 0, 0);
    const QColor grey = MakeColor(100, 110, 110, 110);

    wchar_t scale[16];
    std::swprintf(scale, 16, L"%.1f", static_cast<double>(s_));
    DrawTextD2D(frame, std::wstring(L"Norvane control toolkit  \u2014  scale ") + scale + (IsHighContrast() ? L", high contrast" : L""),
                face, 22 * s_, QRectF(Px(kMargin), Px(14), client.width(), Px(36)), ink, kParagraphCenter, kTextLeading);
    for (int c = 0; c < kColumns; ++c) {
        DrawTextD2D(frame, kColumnNames[c], face, 14 * s_,
                    QRectF(Px(kMargin + kLabelWidth + c * kColumnWidth), Px(62), Px(kColumnWidth), Px(22)), grey,
                    kParagraphCenter, kTextLeading);
    }
    // The rule is at least one pixel thick at any scale.
    frame.fillRect(QRectF(Px(kMargin), Px(86), client.width() - Px(2 * kMargin), std::max(1.0f, s_)), MakeColor(100, 220, 220, 220));
    for (const Row& row : rows_) {
        DrawTextD2D(frame, row.label, face, 14 * s_, QRectF(Px(kMargin), Px(row.top), Px(kLabelWidth - 10), Px(row.height)), ink,
                    kParagraphCenter, kTextLeading);
    }

    // Every focused-column control holds the keyboard focus while it is drawn.
    QWidget* focused = QApplication::focusWidget();
    for (const Cell& cell : cells_) {
        if (cell.column == 4) {
            cell.control->TakeFocus();
        }
        cell.control->Draw(frame, cell.rect);
    }
    if (focused != nullptr) {
        focused->setFocus();
    } else if (QWidget* window = GetSafeHwnd()) {
        window->setFocus();
    }

    const int below = listRect_.top() - Px(8);
    DrawTextD2D(frame, L"Open list, value bubble, tiles", face, 14 * s_,
                QRectF(Px(kMargin), below, Px(kLabelWidth - 10), Px(60)), ink, kParagraphNear, kTextLeading);
    // Both are windows of their own on screen; here their pictures join the frame.
    frame.save();
    // The list and bubble draw from their own origin, so the painter is moved to each target rect
    // and restored afterwards.
    frame.translate(listRect_.topLeft());
    listOwner_.List().DrawGdiPlus(frame, QRect(QPoint(0, 0), listRect_.size()), 0);
    frame.restore();
    frame.save();
    frame.translate(bubbleRect_.topLeft());
    bubble_.DrawGdiPlus(frame, QRect(QPoint(0, 0), bubbleRect_.size()), 0);
    frame.restore();

    // Until a notification arrives, this line shows a hint for the live column instead.
    DrawTextD2D(frame, lastEvent_.empty() ? std::wstring(L"Tab, Space, Enter and the arrow keys work on the last column.")
                                          : L"Last notification: " + lastEvent_,
                face, 14 * s_, QRectF(Px(kMargin), client.height() - Px(40), client.width(), Px(30)), grey,
                kParagraphCenter, kTextLeading);
}

intptr_t GalleryWindow::OnMessage(WtsMessageEvent& message)
{
    const uint32_t number = message.Message();
    // Control notifications in this message range, apart from the render message, are shown on the
    // status line. Everything else goes to `WtsRenderHost`.
    if (number >= WTS_MSG_TEXTBUTTON_CLICK && number <= WTS_MSG_CUSTOM_CTRL_EVENT && number != WTS_MSG_RENDER) {
        lastEvent_ = L"message " + std::to_wstring(number) + L" from control " + std::to_wstring(message.WParam()) +
                     L", lParam " + std::to_wstring(message.LParam());
        WtsRenderContext::Instance().RequestRender();
        return 0;
    }
    return WtsRenderHost::OnMessage(message);
}
