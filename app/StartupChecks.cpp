#include "app/StartupChecks.h"

#include "foundation/LocalizedString.h"
#include "foundation/Logger.h"
#include "foundation/MonitorEntry.h"
#include "modules/framework/BMIDevice.h"
#include "platform/FileLock.h"
#include "platform/MachinePaths.h"
#include "platform/RemoteWindow.h"
#include "platform/SystemError.h"
#include "ui/settings/DlgNorvaneSettings.h"
#include "ui/settings/PopupNotice.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <memory>
#include <unistd.h>

namespace {

// Held from the check until the process ends.
platform::FileLock& InstanceLock()
{
    static platform::FileLock lock;
    return lock;
}

}  // namespace

std::string StartupChecks::InstanceLockPath()
{
    return platform::MachinePaths::EnsureUserRuntimeDir() + "/" + kInstanceLockName;
}

bool StartupChecks::CheckDuplicated()
{
    LogDebug(L"AppNorvaneSettingsApp::CheckDuplicated");
    platform::FileLock& lock = InstanceLock();
    if (lock.IsHeld()) {
        return true;
    }
    const uint32_t status = lock.TryAcquire(InstanceLockPath(), 0600);
    if (status == platform::SystemError::kSuccess) {
        return true;
    }
    if (status != platform::SystemError::kSharingViolation) {
        // A lock that cannot be taken at all does not keep the user from the window.
        LogErrorErr(L"AppNorvaneSettingsApp::CheckDuplicated lock", status);
        return true;
    }
    const std::wstring title = GetLocalizedString(L"PC_NORVANESETTINGS_TITLE");
    // Our own window: the lock is this user's, whoever runs the check.
    const auto window = platform::RemoteWindow::FindOfUser(getuid(), DlgNorvaneSettings::kWindowClass, title);
    if (!window) {
        // The other instance is still starting: it shows its own window.
        return false;
    }
    LogInfo(L"Already run");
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
        auto device = std::make_unique<BMIDevice>();
        present = device->Open() >= 0;
        device->Close();
    }
    if (present) {
        return true;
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
        if (monitor.monitor.Contains(0, 0)) {
            primary = monitor.monitor;
        }
    }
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
    if (side >= kMinScreenSide) {
        return true;
    }
    ShowNotice(L"PC_NORVANESETTINGS_ERROR_RESOLUTION_TITLE", L"PC_NORVANESETTINGS_ERROR_RESOLUTION_DESC");
    LogInfo(L"Resolution Error: MinSize=" + std::to_wstring(side));
    return false;
}
