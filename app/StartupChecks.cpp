/*
 * Runs the three start-up checks of the settings window and the desktop probe made before Qt
 * starts. CheckDuplicated takes a per-user lock file kept in a function-local static, so a later
 * call in the same process passes at once. When another instance holds the lock, it looks for that
 * instance's window and brings it forward. CheckBMI opens and closes the firmware device once, and
 * CheckResolution measures the primary monitor. Both show a modal notice through ShowNotice when
 * they fail, so the UI toolkit must already be set up.
 */
#include "app/StartupChecks.h"

#include "foundation/LocalizedString.h"
#include "foundation/Logger.h"
#include "foundation/MonitorEntry.h"
#include "modules/framework/BMIDevice.h"
#include "platform/Environment.h"
#include "platform/FileLock.h"
#include "platform/MachinePaths.h"
#include "platform/RemoteWindow.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"
#include "platform/X11Desktop.h"
#include "ui/settings/DlgNorvaneSettings.h"
#include "ui/settings/PopupNotice.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

// Held from the check until the process ends.
platform::FileLock& InstanceLock()
{
    // The object is made on first use, and the lock it holds lasts until static objects are
    // destroyed at process exit.
    static platform::FileLock lock;
    return lock;
}

}  // namespace

bool StartupChecks::DesktopReachable()
{
    using platform::Environment;
    const std::string platformName = Environment::Get("QT_QPA_PLATFORM").value_or("");
    const std::string x11 = Environment::Get("DISPLAY").value_or("");
    const std::string wayland = Environment::Get("WAYLAND_DISPLAY").value_or("");
    // rfind at position 0 is a prefix test, so names such as "wayland-egl" also count as the
    // wayland family.
    const bool xcb = platformName.rfind("xcb", 0) == 0;
    const bool waylandOnly = platformName.rfind("wayland", 0) == 0;
    // Worked cases: QT_QPA_PLATFORM=offscreen returns true here. Unset, with an X server answering
    // on DISPLAY, it passes at the X check. Unset, with no X server but WAYLAND_DISPLAY set, it
    // passes as the Wayland fallback. "xcb" with no X server logs the reason and fails.
    if (!platformName.empty() && !xcb && !waylandOnly) {
        return true;  // offscreen, vnc and the like need no desktop
    }
    if (waylandOnly) {
        if (wayland.empty()) {
            LogError(L"NorvaneSettings cannot open a window: WAYLAND_DISPLAY is not set");
            return false;
        }
        return true;
    }
    if (!x11.empty() && platform::X11Desktop::Available()) {
        return true;
    }
    if (!xcb && !wayland.empty()) {
        return true;  // no X server, but Qt may take the Wayland display
    }
    if (x11.empty()) {
        LogError(L"NorvaneSettings cannot open a window: neither DISPLAY nor WAYLAND_DISPLAY is set");
    } else {
        LogError(L"NorvaneSettings cannot open a window: no X server answers on DISPLAY=" +
                 platform::StringConv::Utf8ToWide(x11));
    }
    return false;
}

std::string StartupChecks::InstanceLockPath()
{
    const std::string dir = platform::MachinePaths::EnsureUserRuntimeDir();
    // An empty runtime directory gives an empty path, which CheckDuplicated treats as a lock that
    // cannot be taken.
    return dir.empty() ? std::string() : dir + "/" + kInstanceLockName;
}

bool StartupChecks::CheckDuplicated()
{
    LogDebug(L"AppNorvaneSettingsApp::CheckDuplicated");
    platform::FileLock& lock = InstanceLock();
    // A second call in the same process finds the lock it already holds and passes.
    if (lock.IsHeld()) {
        return true;
    }
    const std::string path = InstanceLockPath();
    // Without a path, the status is the last recorded system error. Otherwise the file is created
    // with owner-only permissions, 0600.
    const uint32_t status =
        path.empty() ? platform::SystemError::GetLast() : lock.TryAcquire(path, 0600);
    if (status == platform::SystemError::kSuccess) {
        return true;
    }
    // Our own window: the lock is this user's, whoever runs the check.
    std::optional<platform::RemoteWindow> window;
    if (status != platform::SystemError::kSharingViolation) {
        // The lock cannot be taken at all, which says nothing about another
        // instance: a running window is looked for by its class instead.
        LogErrorErr(L"AppNorvaneSettingsApp::CheckDuplicated lock", status);
        window = platform::RemoteWindow::FindByClassOfUser(getuid(), DlgNorvaneSettings::kWindowClass);
        if (!window) {
            return true;
        }
    } else {
        // With the lock held elsewhere, the window must match both the class and the localized
        // title.
        const std::wstring title = GetLocalizedString(L"PC_NORVANESETTINGS_TITLE");
        window = platform::RemoteWindow::FindOfUser(getuid(), DlgNorvaneSettings::kWindowClass, title);
        if (!window) {
            // The other instance is still starting: it shows its own window.
            return false;
        }
    }
    LogInfo(L"Already run");
    // The running window is restored and raised, and this instance still returns false so that it
    // exits.
    window->Restore();
    window->Raise();
    return false;
}

void StartupChecks::ShowNotice(const wchar_t* titleKey, const wchar_t* textKey)
{
    PopupRecord record;
    record.title = GetLocalizedString(titleKey);
    record.message = GetLocalizedString(textKey);
    record.okText = GetLocalizedString(L"PC_NORVANESETTINGS_COMMON_BTN_OK");
    PopupNotice notice(record);
    notice.DoModal(nullptr);
}

bool StartupChecks::CheckBMI()
{
    LogDebug(L"AppNorvaneSettingsApp::CheckBMI");
    bool present = false;
    {
        // The device lives only inside this block, so it is destroyed right after the probe. Only
        // whether Open returned a non-negative value is kept.
        auto device = std::make_unique<BMIDevice>();
        present = device->Open() >= 0;
        device->Close();
    }
    if (present) {
        return true;
    }
    // The hint about starting the firmware device is logged only when the machine root is not the
    // system root. The notice is shown in both cases.
    if (!platform::MachinePaths::IsSystemRoot()) {
        // A simulated machine whose firmware device is not running: say how to start it.
        LogError(L"AppNorvaneSettingsApp::CheckBMI no firmware device under " +
                 platform::StringConv::Utf8ToWide(platform::MachinePaths::DeviceDir()) +
                 L"; start it with scripts/machine start");
    }
    ShowNotice(L"PC_NORVANESETTINGS_ERROR_BMI_TITLE", L"PC_NORVANESETTINGS_ERROR_BMI_DESC");
    LogInfo(L"BMI not support");
    return false;
}

int StartupChecks::PrimaryMinSide()
{
    MonitorRect primary;
    const std::vector<MonitorEntry>& monitors = GetMonitors();
    for (const MonitorEntry& monitor : monitors) {
        // Every monitor that contains the desktop origin overwrites primary, so the last one
        // listed wins.
        if (monitor.monitor.Contains(0, 0)) {
            primary = monitor.monitor;
        }
    }
    // Only an empty list falls back to Qt's primary screen. A non-empty list with no monitor at
    // the origin keeps primary as it was default-constructed.
    if (monitors.empty()) {
        // A desktop whose monitors cannot be listed still has the screen the window opens on.
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect geometry = screen->geometry();
            return std::max(0, std::min(geometry.width(), geometry.height()));
        }
    }
    return std::max(0, std::min(primary.Width(), primary.Height()));
}

bool StartupChecks::CheckResolution()
{
    LogDebug(L"AppNorvaneSettingsApp::CheckResolution");
    const int side = PrimaryMinSide();
    // A 1280x800 primary gives side 800, which passes. A 1024x600 primary gives 600, which is
    // below 700 and fails.
    if (side >= kMinScreenSide) {
        return true;
    }
    ShowNotice(L"PC_NORVANESETTINGS_ERROR_RESOLUTION_TITLE", L"PC_NORVANESETTINGS_ERROR_RESOLUTION_DESC");
    LogInfo(L"Resolution Error: MinSize=" + std::to_wstring(side));
    return false;
}
