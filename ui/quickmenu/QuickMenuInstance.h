#pragma once

#include <string>

// Finds a quick menu that is open (a top-level window with the quick menu's
// title) and asks it to close, so that a new "-Background" start replaces it.
class QuickMenuInstance {
public:
    static constexpr int kWaitAfterCloseMs = 100;

    // True when one was found and asked to close (then 100 ms have passed).
    static bool CloseRunning();
    // The X window id of a top-level window titled title, 0 when none.
    static unsigned long FindWindow(const std::wstring& title);
};
