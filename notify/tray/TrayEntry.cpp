/*
 * Runs the tray entry on the Qt user-interface thread. Start builds the two-item menu, starts a
 * MsgReceiver on a thread of its own and starts a poll timer. Poll asks the service for its tray
 * key until it answers once, creates the tray icon once a tray host exists, and reapplies the
 * quick-menu state on each tick. Keys the service forwards arrive on the receiver's thread and are
 * posted as KeyEvent, so serviceKey_, ApplyText and the icon are changed on the object's thread.
 * Stop must run before the members go, because it joins the receiver thread whose callback
 * captures this.
 */
#include "notify/tray/TrayEntry.h"

#include "foundation/AppUtil.h"
#include "foundation/LocalizedString.h"
#include "foundation/Logger.h"
#include "messaging/EventHelper.h"
#include "messaging/MsgApp.h"
#include "messaging/MsgReceiver.h"
#include "messaging/MsgSender.h"
#include "messaging/PipeName.h"
#include "messaging/SerializeUtil.h"
#include "notify/ToastContent.h"
#include "platform/ThreadAnnotations.h"

#include <QCoreApplication>
#include <QIcon>

namespace {

// The type number that Poll passes to EventHelper's Support and GetOnOff to learn whether the
// quick menu is supported and switched on.
constexpr int kTypeQuickSettings = 12;

// A tray key the receiver's thread hands to the user-interface thread.
class KeyEvent : public QEvent {
public:
    explicit KeyEvent(std::wstring key) : QEvent(Type()), key_(std::move(key)) {}
    // Pairs with the ReleaseTo made before posting, so ThreadSanitizer orders the key's
    // construction before its destruction even when Qt drops the event undelivered.
    ~KeyEvent() override { platform::AcquireFrom(this); }  // also when never delivered
    static QEvent::Type Type()
    {
        // Registered once, on first use; static local initialization is thread-safe, so the
        // receiver's thread and event() compare against the same type.
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    const std::wstring& Key() const { return key_; }

private:
    std::wstring key_;
};

// Menu labels take the localized string as it comes; only TextOf falls back to the key itself.
QString Text(const wchar_t* key) { return QString::fromStdWString(GetLocalizedString(key)); }

}  // namespace

TrayEntry::TrayEntry()
{
    poll_.setInterval(kPollMs);
    // The lambda is bound with this as its context, so each timeout runs Poll on the object's
    // thread.
    QObject::connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
}

// Also run after main's explicit Stop; the second call finds the timer stopped and the thread
// already joined.
TrayEntry::~TrayEntry() { Stop(); }

std::wstring TrayEntry::StateKey(bool quickMenuOn) { return quickMenuOn ? L"TRAY_QUICK_ON" : L"TRAY_QUICK_OFF"; }

QString TrayEntry::TextOf(const std::wstring& key)
{
    const std::wstring text = GetLocalizedString(key);
    // A missing string comes back as "__" followed by the key; e.g. "__TRAY_X" for "TRAY_X" shows
    // "TRAY_X" instead.
    return QString::fromStdWString(text == L"__" + key ? key : text);
}

bool TrayEntry::IsValidKey(const std::wstring& key)
{
    // An empty key or one longer than kMaxKeyLength (64) characters fails before any character is
    // looked at.
    if (key.empty() || key.size() > kMaxKeyLength) {
        return false;
    }
    for (wchar_t c : key) {
        // Only ASCII letters, digits and '_'; e.g. "TRAY_QUICK_ON" passes, while "TRAY-ON" fails
        // at the '-'.
        const bool ok = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

void TrayEntry::Start()
{
    // Both actions launch the entry's own app, the quick menu with "-Background" and the settings
    // with no argument; Update later shows or hides quickAction_.
    quickAction_ = menu_.addAction(Text(L"PC_NORVANESETTINGS_QUICKUI_TITLE"));
    QObject::connect(quickAction_, &QAction::triggered, this,
                     [] { AppUtil::LaunchApp(AppUtil::kOwnAppId, L"-Background"); });
    QAction* settings = menu_.addAction(Text(L"PC_NORVANESETTINGS_QUICKUI_LINK"));
    QObject::connect(settings, &QAction::triggered, this, [] { AppUtil::LaunchApp(AppUtil::kOwnAppId, L""); });

    // The service's forwarded states arrive on a thread of the receiver and are applied here.
    receiver_ = std::make_unique<MsgReceiver>(kReceiver, [this](std::wstring& text) {
        // Runs on receiverThread_, so it touches none of the entry's state: it only checks the key
        // and posts it. The reply is the same message, serialized back into text, with received
        // set to "1" only when the key was accepted.
        MsgApp message;
        message.FromJson(SerializeUtil::ToJson(text));
        if (message.action == L"TrayUpdate" && IsValidKey(message.data)) {
            auto* posted = new KeyEvent(message.data);
            // Qt's queue orders the event's use after its making, but inside
            // Qt where ThreadSanitizer cannot see; event() acquires this.
            platform::ReleaseTo(posted);
            // Qt takes ownership of the posted event and delivers it to event() on this object's
            // thread.
            QCoreApplication::postEvent(this, posted);
            message.received = L"1";
        } else {
            LogError(L"NorvaneSystemSupportTray refused " + message.action + L": " + message.data);
        }
        text = SerializeUtil::ToText(message.ToJson());
    });
    // receiver_ is assigned before the thread starts, so Run never sees it unset; Stop ends Run
    // through receiver_->Stop.
    receiverThread_ = std::thread([this] { receiver_->Run(); });

    // A first poll right away, so the icon and state do not wait the first 2000 ms.
    Poll();
    poll_.start();
}

bool TrayEntry::event(QEvent* event)
{
    // Every event passes through the acquire, matching the release made before each KeyEvent was
    // posted.
    platform::AcquireFrom(event);
    if (event->type() == KeyEvent::Type()) {
        SetServiceKey(static_cast<KeyEvent*>(event)->Key());
        return true;
    }
    return QObject::event(event);
}

void TrayEntry::Stop()
{
    // The timer stops first so no Poll runs during shutdown; then the receiver is stopped and its
    // thread joined.
    poll_.stop();
    if (receiver_) {
        receiver_->Stop();
    }
    if (receiverThread_.joinable()) {
        receiverThread_.join();
    }
}

void TrayEntry::AskServiceState()
{
    MsgApp message;
    message.action = kQueryAction;
    const uint32_t status = MsgSender::SendJson(PipeName::FromReceiver(EventHelper::kServiceReceiver), message);
    // A failed send or an answer not marked received leaves serviceAnswered_ false, so the next
    // Poll asks again; once answered, the query is never repeated and later keys come only through
    // the receiver.
    if (status != 0 || message.received != L"1") {
        return;  // no service yet: asked again with the next poll
    }
    serviceAnswered_ = true;
    // An invalid key, e.g. an empty one, still counts as an answer and leaves serviceKey_ as it
    // was.
    if (IsValidKey(message.data)) {
        SetServiceKey(message.data);
    }
}

void TrayEntry::SetServiceKey(const std::wstring& key)
{
    serviceKey_ = key;
    // Before the icon exists or the state is known, ApplyText does nothing; the key is kept and
    // shown once Update runs.
    ApplyText();
}

void TrayEntry::Poll()
{
    // The service is asked before the host check, so its key is already known when a tray host
    // appears later.
    if (!serviceAnswered_) {
        AskServiceState();
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Logged only once per process, however many polls find no host.
        if (!hostLogged_) {
            hostLogged_ = true;
            LogInfo(L"NorvaneSystemSupportTray: no tray host in this session, waiting for one");
        }
        return;
    }
    // The icon is made once, when a host first exists, and then kept; its logo is chosen at that
    // moment only.
    if (!icon_) {
        const ToastContent::Context context = ToastContent::CurrentContext();
        // The panel is the background: the light logo on a light panel, the dark one otherwise.
        const std::wstring logo = context.imageDir + (context.lightLogo ? L"/NorvaneSettings_b.png" : L"/NorvaneSettings_w.png");
        icon_ = std::make_unique<QSystemTrayIcon>(QIcon(QString::fromStdWString(logo)));
        icon_->setContextMenu(&menu_);
        QObject::connect(icon_.get(), &QSystemTrayIcon::activated, this,
                         [this](QSystemTrayIcon::ActivationReason reason) { OnActivated(reason); });
    }
    // The quick menu counts as on only when its type is both supported and switched on.
    Update(EventHelper::Instance().Support(kTypeQuickSettings) && EventHelper::Instance().GetOnOff(kTypeQuickSettings));
}

void TrayEntry::Update(bool quickMenuOn)
{
    // state_ starts at -1, so the first call always applies; after that only a flip of the state
    // changes the entry.
    if (state_ == static_cast<int>(quickMenuOn)) {
        return;
    }
    state_ = static_cast<int>(quickMenuOn);
    LogDebug(L"NorvaneSystemSupportTray: " + StateKey(quickMenuOn));
    quickAction_->setVisible(quickMenuOn);
    // The text is set while the state changes and before the icon is shown or hidden.
    ApplyText();
    icon_->setVisible(quickMenuOn);
}

void TrayEntry::ApplyText()
{
    if (!icon_ || state_ < 0) {
        return;  // applied once the entry exists
    }
    // The service's key wins over the quick-menu key; e.g. with no service key and state_ 1 the
    // key is "TRAY_QUICK_ON".
    const std::wstring key = serviceKey_.empty() ? StateKey(state_ == 1) : serviceKey_;
    // A key forwarded again unchanged sets no tool tip and logs nothing.
    if (key == shownKey_) {
        return;
    }
    shownKey_ = key;
    LogDebug(L"NorvaneSystemSupportTray text: " + key);
    icon_->setToolTip(TextOf(key));
}

void TrayEntry::OnActivated(QSystemTrayIcon::ActivationReason reason)
{
    // A click or double click opens the quick menu only while it is enabled; the context-menu
    // click is handled by Qt, which shows menu_.
    if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) && state_ == 1) {
        AppUtil::LaunchApp(AppUtil::kOwnAppId, L"-Background");
    }
}
