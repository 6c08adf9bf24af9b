#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The pen remote's action codes: what a settings view calls each code and the
// key press the pen companion makes for it in the foreground application. The
// codes of the default gesture table are all here; the global drop-downs offer
// the codes marked global, the per-application ones those marked app.
struct PenAction {
    int code;
    std::wstring_view label;  // text key of the view
    const char* key;          // X key name of the press, nullptr for none
    bool shift;
    bool control;
    bool global;  // offered for every application ("GLOBAL")
    bool app;     // offered per application
};

class PenActionTable {
public:
    static const PenAction* Find(int code);
    // The code a view's label stands for in a global or per-application
    // drop-down; -1 for a label not offered there.
    static int CodeOf(std::wstring_view label, bool app);
    static const std::array<PenAction, 25>& All();

    // The gesture keys of the settings, in the order of the gesture codes (1..8).
    static constexpr std::array<std::wstring_view, 8> kGestures = {
        L"GESTURE_CLICK", L"GESTURE_DCLICK", L"GESTURE_UP", L"GESTURE_DOWN",
        L"GESTURE_LEFT",  L"GESTURE_RIGHT",  L"GESTURE_CW", L"GESTURE_CCW"};
    // The index of a gesture key; -1 for another text.
    static int GestureIndex(std::wstring_view gesture);

    // The applications of the per-application settings (section "PenMotion_" + key).
    static constexpr std::wstring_view kGlobalApp = L"GLOBAL";
};
