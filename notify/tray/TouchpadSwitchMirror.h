#pragma once

#include <mutex>
#include <cstdint>
#include <string>
#include <thread>

struct _XDisplay;

// Mirrors the touchpad switch of the user's X session into the user's
// registry, where the system-support service's touchpad module watches it:
// the XInput 2 property "Device Enabled" of the touchpad is written, whenever
// it changes (XI_PropertyEvent), as the 32-bit value "Enabled" (1 on, 0 off)
// of "SOFTWARE\Microsoft\Windows\CurrentVersion\PrecisionTouchPad\Status" in
// the current user's hive. The touchpad is the first pointer device whose
// name says it is one; a touchpad plugged in later is taken when it comes.
// Without an X display, XInput 2 or a touchpad it writes nothing.
class TouchpadSwitchMirror {
public:
    static constexpr const wchar_t* kStatusKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PrecisionTouchPad\\Status";
    static constexpr const char* kProperty = "Device Enabled";

    TouchpadSwitchMirror() = default;
    ~TouchpadSwitchMirror();
    TouchpadSwitchMirror(const TouchpadSwitchMirror&) = delete;
    TouchpadSwitchMirror& operator=(const TouchpadSwitchMirror&) = delete;

    // A device name that stands for a touchpad ("touchpad", "touch pad" or a
    // touchpad driver's name, in any letter case).
    static bool IsTouchpadName(const std::string& name);

    // Opens the display (DISPLAY), writes the touchpad's state and follows it
    // on a thread of its own; false without a display or XInput 2.
    bool Start();
    void Stop();
    // The device followed; empty while there is none.
    std::string DeviceName() const;

private:
    void Run();
    // Picks the touchpad among the display's pointers; true when there is one.
    bool FindDevice();
    void MirrorState();

    _XDisplay* dpy_ = nullptr;
    int xiOpcode_ = 0;
    int deviceId_ = -1;
    unsigned long enabledAtom_ = 0;
    int lastWritten_ = -1;
    int wakeFd_ = -1;
    std::thread thread_;
    // The name is asked from other threads while the mirror's thread changes it.
    mutable std::mutex nameMutex_;
    std::string deviceName_;
};
