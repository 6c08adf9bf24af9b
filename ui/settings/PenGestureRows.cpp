/*
 * Builds eight gesture rows, each with a drop-down that offers the same action labels. codes_ is
 * filled in the same order as labels_, so a drop-down item index and the action code are matched
 * by position through CodeAt and IndexOf. Create must run before Show, Draw, Hide or Enable. Show
 * turns the stored JSON codes into item indexes. Draw lays the rows out downwards from a given top
 * and places each drop-down there, and Hide takes those places away again.
 */
#include "ui/settings/PenGestureRows.h"

#include "foundation/LocalizedString.h"
#include "messaging/EventHelper.h"
#include "messaging/SerializeUtil.h"
#include "modules/devices/PenActionTable.h"

#include "foundation/DisplayScale.h"

namespace {

constexpr float kRowGap = 12.0f;
constexpr float kLabelWidth = 180.0f;
constexpr float kDropDownWidth = 260.0f;
constexpr float kDropDownHeight = 32.0f;

// Truncates toward zero, so a gap of 12 at scale 1.1 (13.2) becomes 13.
int Scaled(float base) { return static_cast<int>(base * DisplayScale::Get()); }

}  // namespace

// codes_[i] is the code of labels_[i], which is the i-th item each drop-down gets in Create.
// Because the two lists line up this way, an item index and a code can be converted into each
// other.
PenGestureRows::PenGestureRows(std::vector<const wchar_t*> labels, bool app) : labels_(std::move(labels))
{
    for (const wchar_t* label : labels_) {
        codes_.push_back(PenActionTable::CodeOf(label, app));
    }
}

std::wstring PenGestureRows::Label(int row)
{
    // Click and double click have names; the six strokes are "gesture" and their direction.
    static constexpr const wchar_t* kStrokes[] = {L" \u2191", L" \u2193", L" \u2190", L" \u2192", L" \u21BB", L" \u21BA"};
    if (row == 0) {
        return GetLocalizedString(L"PC_NORVANESETTINGS_STYLO_CLICK");
    }
    if (row == 1) {
        return GetLocalizedString(L"PC_NORVANESETTINGS_STYLO_DCLICK");
    }
    // Rows 2 to 7 take suffix row - 2, which is 0 to 5 of kStrokes, so row must stay within 0 to
    // kGestures - 1.
    return GetLocalizedString(L"PC_NORVANESETTINGS_STYLO_GESTURE") + kStrokes[row - 2];
}

void PenGestureRows::Create(QWidget* parent, int firstId)
{
    firstId_ = firstId;
    // Ids run from firstId to firstId + 7, the range that RowOf maps back. Items are added in
    // labels_ order so that item indexes match codes_.
    for (int row = 0; row < kGestures; ++row) {
        Wts::WtsDropDown& dropDown = dropDowns_[static_cast<size_t>(row)];
        dropDown.Create(parent, firstId + row);
        dropDown.SetMinWidth(Scaled(kDropDownWidth));
        for (const wchar_t* label : labels_) {
            dropDown.AddItem(GetLocalizedString(label));
        }
        dropDown.SetWindowText(Label(row));
    }
}

void PenGestureRows::Show(const std::wstring& actionsJson)
{
    const std::vector<std::wstring> stored = SerializeUtil::Json2Vec(actionsJson);
    for (int row = 0; row < kGestures; ++row) {
        const size_t at = static_cast<size_t>(row);
        // A missing or empty element, or a code the list does not offer (IndexOf gives -1), leaves
        // the box empty. For example, ["3",""] selects the item for code 3 in row 0 and leaves
        // rows 1 to 7 empty.
        const bool number = at < stored.size() && !stored[at].empty();
        dropDowns_[at].SetCurrentItem(number ? IndexOf(EventHelper::TextToInt(stored[at])) : -1);
    }
}

int PenGestureRows::RowOf(int id) const
{
    // With firstId 500, id 503 gives row 3, while 508 and 499 give -1.
    return id >= firstId_ && id < firstId_ + kGestures ? id - firstId_ : -1;
}

int PenGestureRows::CodeAt(int index) const
{
    return index >= 0 && index < static_cast<int>(codes_.size()) ? codes_[static_cast<size_t>(index)] : -1;
}

int PenGestureRows::IndexOf(int code) const
{
    // This is a linear search, so the first entry wins if a code appears more than once.
    for (size_t i = 0; i < codes_.size(); ++i) {
        if (codes_[i] == code) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int PenGestureRows::Draw(QPainter& target, const QRect& area, int top, bool enabled,
                         const std::function<int(QPainter&, const std::wstring&, int, bool)>& drawLabel)
{
    for (int row = 0; row < kGestures; ++row) {
        // Each row begins one gap below the previous row's bottom, and its drop-down starts after
        // the label column.
        const int rowTop = top + Scaled(kRowGap);
        const QRect dropRect(area.left() + Scaled(kLabelWidth), rowTop, Scaled(kDropDownWidth), Scaled(kDropDownHeight));
        // The label sits level with the drop-down's text.
        drawLabel(target, Label(row), rowTop + Scaled(6), enabled);
        Wts::WtsDropDown& dropDown = dropDowns_[static_cast<size_t>(row)];
        // The position is set again on every draw because top moves with the content. Hide clears
        // it.
        dropDown.SetPosition(dropRect);
        dropDown.Draw(target, dropRect);
        // At scale 1, starting from top 0, the first row covers 12 to 43 and the next starts at
        // 44. Eight rows return 352.
        top = dropRect.bottom() + 1;
    }
    return top;
}

void PenGestureRows::Hide()
{
    for (Wts::WtsDropDown& dropDown : dropDowns_) {
        dropDown.ClearPosition();
    }
}

void PenGestureRows::Enable(bool enable)
{
    for (Wts::WtsDropDown& dropDown : dropDowns_) {
        dropDown.EnableWindow(enable);
    }
}
