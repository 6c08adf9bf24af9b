#pragma once

#include <string>

// Presses one key (with Shift and Control as asked) on the X display (DISPLAY)
// through the XTEST extension; the focused window of the front application gets it.
class KeyPresser {
public:
    // False when there is no display, no XTEST, or the key name is unknown there.
    static bool Press(const char* keyName, bool shift, bool control, std::string& error);
};
