#pragma once

#include "ui/toolkit/IFocusable.h"
#include "ui/toolkit/WtsWindow.h"

#include <QRect>

#include <string>
#include <vector>

class QPainter;
class ViewRegistry;

// The category column left of the content pane: one entry per category that
// has a supported view. Drawn by the main window's Render; a click or Up /
// Down selects an entry and tells the main window (SETTINGS_MSG_MENU_SELECTED).
// While the menu has the keyboard focus the selected entry carries the focus
// mark, inside its own rectangle.
class SettingsMenu : public Wts::WtsWindow, public Wts::IFocusable {
public:
    static constexpr int kId = 2000;

    struct Entry {
        int category = 0;
        std::wstring title;
        QRect rect;
        int state = 0;  // 0 none, 1 hover, 2 pressed
        bool selected = false;
    };

    explicit SettingsMenu(ViewRegistry& registry);

    bool CreateMenu(QWidget* parent);
    void RebuildEntries();
    // Marks the entry of category selected and tells the parent.
    void Select(int category);
    // Marks the entry selected without telling anyone; false when there is none.
    bool MarkSelected(int category);
    // The selected entry's category, 0 when none is.
    int SelectedCategory() const;
    const std::vector<Entry>& Entries() const { return entries_; }

    // Draws the entries into target (menu-local coordinates, background painted by the caller).
    void Draw(QPainter& target, const QRect& rect);

    // The title key of a category (empty for 0 and unknown numbers).
    static const wchar_t* TitleKey(int category);

    // --- IFocusable ---
    void CollectFocusables() override {}
    bool CanFocusNext() override { return true; }
    bool CanFocusPrevious() override { return true; }
    void OnKey(int virtualKey) override;
    void TakeFocus() override { SetFocus(); }

protected:
    void OnMouseMove(unsigned flags, const QPoint& point) override;
    void OnMouseLeave() override;
    void OnLButtonDown(unsigned flags, const QPoint& point) override;
    void OnLButtonUp(unsigned flags, const QPoint& point) override;

private:
    ViewRegistry& registry_;
    std::vector<Entry> entries_;
};
