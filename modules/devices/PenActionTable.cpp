/*
 * Keeps a fixed table of 25 pen actions and answers lookups over it: by code, by a view's label
 * within the global or per-application list, and by a gesture key's position in kGestures. Every
 * lookup is a linear scan that returns the first match. The codes are not contiguous (9, 10, 12 to
 * 15, 18 to 20 and 31 are absent), so a lookup by one of them finds nothing. The global and app
 * flags decide which list a label is accepted from.
 */
#include "modules/devices/PenActionTable.h"

namespace {

// code, label, key, shift, control, global, app
constexpr std::array<PenAction, 25> kActions = {{
    {0, L"PC_NORVANESETTINGS_BTSTYLO_DONOTHING", nullptr, false, false, true, true},
    {1, L"PC_NORVANESETTINGS_BTSTYLO_ENTER", "Return", false, false, true, true},
    {2, L"PC_NORVANESETTINGS_BTSTYLO_PREV", "p", false, false, false, true},
    {3, L"PC_NORVANESETTINGS_BTSTYLO_UP", "Up", false, false, true, true},
    {4, L"PC_NORVANESETTINGS_BTSTYLO_NEXT", "n", false, false, false, true},
    {5, L"PC_NORVANESETTINGS_BTSTYLO_DOWN", "Down", false, false, true, true},
    {6, L"PC_NORVANESETTINGS_BTSTYLO_PPF5", "F5", false, false, false, true},
    {7, L"PC_NORVANESETTINGS_BTSTYLO_ESC", "Escape", false, false, true, true},
    {8, L"PC_NORVANESETTINGS_BTSTYLO_LASERPOINTER", "l", false, true, false, true},
    {11, L"PC_NORVANESETTINGS_BTSTYLO_SLEEP", "XF86Sleep", false, false, true, false},
    {16, L"PC_NORVANESETTINGS_BTSTYLO_ZOOMIN", "plus", false, true, false, true},
    {17, L"PC_NORVANESETTINGS_BTSTYLO_ZOOMOUT", "minus", false, true, false, true},
    {21, L"PC_NORVANESETTINGS_BTSTYLO_LEFT", "Left", false, false, true, true},
    {22, L"PC_NORVANESETTINGS_BTSTYLO_RIGHT", "Right", false, false, true, true},
    {23, L"PC_NORVANESETTINGS_BTSTYLO_PREVPAGE", "Prior", false, false, false, true},
    {24, L"PC_NORVANESETTINGS_BTSTYLO_NEXTPAGE", "Next", false, false, false, true},
    {25, L"PC_NORVANESETTINGS_BTSTYLO_PLAYPAUSE", "XF86AudioPlay", false, false, true, true},
    {26, L"PC_NORVANESETTINGS_BTSTYLO_MUTE", "XF86AudioMute", false, false, true, false},
    {27, L"PC_NORVANESETTINGS_BTSTYLO_VOLUMEUP", "XF86AudioRaiseVolume", false, false, true, false},
    {28, L"PC_NORVANESETTINGS_BTSTYLO_VOLUMEDOWN", "XF86AudioLowerVolume", false, false, true, false},
    {29, L"PC_NORVANESETTINGS_BTSTYLO_SKIPBACK", "XF86AudioPrev", false, false, true, false},
    {30, L"PC_NORVANESETTINGS_BTSTYLO_SKIPFORWARD", "XF86AudioNext", false, false, true, false},
    {32, L"PC_NORVANESETTINGS_BTSTYLO_PPSHIFTF5", "F5", true, false, false, true},
    {33, L"PC_NORVANESETTINGS_BTSTYLO_RECORDSTOP", "r", false, true, false, true},
    {34, L"PC_NORVANESETTINGS_BTSTYLO_BOOKMARK", "b", false, true, false, true},
}};

}  // namespace

// A reference to the static table, valid for the whole run of the program.
const std::array<PenAction, 25>& PenActionTable::All() { return kActions; }

// Returns nullptr for a code missing from the table, e.g. 9 or 31.
const PenAction* PenActionTable::Find(int code)
{
    for (const PenAction& action : kActions) {
        if (action.code == code) {
            return &action;
        }
    }
    return nullptr;
}

// A label counts only in the list its entry is offered in: SLEEP gives 11 globally but -1 per
// application, and PREV gives 2 per application but -1 globally.
int PenActionTable::CodeOf(std::wstring_view label, bool app)
{
    // The per-application lists call "no action" NOTCONFIG.
    if (app && label == L"PC_NORVANESETTINGS_BTSTYLO_NOTCONFIG") {
        // DONOTHING also has app set, so in the per-application lists both this label and
        // DONOTHING give code 0, while the global lists accept only DONOTHING.
        return 0;
    }
    for (const PenAction& action : kActions) {
        // Every label in the table is distinct, so the first match is the only one; PPF5 and
        // PPSHIFTF5 share the key F5 but not the label.
        if (action.label == label && (app ? action.app : action.global)) {
            return action.code;
        }
    }
    return -1;
}

// The comparison is exact and case-sensitive; e.g. "GESTURE_UP" gives 2, "gesture_up" gives -1.
int PenActionTable::GestureIndex(std::wstring_view gesture)
{
    for (size_t i = 0; i < kGestures.size(); ++i) {
        if (kGestures[i] == gesture) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
