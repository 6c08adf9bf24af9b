/*
 * Builds, draws and drives the category column. RebuildEntries asks the registry about categories
 * 0 to 10 and keeps one entry for each category that has at least one view. Draw lays the entries
 * out top to bottom and stores each entry's rectangle; the mouse handlers hit-test those stored
 * rectangles, so hover and press only work once a Draw has run. A press marks the entry under the
 * pointer, and releasing over that same entry selects it, as Up and Down do. Select marks the
 * entry and sends SETTINGS_MSG_MENU_SELECTED to the parent, while MarkSelected only marks it.
 */
#include "ui/settings/SettingsMenu.h"

#include "foundation/DisplayScale.h"
#include "foundation/LocalizedString.h"
#include "ui/settings/SettingsMessages.h"
#include "ui/settings/ViewRegistry.h"
#include "ui/toolkit/WtsFocusMark.h"
#include "ui/toolkit/WtsMessageEvent.h"
#include "ui/toolkit/WtsMessages.h"
#include "ui/toolkit/WtsRenderContext.h"
#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsUtil.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>

using namespace Wts;

namespace {

// Truncates toward zero: 60 at scale 1.5 gives 90, and at 1.25 gives 75.
int Scaled(float base) { return static_cast<int>(base * DisplayScale::Get()); }

// The menu never paints itself; every state change asks the shared render context for a frame, in
// which the main window calls Draw.
void RequestRender() { WtsRenderContext::Instance().RequestRender(); }

}  // namespace

SettingsMenu::SettingsMenu(ViewRegistry& registry) : registry_(registry) {}

const wchar_t* SettingsMenu::TitleKey(int category)
{
    switch (category) {
    case 1: return L"PC_NORVANESETTINGS_CATEGORY_SYSTEM";
    case 2: return L"PC_NORVANESETTINGS_CATEGORY_POWER";
    case 3: return L"PC_NORVANESETTINGS_CATEGORY_NETWORK";
    case 4: return L"PC_NORVANESETTINGS_CATEGORY_DISPLAY";
    case 5: return L"PC_NORVANESETTINGS_CATEGORY_AUDIO";
    case 6: return L"PC_NORVANESETTINGS_CATEGORY_INPUT";
    case 7: return L"PC_NORVANESETTINGS_CATEGORY_STYLO";
    case 8: return L"PC_NORVANESETTINGS_CATEGORY_QUICKSETTINGS";
    case 9: return L"PC_NORVANESETTINGS_FLOW_LINK_TITLE";
    case 10: return L"PC_NORVANESETTINGS_CATEGORY_INFO";
    default: return L"";
    }
}

bool SettingsMenu::CreateMenu(QWidget* parent)
{
    if (!Create(parent, kId)) {
        return false;
    }
    SetWindowText(L"SettingsMenu");
    RebuildEntries();
    return true;
}

void SettingsMenu::RebuildEntries()
{
    entries_.clear();
    for (int category = 0; category <= 10; ++category) {
        if (registry_.Lookup(category).empty()) {
            continue;
        }
        Entry entry;
        entry.category = category;
        const wchar_t* key = TitleKey(category);
        // Category 0 and unknown numbers have an empty key, so their entry keeps an empty title
        // instead of looking up an empty string.
        entry.title = *key != L'\0' ? GetLocalizedString(key) : std::wstring();
        entries_.push_back(entry);
    }
}

bool SettingsMenu::MarkSelected(int category)
{
    bool found = false;
    for (Entry& entry : entries_) {
        entry.selected = entry.category == category;
        if (entry.selected) {
            found = true;
            // The window text follows the selected entry's title; when nothing matches, the
            // previous text stays.
            SetWindowText(entry.title);
        }
    }
    return found;
}

void SettingsMenu::Select(int category)
{
    if (!MarkSelected(category)) {
        return;
    }
    WtsMessageEvent::Send(GetParent(), SETTINGS_MSG_MENU_SELECTED, static_cast<uintptr_t>(category), 0);
}

int SettingsMenu::SelectedCategory() const
{
    for (const Entry& entry : entries_) {
        if (entry.selected) {
            return entry.category;
        }
    }
    return 0;
}

void SettingsMenu::Draw(QPainter& target, const QRect& rect)
{
    const int height = Scaled(60);
    int top = rect.top();
    for (Entry& entry : entries_) {
        entry.rect = QRect(rect.left(), top, rect.width(), height);
        int alpha = 0;
        // Press and hover outrank selection: a selected entry under the pointer gets 70, not 40.
        if (entry.state == 2) {
            alpha = 100;
        } else if (entry.state == 1) {
            alpha = 70;
        } else if (entry.selected) {
            alpha = 40;
        }
        if (alpha > 0) {
            target.fillRect(entry.rect, MakeColor(alpha, 218, 218, 218));
        }
        const QRectF text(entry.rect.left() + Scaled(30), entry.rect.top(), entry.rect.width() - 2 * Scaled(30),
                          entry.rect.height());
        DrawTextD2D(target, entry.title, WtsUtil::FontFace(), 16.0f * DisplayScale::Get(), text, MakeColor(100, 0, 0, 0),
                    kParagraphCenter, kTextLeading);
        top += height;
    }
    if (HasFocus()) {
        // Up and Down act on the selected entry, so that is the one marked.
        for (const Entry& entry : entries_) {
            if (entry.selected) {
                WtsFocusMark::DrawInside(target, entry.rect, WtsFocusMark::Control());
            }
        }
    }
}

void SettingsMenu::OnKey(int virtualKey)
{
    if (entries_.empty() || (virtualKey != VK_UP && virtualKey != VK_DOWN)) {
        return;
    }
    // A key the menu acts on shows where the keyboard is, also before the
    // first Tab or after a click put the focus on the window.
    if (!HasFocus()) {
        SetFocus();
    }
    // Ends on the last selected entry; with none selected, either key goes to the first entry.
    int index = -1;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].selected) {
            index = static_cast<int>(i);
        }
    }
    int next = index < 0 ? 0 : index + (virtualKey == VK_UP ? -1 : 1);
    // With three entries and the last one selected, Down gives 3, which clamps to 2. Select then
    // resends the same category to the parent.
    next = std::clamp(next, 0, static_cast<int>(entries_.size()) - 1);
    Select(entries_[static_cast<size_t>(next)].category);
}

void SettingsMenu::OnMouseMove(unsigned, const QPoint& point)
{
    bool changed = false;
    // Inside the window only hover (1) and none (0) swap; a pressed entry keeps state 2 while the
    // pointer moves.
    if (GetClientRect().contains(point)) {
        for (Entry& entry : entries_) {
            const bool under = entry.rect.contains(point);
            if (under && entry.state == 0) {
                entry.state = 1;
                changed = true;
            } else if (!under && entry.state == 1) {
                entry.state = 0;
                changed = true;
            }
        }
    } else {
        // While an entry is pressed, leaving the window keeps every state, so releasing back over
        // that entry still selects it.
        for (const Entry& entry : entries_) {
            if (entry.state == 2) {
                return;
            }
        }
        for (Entry& entry : entries_) {
            changed = changed || entry.state != 0;
            entry.state = 0;
        }
    }
    if (changed) {
        RequestRender();
    }
}

// Reuses the outside-the-window path of OnMouseMove with (-1, -1).
void SettingsMenu::OnMouseLeave() { OnMouseMove(0, QPoint(-1, -1)); }

void SettingsMenu::OnLButtonDown(unsigned, const QPoint& point)
{
    // The keyboard goes back to the main window, which routes it.
    if (QWidget* parent = GetParent()) {
        parent->setFocus(Qt::MouseFocusReason);
    }
    for (Entry& entry : entries_) {
        // Clears hover on every other entry too; a press outside all entries leaves none pressed.
        entry.state = entry.rect.contains(point) ? 2 : 0;
    }
    RequestRender();
}

void SettingsMenu::OnLButtonUp(unsigned, const QPoint& point)
{
    int chosen = -1;
    for (Entry& entry : entries_) {
        if (entry.state == 2 && entry.rect.contains(point)) {
            chosen = entry.category;
            // The pointer is still over the chosen entry, so it drops back to hover instead of
            // none.
            entry.state = 1;
        } else {
            entry.state = 0;
        }
    }
    // Renders even when nothing is chosen, because the pressed state has already been cleared.
    RequestRender();
    if (chosen >= 0) {
        Select(chosen);
    }
}
