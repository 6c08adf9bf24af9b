/*
 * Runs the settings main window from open to close. Open creates the frameless host and calls
 * InitDialog, which records client data, starts modules, builds menu and content, and starts two
 * receiver threads and the mailbox; a deferred step adds the resume watcher and a two-second
 * desktop check. Receiver threads, mailbox and watcher only post messages, which OnMessage handles
 * on the window's thread. EndDialog tears everything down once and quits DoModal's loop. OnRender
 * draws the page, blurred while popups stack over it, then the self-drawn caption and notices,
 * which the mouse handlers hit-test for hover, press, drag and resize.
 */
#include "ui/settings/DlgNorvaneSettings.h"

#include "foundation/DisplayScale.h"
#include "foundation/LocalizedString.h"
#include "foundation/Logger.h"
#include "foundation/MonitorEntry.h"
#include "foundation/SettingsDataBase.h"
#include "foundation/SysUtil.h"
#include "messaging/EventHelper.h"
#include "messaging/MsgApp.h"
#include "messaging/MsgReceiver.h"
#include "messaging/PipeName.h"
#include "messaging/SerializeUtil.h"
#include "modules/framework/BMIDevice.h"
#include "modules/framework/ModuleNameTable.h"
#include "modules/framework/ModuleRegistry.h"
#include "platform/DeviceInterfaceList.h"
#include "platform/MachinePaths.h"
#include "platform/SessionUser.h"
#include "platform/SystemError.h"
#include "ui/settings/PopupBase.h"
#include "ui/settings/PopupRecord.h"
#include "ui/settings/ResumeWatcher.h"
#include "ui/settings/SettingsEvent.h"
#include "ui/settings/SettingsMessages.h"
#include "ui/settings/ViewBase.h"
#include "ui/settings/ViewRegistry.h"
#include "ui/toolkit/FocusManager.h"
#include "ui/toolkit/WtsKeyRouter.h"
#include "ui/toolkit/WtsMessageEvent.h"
#include "ui/toolkit/WtsMessages.h"
#include "ui/toolkit/WtsRenderContext.h"
#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsUtil.h"

#include <QEventLoop>
#include <QIcon>
#include <QPixmap>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <json/value.h>

#include <algorithm>
#include <sys/stat.h>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

using namespace Wts;

namespace {

// The one live dialog: InitDialog sets it, Current returns it, and the destructor clears it only
// if it still points at that dialog.
DlgNorvaneSettings* g_current = nullptr;

constexpr std::chrono::milliseconds kReceiverStart{2000};

// Rounds to nearest: 38 at scale 1.25 is 47.5 and gives 48.
int Scaled(float base) { return static_cast<int>(std::lround(base * DisplayScale::Get())); }

QRect ToQRect(const MonitorRect& rect) { return QRect(rect.left, rect.top, rect.Width(), rect.Height()); }

// Gaussian blur of a premultiplied ARGB frame, as the page behind a popup is
// shown; pixels beyond the edge repeat the edge pixel, so the window's edges
// keep the page's colour instead of fading into a rim.
QImage GaussianBlur(const QImage& source, double sigma)
{
    // The kernel reaches three sigma each side, so sigma 1.5 gives radius 5 and 11 taps. Weights
    // are scaled to sum to about 65536, so a channel total shifted right by 16 lands back in
    // 0..255.
    const int radius = static_cast<int>(std::ceil(sigma * 3));
    std::vector<int> kernel(static_cast<size_t>(2 * radius + 1));
    double sum = 0;
    std::vector<double> weights(kernel.size());
    for (int i = -radius; i <= radius; ++i) {
        weights[static_cast<size_t>(i + radius)] = std::exp(-(i * i) / (2 * sigma * sigma));
        sum += weights[static_cast<size_t>(i + radius)];
    }
    for (size_t i = 0; i < kernel.size(); ++i) {
        kernel[i] = static_cast<int>(std::lround(weights[i] / sum * 65536));
    }
    const QImage in = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = in.width();
    const int h = in.height();
    QImage middle(w, h, QImage::Format_ARGB32_Premultiplied);
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    // One separable pass, reading neighbours along the row or along the column, with coordinates
    // clamped so edge pixels repeat. The horizontal pass fills middle and the vertical pass reads
    // it, which together make the two-dimensional blur.
    auto pass = [&](const QImage& from, QImage& to, bool horizontal) {
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<uint32_t*>(to.scanLine(y));
            for (int x = 0; x < w; ++x) {
                uint32_t a = 0, r = 0, g = 0, b = 0;
                for (int k = -radius; k <= radius; ++k) {
                    const int sx = horizontal ? std::clamp(x + k, 0, w - 1) : x;
                    const int sy = horizontal ? y : std::clamp(y + k, 0, h - 1);
                    const uint32_t p = reinterpret_cast<const uint32_t*>(from.constScanLine(sy))[sx];
                    const uint32_t weight = static_cast<uint32_t>(kernel[static_cast<size_t>(k + radius)]);
                    // Each channel sum stays near 255 * 65536, well inside 32 bits.
                    a += (p >> 24) * weight;
                    r += ((p >> 16) & 0xFF) * weight;
                    g += ((p >> 8) & 0xFF) * weight;
                    b += (p & 0xFF) * weight;
                }
                line[x] = ((a >> 16) << 24) | ((r >> 16) << 16) | ((g >> 16) << 8) | (b >> 16);
            }
        }
    };
    pass(in, middle, true);
    pass(middle, out, false);
    return out;
}

// Whether a connected display is on: the DRM connectors' "status" and "dpms"
// (the monitor power state the original registered for); none without connectors.
std::optional<bool> DisplayOn()
{
    // Stays empty unless a connected connector has a dpms value; any one reading "On" makes the
    // result true, otherwise it is false.
    std::optional<bool> on;
    std::error_code ec;
    const std::filesystem::path drm(platform::MachinePaths::Resolve("/sys/class/drm"));
    // With the error_code form a missing or unreadable directory yields no entries instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator(drm, ec)) {
        auto word = [&](const char* name) {
            std::ifstream in(entry.path() / name);
            std::string text;
            in >> text;
            return text;
        };
        // A connector without a status file reads as empty and is skipped like a disconnected one.
        if (word("status") != "connected") {
            continue;
        }
        const std::string dpms = word("dpms");
        if (!dpms.empty()) {
            on = on.value_or(false) || dpms == "On";
        }
    }
    return on;
}

unsigned long long SocketIdentity(const std::string& path)
{
    struct stat st {};
    // Anything missing or not a socket counts as absent and gives 0.
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        return 0;
    }
    // A new socket may get the inode number of the one it replaces: the
    // change time tells them apart.
    const unsigned long long identity = static_cast<unsigned long long>(st.st_ino) * 1000003ull ^
                                        static_cast<unsigned long long>(st.st_ctim.tv_sec) * 1000000000ull ^
                                        static_cast<unsigned long long>(st.st_ctim.tv_nsec);
    // 0 is kept for "absent", so a computed identity of 0 becomes 1.
    return identity == 0 ? 1 : identity;
}

std::string ServiceSocketPath()
{
    return PipeName::ConnectPaths(PipeName::FromReceiver(EventHelper::kServiceReceiver)).front();
}

// Declared ahead so BackEnds can call it before its definition below.
std::string DeviceSocketPath();

std::pair<unsigned long long, unsigned long long> BackEnds()
{
    // The pair is (service, device); a 0 on either side means that end is absent, and a changed
    // non-zero value means it was recreated.
    return std::make_pair(SocketIdentity(ServiceSocketPath()), SocketIdentity(DeviceSocketPath()));
}

std::string DeviceSocketPath()
{
    const std::vector<std::string> devices = platform::DeviceInterfaceList::Enumerate(BMIDevice::kInterfaceClassText);
    // The first interface enumerated for BMIDevice's class, or an empty path when there is none,
    // which SocketIdentity turns into 0.
    return devices.empty() ? std::string() : devices.front();
}


}  // namespace

DlgNorvaneSettings::DlgNorvaneSettings(ViewRegistry& registry)
    : registry_(registry), menu_(registry), content_(registry)
{
    // Sorted before the menu and content build anything from the registry in InitDialog.
    registry_.SortByPage();
    // The notice timer is single-shot and restarted per notice; the desktop timer repeats every 2
    // seconds once Open's deferred step starts it.
    noticeTimer_.setSingleShot(true);
    QObject::connect(&noticeTimer_, &QTimer::timeout, [this] { NextNotice(); });
    desktopTimer_.setInterval(2000);
    QObject::connect(&desktopTimer_, &QTimer::timeout, [this] { CheckDesktop(); });
}

DlgNorvaneSettings::~DlgNorvaneSettings()
{
    // EndDialog returns at once when the dialog has already ended, so a window closed earlier is
    // not torn down twice.
    EndDialog();
    if (g_current == this) {
        g_current = nullptr;
    }
}

DlgNorvaneSettings* DlgNorvaneSettings::Current() { return g_current; }

bool DlgNorvaneSettings::Open()
{
    // A second Open only returns true; the window already there is neither raised nor reset.
    if (IsWindow()) {
        return true;
    }
    // Created at 1024x768 scaled; InitDialog then shrinks and centres it on the work area.
    if (!CreateHost(QSize(Scaled(1024), Scaled(768)), nullptr, Qt::Window | Qt::FramelessWindowHint)) {
        return false;
    }
    InitDialog();
    QWidget* window = GetSafeHwnd();
    window->show();
    // Render comes after show because OnRender draws nothing while the window is not visible.
    Render();
    // Nothing of this is needed for the first frame.
    QTimer::singleShot(0, window, [this, window] {
        // The application icon (resource 128) for the desktop's task list.
        if (const QImage* icon = Wts::GetImage(kIconId)) {
            window->setWindowIcon(QIcon(QPixmap::fromImage(*icon)));
        }
        window->raise();
        window->activateWindow();
        // Bring the window to the foreground (a desktop of X11 windows only).
        if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
            SetForeground(static_cast<uintptr_t>(window->winId()));
        }
        // The watcher posts rather than calling OnResume, so the modules' resume calls run from
        // OnMessage.
        resume_ = std::make_unique<ResumeWatcher>([this] { WtsMessageEvent::Post(GetSafeHwnd(), SETTINGS_MSG_RESUME, 0, 0); });
        resume_->Start();
        // Baselines for CheckDesktop, which compares each tick with them to spot a display turning
        // on or a back end being recreated.
        displayWasOn_ = DisplayOn();
        backEnds_ = BackEnds();
        desktopTimer_.start();
    });
    return true;
}

int DlgNorvaneSettings::DoModal()
{
    if (!Open()) {
        return -1;
    }
    // loop_ lets EndDialog quit this loop; when the dialog has already ended, exec is skipped so
    // the call returns instead of waiting.
    QEventLoop loop;
    loop_ = &loop;
    if (!closed_) {
        loop.exec();
    }
    loop_ = nullptr;
    // 0 after any close; -1 only when the window could not be created.
    return 0;
}

void DlgNorvaneSettings::InitDialog()
{
    // 2. What this client is and who runs it.
    const std::wstring version = GetFileVersion(SerializeUtil::ToWide(platform::MachinePaths::ExecutablePath()));
    SettingsDataBase::Set(L"Client", L"Version", version);
    if (const auto user = platform::SessionUser::FindActive()) {
        SettingsDataBase::Set(L"Client", L"UserName", SerializeUtil::ToWide(user->name));
    }
    // 3.
    LogDebug(L"CommandLine: " + commandLine_);
    // 4. The modules' start-up calls, in type order.
    for (const auto& [type, module] : SnapshotModules()) {
        // Each module gets OnFirmwareInit before OnAppStart, the same order OnResume uses with
        // OnAppResume.
        module->OnFirmwareInit();
        module->OnAppStart();
    }
    // 5.
    g_current = this;
    RegisterAsRenderHost();
    WtsKeyRouter::Install();
    // Backspace is the back button's key: nothing (and not swallowed) while no back button is shown.
    WtsKeyRouter::SetBackAction([this] {
        if (!subPageOpen_) {
            return false;
        }
        OnSysBtnBack();
        return true;
    });
    // 6.
    SetWindowText(GetLocalizedString(L"PC_NORVANESETTINGS_TITLE"));
    // 8. Size from the work area at the desktop's origin, centred.
    const MonitorRect work = GetWorkAreaAt(0, 0);
    // An empty work area falls back to the primary screen's available geometry; when both are
    // empty the window keeps its scaled 1024x768 and is not moved.
    QRect area = work.IsEmpty() ? QRect() : ToQRect(work);
    if (area.isEmpty()) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            area = screen->availableGeometry();
        }
    }
    QWidget* window = GetSafeHwnd();
    QSize size(Scaled(1024), Scaled(768));
    if (!area.isEmpty()) {
        // Each side is clamped to the area: a 1280x720 work area at scale 1 gives 1024x720.
        size = QSize(std::min(area.width(), size.width()), std::min(area.height(), size.height()));
    }
    window->resize(size);
    if (!area.isEmpty()) {
        // A 1920x1040 area at the origin has its centre at 959,519, so a 1024x768 window goes to
        // 448,136, one pixel right and down of exact centring.
        window->move(area.center() - QPoint(size.width() / 2, size.height() / 2) + QPoint(1, 1));
    }
    // Runs after the move, since the minimum depends on the monitor under the window's corner.
    ApplyMinimumSize();
    // 9.
    const Layout layout = ComputeLayout();
    // The menu and content become children of the window, placed from the same layout used for
    // drawing and hit tests.
    menu_.CreateMenu(window);
    menu_.MoveWindow(layout.menu);
    content_.CreateContent(window);
    content_.MoveWindow(layout.content);
    // 10.
    tabletMode_ = GetInteractionMode(0) == 1;
    // 11. The service's events, and the mailbox other processes find this window by.
    StartReceivers();
    OpenMailbox();
    // 12.
    if (!SysUtil::IsAtoRunning(kEngineProcess)) {
        EventHelper::Instance().ShowToast(L"TOAST_WU_DESC");
    }
    // 13.
    MenuSelected(startCategory_);
    // Screens that come, go or change size give a new monitor list.
    auto screensChanged = [this] {
        // The monitor list is emptied and read again before ApplyMinimumSize, so the minimum comes
        // from the new work areas.
        GetMonitors().clear();
        GetMonitors();
        ApplyMinimumSize();
        Render();
    };
    QObject::connect(qApp, &QGuiApplication::screenAdded, window, screensChanged);
    QObject::connect(qApp, &QGuiApplication::screenRemoved, window, screensChanged);
    QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, window, screensChanged);
    for (QScreen* screen : QGuiApplication::screens()) {
        QObject::connect(screen, &QScreen::geometryChanged, window, screensChanged);
    }
}

void DlgNorvaneSettings::ApplyMinimumSize()
{
    QWidget* window = GetSafeHwnd();
    // Probes 30 pixels inside the top-left corner to pick the monitor the window is on.
    const QPoint corner = window->pos() + QPoint(30, 30);
    const MonitorRect work = GetWorkAreaAt(corner.x(), corner.y());
    int width = Scaled(800);
    int height = Scaled(600);
    if (!work.IsEmpty()) {
        width = std::min(work.Width(), width);
        height = std::min(work.Height(), height);
    }
    // The minimum never exceeds the current size, so setting it never enlarges the window: a
    // 1024x600 work area gives at most 800x600.
    window->setMinimumSize(std::min(width, window->width()), std::min(height, window->height()));
}

void DlgNorvaneSettings::StartReceivers()
{
    EventHelper::Instance().SetOwnReceiverName(EventHelper::kSettingsReceiver);
    auto handler = [this](std::wstring& text) { OnServiceEvent(text); };
    receiver_ = std::make_unique<MsgReceiver>(EventHelper::kSettingsReceiver, handler);
    // Both receivers share one handler, so events on the main and "Sub" names are treated alike;
    // each Run loop has its own thread, so OnServiceEvent runs off the window's thread and only
    // posts.
    subReceiver_ = std::make_unique<MsgReceiver>(std::wstring(EventHelper::kSettingsReceiver) + L"Sub", handler);
    receiverThread_ = std::thread([this] { receiver_->Run(); });
    subReceiverThread_ = std::thread([this] { subReceiver_->Run(); });
}

void DlgNorvaneSettings::StopReceivers()
{
    // Nothing may post to the window once it is gone: the receivers end first.
    for (MsgReceiver* receiver : {receiver_.get(), subReceiver_.get()}) {
        if (receiver != nullptr) {
            // Both are told to stop before either thread is joined, so neither join waits on a
            // receiver still running.
            receiver->Stop();
        }
    }
    for (std::thread* thread : {&receiverThread_, &subReceiverThread_}) {
        if (thread->joinable()) {
            thread->join();
        }
    }
    // The receivers are freed only after the joins, since the thread lambdas use receiver_ and
    // subReceiver_.
    receiver_.reset();
    subReceiver_.reset();
}

void DlgNorvaneSettings::OpenMailbox()
{
    QWidget* window = GetSafeHwnd();
    // The handler only posts messages to the window, so whatever thread delivers letters never
    // touches the dialog directly.
    const int err = mailbox_.Open(kWindowClass, GetWindowText(), [window](const platform::WindowMailbox::Letter& letter) {
        switch (letter.verb) {
        case platform::WindowMailbox::Verb::Restore:
            return WtsMessageEvent::Post(window, SETTINGS_MSG_RESTORE, 0, 0);
        case platform::WindowMailbox::Verb::Raise:
            return WtsMessageEvent::Post(window, SETTINGS_MSG_RAISE, 0, 0);
        case platform::WindowMailbox::Verb::Post:
            // Other processes may only choose a category.
            if (letter.message == SETTINGS_MSG_MENU_SELECTED && letter.wParam >= 0 && letter.wParam <= 10) {
                return WtsMessageEvent::Post(window, SETTINGS_MSG_MENU_SELECTED, static_cast<uintptr_t>(letter.wParam), 0);
            }
            return false;
        case platform::WindowMailbox::Verb::Send:
            return false;  // the window answers no sent messages
        }
        return false;
    });
    if (err != 0) {
        LogErrorErr(L"DlgNorvaneSettings::OpenMailbox Fail", platform::SystemError::FromErrno(err));
    }
}

void DlgNorvaneSettings::EndDialog()
{
    // closed_ makes teardown run once, whether it comes from the close button, a Close event or
    // the destructor.
    if (closed_) {
        return;
    }
    closed_ = true;
    // The mailbox and receivers close first, so no new posts arrive while the rest stops.
    mailbox_.Close();
    StopReceivers();
    content_.StopWorker();
    if (resume_) {
        resume_->Stop();
    }
    desktopTimer_.stop();
    noticeTimer_.stop();
    WtsKeyRouter::SetBackAction(nullptr);
    if (QWidget* window = GetSafeHwnd()) {
        window->hide();
    }
    // What the window held of the desktop and of the drawing resources.
    GetMonitors().clear();
    WtsRenderContext::Instance().ReleaseImages();
    // Quitting the loop last lets DoModal return with everything already stopped.
    if (loop_ != nullptr) {
        loop_->quit();
    }
}

void DlgNorvaneSettings::OnServiceEvent(std::wstring& text)
{
    LogDebug(L"NorvaneSettings Event:" + text);
    MsgApp message;
    message.FromJson(SerializeUtil::ToJson(text));
    QWidget* window = GetSafeHwnd();
    if (message.action == L"Close") {
        WtsMessageEvent::Post(window, SETTINGS_MSG_CLOSE, 0, 0);
    } else if (message.action == L"Refresh") {
        WtsMessageEvent::Post(window, SETTINGS_MSG_REFRESH, 0, 0);
    } else {
        // Any other action goes to the content as a named event, its action and data carried in
        // the posted payload.
        WtsMessageEvent::Post(window, SETTINGS_MSG_EVENT, 0, 0, SettingsEvent{message.action, message.data});
    }
    // The text is rewritten in place, so the caller gets the same message back with received set
    // to "1".
    message.received = L"1";
    text = SerializeUtil::ToText(message.ToJson());
}

DlgNorvaneSettings::Layout DlgNorvaneSettings::ComputeLayout() const
{
    Layout l;
    l.client = GetClientRect();
    const float s = DisplayScale::Get();
    // The menu column is 210 scaled wide and drops to zero while a sub page is open, so the
    // content starts at the left edge.
    const int m = subPageOpen_ ? 0 : Scaled(210);
    const int captionHeight = Scaled(38);
    const int unit = std::max(1, Scaled(1));
    l.caption = QRect(l.client.left(), l.client.top(), l.client.width(), captionHeight);
    // Below the 38-pixel caption at scale 1 and a 1024x768 client: menu x 0 to 209, divider at
    // 210, content from 211 and 813 wide, all 730 high.
    const int top = l.caption.bottom() + 1;
    const int height = std::max(0, l.client.bottom() + 1 - top);
    l.menu = QRect(l.client.left(), top, m, height);
    l.divider = QRect(l.client.left() + m, top, unit, height);
    l.content = QRect(l.client.left() + m + unit, top, std::max(0, l.client.width() - m - unit), height);
    // Caption buttons are 46 scaled wide, placed right to left as close, maximize, minimize;
    // tablet mode has close only. Absent buttons keep empty rects, which contain no point, so
    // HitTestPoint passes over them.
    const int button = static_cast<int>(std::lround(46 * s));
    l.close = QRect(l.client.right() + 1 - button, l.caption.top(), button, captionHeight);
    if (!tabletMode_) {
        l.maximize = QRect(l.close.left() - button, l.caption.top(), button, captionHeight);
        l.minimize = QRect(l.maximize.left() - button, l.caption.top(), button, captionHeight);
    }
    if (subPageOpen_) {
        l.back = QRect(l.client.left(), l.caption.top(), button, captionHeight);
    }
    return l;
}

int DlgNorvaneSettings::HitTestPoint(const QPoint& point) const
{
    const Layout l = ComputeLayout();
    if (!l.caption.contains(point)) {
        return l.client.contains(point) ? kHtClient : kHtNowhere;
    }
    // The top 3 scaled pixels of the caption are a resize edge, with 6 scaled pixels at each end
    // for the corners; this test comes before the buttons, so a button's top strip resizes.
    if (point.y() < l.caption.top() + Scaled(3)) {
        if (point.x() < l.client.left() + Scaled(6)) {
            return kHtTopLeft;
        }
        if (point.x() > l.client.right() - Scaled(6)) {
            return kHtTopRight;
        }
        return kHtTop;
    }
    if (l.close.contains(point)) {
        return kHtClose;
    }
    if (l.minimize.contains(point)) {
        return kHtMinButton;
    }
    if (l.maximize.contains(point)) {
        return kHtMaxButton;
    }
    if (l.back.contains(point)) {
        return kHtBack;
    }
    return kHtCaption;
}

void DlgNorvaneSettings::MenuSelected(int category)
{
    LogDebug(L"MenuSelected : " + ModuleNameTable::CategoryName(category));
    // Choosing the shown category again does nothing, except with a sub page open, where it goes
    // back to the category's main page.
    if (!subPageOpen_ && category == currentCategory_) {
        return;
    }
    subPageOpen_ = false;
    menu_.RebuildEntries();
    int selected = category;
    if (!menu_.MarkSelected(category)) {
        // A category without a menu entry is replaced by the first entry; with no entries at all
        // the requested category is shown with nothing marked.
        selected = menu_.Entries().empty() ? category : menu_.Entries().front().category;
        menu_.MarkSelected(selected);
    }
    content_.ShowCategory(selected);
    currentCategory_ = selected;
    RebuildFocus();
    Render();
}

void DlgNorvaneSettings::RebuildFocus()
{
    FocusManager& focus = FocusManager::Instance();
    // Focus order is menu then content, or content only while a sub page hides the menu.
    focus.Reset();
    if (!subPageOpen_) {
        focus.Add(&menu_);
    }
    focus.Add(&content_);
}

void DlgNorvaneSettings::OnSysBtnBack()
{
    // Back is ignored while a popup is up.
    if (IsPopupShown()) {
        return;
    }
    LogDebug(L"DlgNorvaneSettings::OnSysBtnBack");
    // Choosing the selected category again closes the sub page, since MenuSelected clears
    // subPageOpen_.
    MenuSelected(menu_.SelectedCategory());
}

void DlgNorvaneSettings::OnPopupShow(PopupBase* popup)
{
    // A second popup while one is shown is logged but still stacked; the page stays disabled until
    // the stack empties.
    if (!popups_.empty()) {
        LogError(L"OnPopupShow is duplicated");
    }
    // A popup already on the stack is not added twice.
    if (std::find(popups_.begin(), popups_.end(), popup) == popups_.end()) {
        popups_.push_back(popup);
    }
    menu_.EnableWindow(false);
    content_.EnableWindow(false);
    Render();
}

void DlgNorvaneSettings::OnPopupClose(PopupBase* popup, int result)
{
    popups_.erase(std::remove(popups_.begin(), popups_.end(), popup), popups_.end());
    // The page stays disabled until the last popup has closed; the one below takes the host back.
    if (popups_.empty()) {
        menu_.EnableWindow(true);
        content_.EnableWindow(true);
        RegisterAsRenderHost();
    } else {
        // The popup now on top becomes the render host again.
        popups_.back()->RegisterAsRenderHost();
    }
    // Without a popup payload only the stack is updated; with one, the content hears OnPopupClose
    // with title, id, data and result as strings.
    if (popup != nullptr) {
        const PopupRecord& record = popup->GetInfo();
        Json::Value json(Json::objectValue);
        json["Title"] = SerializeUtil::ToUtf8(record.title);
        json["Id"] = std::to_string(record.id);
        json["Data"] = SerializeUtil::ToUtf8(record.data);
        json["Result"] = std::to_string(result);
        content_.DispatchEvent(L"OnPopupClose", SerializeUtil::ToText(json));
    }
    Render();
    if (!popups_.empty()) {
        popups_.back()->Render();
    }
}

void DlgNorvaneSettings::ForgetPopup(PopupBase* popup)
{
    // Unlike OnPopupClose, an unknown popup is ignored and no OnPopupClose event is sent.
    if (std::find(popups_.begin(), popups_.end(), popup) == popups_.end()) {
        return;
    }
    popups_.erase(std::remove(popups_.begin(), popups_.end(), popup), popups_.end());
    if (popups_.empty()) {
        menu_.EnableWindow(true);
        content_.EnableWindow(true);
        RegisterAsRenderHost();
    } else {
        popups_.back()->RegisterAsRenderHost();
    }
    Render();
}

void DlgNorvaneSettings::QueueNotice(const std::wstring& text)
{
    LogDebug(L"DlgNorvaneSettings - notice: " + text);
    notices_.push_back(text);
    Render();
    // The timer runs only for the front notice, so a new one waits its turn instead of cutting the
    // shown one short.
    if (!noticeTimer_.isActive()) {
        noticeTimer_.start(kNoticeMs);
    }
}

void DlgNorvaneSettings::NextNotice()
{
    if (!notices_.empty()) {
        // Drops the notice just shown and starts the timer again for the next, so each gets
        // kNoticeMs on screen.
        notices_.pop_front();
    }
    Render();
    if (!notices_.empty()) {
        noticeTimer_.start(kNoticeMs);
    }
}

void DlgNorvaneSettings::OnResume()
{
    for (const auto& [type, module] : SnapshotModules()) {
        module->OnFirmwareInit();
        module->OnAppResume();
    }
    content_.RefreshViews();
}


void DlgNorvaneSettings::CheckDesktop()
{
    // A display that comes back on shows fresh state, as after a wake.
    const std::optional<bool> displayOn = DisplayOn();
    // Refreshes only on a change from off to on; an unknown state neither refreshes nor replaces
    // the last known one.
    if (displayOn.has_value() && *displayOn && displayWasOn_.has_value() && !*displayWasOn_) {
        LogDebug(L"DlgNorvaneSettings - display on");
        content_.RefreshViews();
    }
    if (displayOn.has_value()) {
        displayWasOn_ = displayOn;
    }
    // The service or the firmware device that comes back (a restart too) shows
    // fresh state: what the page showed while they were gone is not true.
    const auto backEnds = BackEnds();
    // Refreshes when the pair changed since the last tick and both ends now exist; an end going
    // absent is recorded, and its return with a new identity triggers the refresh.
    if (backEnds_.has_value() && backEnds != *backEnds_ && backEnds.first != 0 && backEnds.second != 0) {
        LogDebug(L"DlgNorvaneSettings - service and firmware device are back");
        content_.RefreshViews();
    }
    backEnds_ = backEnds;
    // A change of tablet mode redraws the caption with or without minimize and maximize.
    const bool tablet = GetInteractionMode(0) == 1;
    if (tablet != tabletMode_) {
        tabletMode_ = tablet;
        GetMonitors().clear();
        GetMonitors();
        Render();
    }
}

intptr_t DlgNorvaneSettings::OnMessage(WtsMessageEvent& message)
{
    switch (message.Message()) {
    case SETTINGS_MSG_MENU_SELECTED:
        MenuSelected(static_cast<int>(message.WParam()));
        return 0;
    case SETTINGS_MSG_SUBPAGE_OPEN:
        // With a sub page open the menu column has no width and the back button appears, both from
        // ComputeLayout.
        subPageOpen_ = true;
        RebuildFocus();
        Render();
        return 0;
    case SETTINGS_MSG_SUBPAGE_CLOSE:
        subPageOpen_ = false;
        RebuildFocus();
        Render();
        return 0;
    case SETTINGS_MSG_POPUP_SHOW:
        // A payload of the wrong type is ignored here, while a popup close without one still runs
        // with a null popup.
        if (auto* const* popup = std::any_cast<PopupBase*>(&message.Payload())) {
            OnPopupShow(*popup);
        }
        return 0;
    case SETTINGS_MSG_POPUP_CLOSE: {
        auto* const* popup = std::any_cast<PopupBase*>(&message.Payload());
        OnPopupClose(popup != nullptr ? *popup : nullptr, static_cast<int>(message.LParam()));
        return 0;
    }
    case SETTINGS_MSG_NOTICE:
        if (const auto* text = std::any_cast<std::wstring>(&message.Payload())) {
            QueueNotice(*text);
        }
        return 0;
    case SETTINGS_MSG_REFRESH:
        content_.RefreshViews();
        return 0;
    case SETTINGS_MSG_EVENT:
        if (const auto* event = std::any_cast<SettingsEvent>(&message.Payload())) {
            content_.DispatchEvent(event->name, event->data);
        }
        return 0;
    case SETTINGS_MSG_CLOSE:
        EndDialog();
        return 0;
    case SETTINGS_MSG_RESTORE:
        if (QWidget* window = GetSafeHwnd(); window != nullptr && window->isMinimized()) {
            window->showNormal();
        }
        return 0;
    case SETTINGS_MSG_RAISE:
        LogDebug(L"DlgNorvaneSettings - brought to the front");
        if (QWidget* window = GetSafeHwnd()) {
            window->show();
            window->raise();
            window->activateWindow();
            if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
                SetForeground(static_cast<uintptr_t>(window->winId()));
            }
        }
        return 0;
    case SETTINGS_MSG_RESUME:
        OnResume();
        return 0;
    default:
        return WtsRenderHost::OnMessage(message);
    }
}

void DlgNorvaneSettings::OnRender(QPainter& frame)
{
    QWidget* window = GetSafeHwnd();
    if (window == nullptr || window->isMinimized()) {
        return;
    }
    if (!window->isVisible()) {
        // Nothing is on the screen yet: the first frame is drawn once the window shows.
        return;
    }
    const Layout layout = ComputeLayout();
    if (IsPopupShown()) {
        // Under a popup the page is drawn into an image, darkened by half-opaque black and blurred
        // with sigma 1.5; caption and notice then go on top unblurred.
        QImage page(layout.client.size(), QImage::Format_ARGB32_Premultiplied);
        page.fill(Qt::white);
        {
            QPainter painter(&page);
            painter.setRenderHint(QPainter::Antialiasing);
            DrawFrame(painter, layout);
            painter.fillRect(layout.client, QColor(0, 0, 0, 128));
        }
        frame.drawImage(0, 0, GaussianBlur(page, 1.5));
    } else {
        DrawFrame(frame, layout);
    }
    DrawCaption(frame, layout);
    DrawNotice(frame, layout);
}

void DlgNorvaneSettings::DrawFrame(QPainter& frame, const Layout& layout)
{
    frame.fillRect(layout.client, MakeColor(100, 255, 255, 255));
    if (!layout.menu.isEmpty()) {
        // Keeps the child windows where they are drawn; the menu is collapsed to an empty rect
        // while a sub page hides it.
        menu_.MoveWindow(layout.menu);
        QImage menu(layout.menu.size(), QImage::Format_ARGB32_Premultiplied);
        menu.fill(MakeColor(100, 245, 245, 245));
        {
            QPainter painter(&menu);
            painter.setRenderHint(QPainter::Antialiasing);
            // Each pane paints into its own image from origin 0,0, so its drawing needs no offset.
            menu_.Draw(painter, QRect(QPoint(0, 0), layout.menu.size()));
        }
        frame.drawImage(layout.menu.topLeft(), menu);
    } else {
        menu_.MoveWindow(QRect(0, 0, 0, 0));
    }
    if (!layout.content.isEmpty()) {
        content_.MoveWindow(layout.content);
        QImage content(layout.content.size(), QImage::Format_ARGB32_Premultiplied);
        content.fill(MakeColor(100, 255, 255, 255));
        {
            QPainter painter(&content);
            painter.setRenderHint(QPainter::Antialiasing);
            content_.Draw(painter, QRect(QPoint(0, 0), layout.content.size()));
        }
        frame.drawImage(layout.content.topLeft(), content);
    }
    frame.fillRect(layout.divider, MakeColor(100, 232, 232, 232));
}

void DlgNorvaneSettings::DrawCaption(QPainter& frame, const Layout& layout)
{
    frame.fillRect(layout.caption, IsHighContrast() ? QColor(0, 0, 0) : QColor(0x0C, 0x7D, 0xCC));
    // Maximized, the caption's contents are pushed down 3 scaled pixels.
    const int shift = maximized_ ? Scaled(3) : 0;
    auto shifted = [shift](const QRect& rect) { return rect.isEmpty() ? rect : rect.translated(0, shift); };
    const QRect back = shifted(layout.back);
    // The title starts 30 scaled pixels from the left, or 11 past the back button, and runs up to
    // minimize, or to close in tablet mode.
    const int titleLeft = back.isEmpty() ? layout.caption.left() + Scaled(30) : back.right() + 1 + Scaled(11);
    const QRectF titleRect(titleLeft, layout.caption.top() + shift, std::max(0, layout.minimize.isEmpty()
                                                                                ? layout.close.left() - titleLeft
                                                                                : layout.minimize.left() - titleLeft),
                           layout.caption.height());
    DrawTextD2D(frame, GetWindowText(), WtsUtil::FontFace(), 14.0f * DisplayScale::Get(), titleRect, QColor(255, 255, 255),
                kParagraphCenter, kTextLeading);

    struct Button {
        QRect rect;
        int hover;
        int pressed;
        int image;
    };
    // Each button has a hover state 1 to 4 and a pressed state four higher, matching
    // OnLButtonDown's captionState_ + 4; close and maximize change image when close is pressed or
    // the window is maximized.
    const Button buttons[] = {
        {shifted(layout.close), 1, 5, captionState_ == 5 ? 2005 : 2004},
        {shifted(layout.minimize), 2, 6, 2007},
        {shifted(layout.maximize), 3, 7, maximized_ ? 2013 : 2006},
        {back, 4, 8, 2012},
    };
    for (const Button& button : buttons) {
        if (button.rect.isEmpty()) {
            continue;
        }
        // Close uses its own pair of hover and pressed fills.
        const bool close = button.hover == 1;
        if (captionState_ == button.hover) {
            frame.fillRect(button.rect, close ? QColor(0xE8, 0x11, 0x23) : QColor(0x25, 0x8A, 0xD1));
        } else if (captionState_ == button.pressed) {
            frame.fillRect(button.rect, close ? QColor(0xF1, 0x70, 0x7A) : QColor(0x55, 0xA4, 0xDB));
        }
        if (const QImage* icon = WtsRenderContext::Instance().GetImage(&frame, button.image)) {
            const QRect inner = button.rect.adjusted(Scaled(10), Scaled(6), -Scaled(10), -Scaled(6));
            // The icon keeps its proportions inside the inset rectangle.
            const QSize fitted = icon->size().scaled(inner.size(), Qt::KeepAspectRatio);
            // Centred in the inset area with a one-pixel nudge right and down.
            const QRect target(inner.center() - QPoint(fitted.width() / 2, fitted.height() / 2) + QPoint(1, 1), fitted);
            frame.drawImage(target, *icon);
        }
    }
}

void DlgNorvaneSettings::DrawNotice(QPainter& frame, const Layout& layout)
{
    if (notices_.empty()) {
        return;
    }
    const std::wstring& text = notices_.front();
    const float size = 16.0f * DisplayScale::Get();
    const QSizeF measured = MeasureTextD2D(text, WtsUtil::FontFace(), size, layout.client.width(), Scaled(34));
    const int width = static_cast<int>(std::ceil(measured.width()));
    const int height = Scaled(34);
    // The notice sits 20 scaled pixels left of the client's centre, its text 70 scaled pixels
    // above the bottom, in a box padded 10 scaled pixels round the measured text.
    const int centre = layout.client.center().x() - Scaled(20);
    const QRect textRect(centre - width / 2, layout.client.bottom() + 1 - Scaled(70) - height, width, height);
    const int pad = Scaled(10);
    frame.fillRect(textRect.adjusted(-pad, -pad, pad, pad), MakeColor(100, 106, 106, 106));
    DrawTextD2D(frame, text, WtsUtil::FontFace(), size, QRectF(textRect), MakeColor(100, 255, 255, 255), kParagraphCenter,
                kTextCenter);
}

void DlgNorvaneSettings::SetCaptionState(int state)
{
    // Redraws only on a change, as every mouse move calls this.
    if (state != captionState_) {
        captionState_ = state;
        Render();
    }
}

void DlgNorvaneSettings::OnMouseMove(unsigned flags, const QPoint& point)
{
    QWidget* window = GetSafeHwnd();
    // A manual drag moves or sizes from the geometry at the press plus the pointer's travel;
    // sizing stops at the minimum, so the top never passes bottom minus the minimum height.
    if (dragHit_ != 0 && (flags & MK_LBUTTON)) {
        const QPoint delta = window->mapToGlobal(point) - dragStart_;
        QRect geometry = dragGeometry_;
        if (dragHit_ == kHtCaption) {
            geometry.moveTopLeft(dragGeometry_.topLeft() + delta);
        } else {
            geometry.setTop(std::min(dragGeometry_.top() + delta.y(), dragGeometry_.bottom() - window->minimumHeight()));
            if (dragHit_ == kHtTopLeft) {
                geometry.setLeft(std::min(dragGeometry_.left() + delta.x(), dragGeometry_.right() - window->minimumWidth()));
            } else if (dragHit_ == kHtTopRight) {
                geometry.setRight(std::max(dragGeometry_.right() + delta.x(), dragGeometry_.left() + window->minimumWidth()));
            }
        }
        window->setGeometry(geometry);
        return;
    }
    const int hit = HitTestPoint(point);
    switch (hit) {
    case kHtTop: window->setCursor(Qt::SizeVerCursor); break;
    case kHtTopLeft: window->setCursor(Qt::SizeFDiagCursor); break;
    case kHtTopRight: window->setCursor(Qt::SizeBDiagCursor); break;
    default: window->unsetCursor(); break;
    }
    // While a button is pressed (5 to 8) hover updates stop, so it stays pressed until release.
    if (captionState_ >= 5) {
        return;
    }
    int state = 0;
    if (hit == kHtClose) {
        state = 1;
    } else if (hit == kHtMinButton) {
        state = 2;
    } else if (hit == kHtMaxButton) {
        state = 3;
    } else if (hit == kHtBack) {
        state = 4;
    }
    SetCaptionState(state);
}

void DlgNorvaneSettings::OnMouseLeave()
{
    if (captionState_ < 5) {
        SetCaptionState(0);
    }
    if (QWidget* window = GetSafeHwnd()) {
        window->unsetCursor();
    }
}

void DlgNorvaneSettings::BeginManualDrag(int hit, const QPoint& point)
{
    QWidget* window = GetSafeHwnd();
    QWindow* handle = window->windowHandle();
    if (handle != nullptr) {
        // With a window manager, moving and sizing are the system's own.
        if (hit == kHtCaption && handle->startSystemMove()) {
            return;
        }
        Qt::Edges edges = Qt::TopEdge;
        if (hit == kHtTopLeft) {
            edges |= Qt::LeftEdge;
        } else if (hit == kHtTopRight) {
            edges |= Qt::RightEdge;
        }
        if (hit != kHtCaption && handle->startSystemResize(edges)) {
            return;
        }
    }
    // Without one (a bare X server) the window follows the pointer itself.
    dragHit_ = hit;
    dragStart_ = window->mapToGlobal(point);
    dragGeometry_ = window->geometry();
}

void DlgNorvaneSettings::OnLButtonDown(unsigned, const QPoint& point)
{
    const int hit = HitTestPoint(point);
    // A press acts only on a button already hovered, moving state 1 to 4 up to 5 to 8, which
    // OnLButtonUp checks.
    if ((hit == kHtClose && captionState_ == 1) || (hit == kHtMinButton && captionState_ == 2) ||
        (hit == kHtMaxButton && captionState_ == 3) || (hit == kHtBack && captionState_ == 4)) {
        SetCaptionState(captionState_ + 4);
        return;
    }
    // Moving and sizing are both off while maximized.
    if (hit == kHtCaption && !maximized_) {
        BeginManualDrag(hit, point);
    } else if ((hit == kHtTop || hit == kHtTopLeft || hit == kHtTopRight) && !maximized_) {
        BeginManualDrag(hit, point);
    }
}

void DlgNorvaneSettings::OnLButtonUp(unsigned, const QPoint& point)
{
    // Any release ends a manual drag.
    dragHit_ = 0;
    const int hit = HitTestPoint(point);
    const int state = captionState_;
    if (state < 5) {
        return;
    }
    captionState_ = 0;
    // An action fires only when the release is over the pressed button; releasing elsewhere just
    // clears the pressed state.
    if (state == 5 && hit == kHtClose) {
        LogDebug(L"DlgNorvaneSettings::OnSysBtnClose");
        Render();
        // The close button is drawn unpressed before EndDialog hides the window.
        EndDialog();
        return;
    }
    if (state == 6 && hit == kHtMinButton) {
        LogDebug(L"DlgNorvaneSettings::OnSysBtnMinimize");
        GetSafeHwnd()->showMinimized();
    } else if (state == 7 && hit == kHtMaxButton) {
        if (maximized_) {
            LogDebug(L"DlgNorvaneSettings::OnSysBtnRestore");
            Restore();
        } else {
            LogDebug(L"DlgNorvaneSettings::OnSysBtnMaximize");
            Maximize();
        }
    } else if (state == 8 && hit == kHtBack) {
        Render();
        OnSysBtnBack();
    }
    // Recomputes hover and cursor for where the pointer is now.
    OnMouseMove(0, point);
    Render();
}

void DlgNorvaneSettings::Maximize()
{
    QWidget* window = GetSafeHwnd();
    if (maximized_ || window == nullptr) {
        return;
    }
    const QRect current = window->geometry();
    const MonitorRect work = GetWorkAreaAt(current.center().x(), current.center().y());
    QRect area = work.IsEmpty() ? QRect() : ToQRect(work);
    // Falls back to the window's screen; with no area at all the window stays as it is.
    if (area.isEmpty() && window->screen() != nullptr) {
        area = window->screen()->availableGeometry();
    }
    if (area.isEmpty()) {
        return;
    }
    // normalGeometry_ is saved only here, so Restore returns to the geometry from before
    // maximizing.
    normalGeometry_ = current;
    maximized_ = true;
    window->setGeometry(area);
    Render();
}

void DlgNorvaneSettings::Restore()
{
    QWidget* window = GetSafeHwnd();
    if (!maximized_ || window == nullptr) {
        return;
    }
    maximized_ = false;
    window->setGeometry(normalGeometry_);
    Render();
}

void DlgNorvaneSettings::OnMove(const QPoint&)
{
    content_.DispatchEvent(L"OnMove", L"");
    QWidget* window = GetSafeHwnd();
    const QRect rect = window->frameGeometry();
    const MonitorRect work = GetWorkAreaAt(rect.left(), rect.top());
    // Redraws while the frame lies partly outside the work area, and once more on the move that
    // brings it back inside.
    const bool outside = !work.IsEmpty() && !ToQRect(work).contains(rect);
    if (outside || wasOutsideWorkArea_) {
        Render();
    }
    wasOutsideWorkArea_ = outside;
}
