#include "notify/tray/TrayEntry.h"

#include "foundation/AppUtil.h"
#include "foundation/LocalizedString.h"
#include "foundation/Logger.h"
#include "messaging/EventHelper.h"
#include "notify/ToastContent.h"

#include <QIcon>

namespace {

constexpr int kTypeQuickSettings = 12;

QString Text(const wchar_t* key) { return QString::fromStdWString(GetLocalizedString(key)); }

}  // namespace

TrayEntry::TrayEntry()
{
    poll_.setInterval(kPollMs);
    QObject::connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
}

std::wstring TrayEntry::StateKey(bool quickMenuOn) { return quickMenuOn ? L"TRAY_QUICK_ON" : L"TRAY_QUICK_OFF"; }

void TrayEntry::Start()
{
    quickAction_ = menu_.addAction(Text(L"PC_NORVANESETTINGS_QUICKUI_TITLE"));
    QObject::connect(quickAction_, &QAction::triggered, this,
                     [] { AppUtil::LaunchApp(AppUtil::kOwnAppId, L"-Background"); });
    QAction* settings = menu_.addAction(Text(L"PC_NORVANESETTINGS_QUICKUI_LINK"));
    QObject::connect(settings, &QAction::triggered, this, [] { AppUtil::LaunchApp(AppUtil::kOwnAppId, L""); });
    Poll();
    poll_.start();
}

void TrayEntry::Poll()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        if (!hostLogged_) {
            hostLogged_ = true;
            LogInfo(L"NorvaneSystemSupportTray: no tray host in this session, waiting for one");
        }
        return;
    }
    if (!icon_) {
        const ToastContent::Context context = ToastContent::CurrentContext();
        // The panel is the background: the light logo on a light panel, the dark one otherwise.
        const std::wstring logo = context.imageDir + (context.lightLogo ? L"/NorvaneSettings_b.png" : L"/NorvaneSettings_w.png");
        icon_ = std::make_unique<QSystemTrayIcon>(QIcon(QString::fromStdWString(logo)));
        icon_->setContextMenu(&menu_);
        QObject::connect(icon_.get(), &QSystemTrayIcon::activated, this,
                         [this](QSystemTrayIcon::ActivationReason reason) { OnActivated(reason); });
    }
    Update(EventHelper::Instance().Support(kTypeQuickSettings) && EventHelper::Instance().GetOnOff(kTypeQuickSettings));
}

void TrayEntry::Update(bool quickMenuOn)
{
    if (state_ == static_cast<int>(quickMenuOn)) {
        return;
    }
    state_ = static_cast<int>(quickMenuOn);
    LogDebug(L"NorvaneSystemSupportTray: " + StateKey(quickMenuOn));
    quickAction_->setVisible(quickMenuOn);
    icon_->setToolTip(QString::fromStdWString(GetLocalizedString(StateKey(quickMenuOn))));
    icon_->setVisible(quickMenuOn);
}

void TrayEntry::OnActivated(QSystemTrayIcon::ActivationReason reason)
{
    if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) && state_ == 1) {
        AppUtil::LaunchApp(AppUtil::kOwnAppId, L"-Background");
    }
}
