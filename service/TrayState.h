#pragma once

#include <mutex>
#include <string>

// The service's notification-area state: the last tray text key a module
// sent ("TRAY_QUICK_ON", "TRAY_WCL_WAIT", ...). Kept and logged; the visible
// tray entry shows it.
class TrayState {
public:
    void Update(const std::wstring& key);
    std::wstring Current() const;

private:
    mutable std::mutex mutex_;
    std::wstring current_;
};
