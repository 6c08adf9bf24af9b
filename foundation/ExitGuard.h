#pragma once

// exit() while a window is open: Qt calls exit(1) when the X server goes away
// under it (a desktop session that ends). Between Arm and Disarm the process
// then ends with that status at once, after the log is written: none of the
// destructors of what our threads (receivers, mailbox, workers, a refresh pass
// waiting for a hung service) use run under those threads.
class ExitGuard {
public:
    // Call once the window's event loop runs, after all it set up at start:
    // exit handlers run in the reverse order of their registration, so this
    // one runs before the destructors of all that.
    static void Arm();
    // The window closed normally: exit() runs the destructors again.
    static void Disarm();
};
