#pragma once

#include "ui/toolkit/WtsDropDown.h"

#include <QRect>

#include <array>
#include <functional>
#include <string>
#include <vector>

class QPainter;

// The eight gesture rows of the pen views: a label (click, double click, the
// six gestures) and a drop-down of actions each. The drop-downs offer the
// actions of one list (the global list or the per-application one) and show
// the action codes the pen module stores ("GetGestureAction"); a choice gives
// the code to store. A stored code the list does not offer shows an empty box.
class PenGestureRows {
public:
    static constexpr int kGestures = 8;

    // labels: the list's action labels (text keys) in the order offered; app: the per-application list.
    PenGestureRows(std::vector<const wchar_t*> labels, bool app);

    // Creates the drop-downs under parent with the ids firstId .. firstId + 7.
    void Create(QWidget* parent, int firstId);
    // Shows the stored codes of the JSON array the module answers.
    void Show(const std::wstring& actionsJson);
    // The gesture row of a control id, -1 for another id.
    int RowOf(int id) const;
    // The action code of item index of the list; -1 outside it.
    int CodeAt(int index) const;
    // The list's index of a code; -1 when the list does not offer it.
    int IndexOf(int code) const;
    // Draws the rows from top; returns the bottom.
    int Draw(QPainter& target, const QRect& area, int top, bool enabled,
             const std::function<int(QPainter&, const std::wstring&, int, bool)>& drawLabel);
    void Hide();
    void Enable(bool enable);
    Wts::WtsDropDown& DropDown(int row) { return dropDowns_[static_cast<size_t>(row)]; }
    // The text of a gesture row's label.
    static std::wstring Label(int row);

private:
    std::vector<const wchar_t*> labels_;
    std::vector<int> codes_;
    std::array<Wts::WtsDropDown, kGestures> dropDowns_;
    int firstId_ = 0;
};
