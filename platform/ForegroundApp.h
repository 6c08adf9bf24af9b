#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace platform {

// The application in front on the X display (DISPLAY): the active window
// (_NET_ACTIVE_WINDOW), the process behind it (_NET_WM_PID; a window that
// hosts another process's child window counts as that process), its title
// (_NET_WM_NAME, else WM_NAME, UTF-8), its class (WM_CLASS's class part) and
// the process's image path (/proc/<pid>/exe).
class ForegroundApp {
public:
    struct Info {
        unsigned long window = 0;
        pid_t pid = 0;
        std::string title;
        std::string windowClass;
        std::string imagePath;
    };
    // 0 with the front application, kNotFound when no window is active,
    // kNotSupported without an X display.
    static uint32_t Get(Info& info);
};

}  // namespace platform
