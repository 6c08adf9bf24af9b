#include "ui/quickmenu/DlgQuickMenu.h"

#include "foundation/AppUtil.h"
#include "foundation/LocalizedString.h"
#include "foundation/Logger.h"
#include "messaging/EventHelper.h"
#include "messaging/MsgApp.h"
#include "messaging/MsgReceiver.h"
#include "messaging/SerializeUtil.h"
#include "modules/framework/ModuleRegistry.h"
#include "ui/toolkit/WtsFocusMark.h"
#include "ui/toolkit/WtsKeyRouter.h"
#include "ui/toolkit/WtsMessageEvent.h"
#include "ui/toolkit/WtsMessages.h"
#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsUtil.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QStringList>
#include <QRegularExpression>
#include <QFontMetricsF>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <mutex>

namespace {

constexpr int kTypeQuickSettings = 12;
constexpr int kTilesPerRow = 4;
constexpr int kTileWidth = 114;
constexpr int kTileHeight = 94;
constexpr int kTileGap = 10;
constexpr int kTileLeft = 20;
constexpr int kTileTop = 90;
constexpr auto kReceiverStart = std::chrono::seconds(2);

const QColor kBackground(47, 49, 51);
const QColor kWhite(255, 255, 255);

struct LookColours {
    QColor on;
    QColor off;
    QColor text;
};

// Fill when lit, fill when not, text; by look. Hover keeps the text white (a
// greyed text reads as unavailable) and brightens the outline instead.
const LookColours kLooks[] = {
    {QColor(12, 125, 204, 255), QColor(47, 49, 51, 255), QColor(255, 255, 255, 255)},
    {QColor(12, 125, 204, 255), QColor(47, 49, 51, 255), QColor(255, 255, 255, 255)},
    {QColor(101, 107, 112, 255), QColor(101, 107, 112, 255), QColor(255, 255, 255, 50)},
    {QColor(47, 49, 51, 255), QColor(47, 49, 51, 255), QColor(255, 255, 255, 30)},
};
const QColor kOutline(255, 255, 255, 30);
const QColor kHoverOutline(255, 255, 255, 150);

// A length times s, truncated to whole pixels.
int Scaled(int length, float scale) { return static_cast<int>(static_cast<float>(length) * scale); }

// Close requests that come to the window itself (another quick menu starting).
class CloseFilter : public QObject {
public:
    explicit CloseFilter(std::function<void()> onClose) : onClose_(std::move(onClose)) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Posted from another thread: ordered for the thread sanitizer before it is looked at.
        Wts::WtsMessageEvent::Arrived(event);
        if (event->type() == QEvent::Close) {
            event->accept();
            onClose_();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onClose_;
};

// The menu's keys, whichever of its windows (the menu or its link) has the focus.
class KeyFilter : public QObject {
public:
    explicit KeyFilter(std::function<bool(int, bool)> onKey) : onKey_(std::move(onKey)) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        Wts::WtsMessageEvent::Arrived(event);
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) {
            return QObject::eventFilter(watched, event);
        }
        auto* key = static_cast<QKeyEvent*>(event);
        const int virtualKey = Wts::WtsKeyRouter::VirtualKeyOf(*key);
        const bool shift = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
        return virtualKey != 0 && onKey_(virtualKey, shift);
    }

private:
    std::function<bool(int, bool)> onKey_;
};

}  // namespace

DlgQuickMenu& DlgQuickMenu::Instance()
{
    // Lives until the process ends; DoModal releases its window and threads.
    static auto* instance = new DlgQuickMenu();
    return *instance;
}

// The window a refresh pass posts its results to; cleared (under the lock) when
// the menu closes, so a pass that outlives the window posts nothing.
struct DlgQuickMenu::ResultSink {
    std::mutex mutex;
    QWidget* window = nullptr;
};

DlgQuickMenu::DlgQuickMenu() : sink_(std::make_shared<ResultSink>()) {}

DlgQuickMenu::~DlgQuickMenu() = default;

QRect DlgQuickMenu::TileRect(int index, float scale)
{
    const int column = index % kTilesPerRow;
    const int row = index / kTilesPerRow;
    return QRect(Scaled(kTileLeft + column * (kTileWidth + kTileGap), scale),
                 Scaled(kTileTop + row * (kTileHeight + kTileGap), scale), Scaled(kTileWidth, scale),
                 Scaled(kTileHeight, scale));
}

int DlgQuickMenu::DoModal()
{
    OnInitDialog();
    loop_.exec();
    DestroyWindow();
    return 0;
}

bool DlgQuickMenu::RefreshEnded() { return refresh_.WaitIdle(std::chrono::milliseconds(0)); }

void DlgQuickMenu::OnInitDialog()
{
    // 1. Font, title, texts, the link, raw mouse input.
    face_ = GetUiFontFace();
    Wts::WtsUtil::SetFontFaces(face_);
    title_ = GetLocalizedString(L"PC_NORVANESETTINGS_QUICKUI_TITLE");
    linkText_ = GetLocalizedString(L"PC_NORVANESETTINGS_QUICKUI_LINK");
    const QSize size(Scaled(kBaseWidth, scale_), Scaled(kBaseHeight, scale_));
    CreateHost(size, nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    SetWindowText(kTitle);
    RegisterAsRenderHost();
    QWidget* window = GetSafeHwnd();
    {
        std::lock_guard<std::mutex> lock(sink_->mutex);
        sink_->window = window;
    }
    closeWatcher_ = std::make_unique<CloseFilter>([this] { Close(); });
    window->installEventFilter(closeWatcher_.get());

    link_.SetCaption(linkText_);
    link_.SetFontSize(16);
    link_.SetAlignment(Wts::WtsLink::kAlignRight);
    link_.SetColors(Wts::WtsColor(0xFF2F3133u, true), Wts::WtsColor(0xFF5EB5F2u, true),
                    Wts::WtsColor(0xB3FFFFFFu, true), Wts::WtsColor(0x80FFFFFFu, true));
    // Black would not show on the dark background.
    link_.SetFocusMarkColor(Wts::WtsColor(0xFFFFFFFFu, true));
    link_.Create(window, kLinkId);
    keyFilter_ = std::make_unique<KeyFilter>([this](int virtualKey, bool shift) { return HandleKey(virtualKey, shift); });
    QCoreApplication::instance()->installEventFilter(keyFilter_.get());

    if (!rawInput_.Register([this](int button) { OnRawPress(button); })) {
        LogError(L"DlgQuickMenu - RegisterRawInputDevices Fail");
    }
    // A display change ends the menu: its place on the screen means nothing any more.
    auto displayChanged = [this] { Close(); };
    QObject::connect(qGuiApp, &QGuiApplication::screenAdded, closeWatcher_.get(), displayChanged);
    QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, closeWatcher_.get(), displayChanged);
    for (QScreen* screen : QGuiApplication::screens()) {
        QObject::connect(screen, &QScreen::geometryChanged, closeWatcher_.get(), displayChanged);
    }

    // 2. Receivers.
    StartReceivers();

    // 3. and 4. The tiles; none: nothing to show.
    LoadTiles();
    if (tiles_.empty()) {
        Wts::WtsMessageEvent::Post(window, kMsgClose, 0, 0);
        return;
    }

    // 5. Refresh.
    StartRefresh();

    // 6. Lower right corner of the work area, in front.
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size);
    MoveWindow(QRect(area.right() + 1 - size.width(), area.bottom() + 1 - size.height(), size.width(), size.height()));
    Render();
    ShowWindow(true);
    window->raise();
    window->activateWindow();
}

void DlgQuickMenu::StartReceivers()
{
    EventHelper::Instance().SetOwnReceiverName(EventHelper::kQuickMenuReceiver);
    auto handler = [this](std::wstring& text) { OnMessageFromPipe(text); };
    receiver_ = std::make_unique<MsgReceiver>(EventHelper::kQuickMenuReceiver, handler);
    subReceiver_ = std::make_unique<MsgReceiver>(std::wstring(EventHelper::kQuickMenuReceiver) + L"Sub", handler);
    receiverThread_ = std::thread([this] { receiver_->Run(); });
    subReceiverThread_ = std::thread([this] { subReceiver_->Run(); });
    receiver_->WaitListening(kReceiverStart);
    subReceiver_->WaitListening(kReceiverStart);
}

void DlgQuickMenu::LoadTiles()
{
    if (!EventHelper::Instance().Support(kTypeQuickSettings) || GetModule(kTypeQuickSettings)->GetOnOff() == 0) {
        return;
    }
    tiles_.clear();
    const std::wstring list = EventHelper::Instance().CustomData(kTypeQuickSettings, L"Load", L"");
    for (const std::wstring& entry : SerializeUtil::Json2Vec(list)) {
        if (auto tile = QuickTile::Make(EventHelper::TextToInt(entry))) {
            tile->rect = TileRect(static_cast<int>(tiles_.size()), scale_);
            tiles_.push_back(std::move(*tile));
        }
    }
}

void DlgQuickMenu::StartRefresh()
{
    // Once hidden the menu only waits to end: no pass starts.
    if (closing_ || closeScheduled_ || tiles_.empty()) {
        return;
    }
    // The worker gets what it needs to ask the service and nothing it could race on.
    struct Asked {
        int type;
        QuickTile::Kind kind;
        unsigned clicks;
    };
    std::vector<Asked> tiles;
    for (const QuickTile& tile : tiles_) {
        tiles.push_back(Asked{tile.type, tile.kind, tile.clicks});
    }
    // Each tile is one service call; a pass told to stop ends between them.
    refresh_.Request([tiles, sink = sink_](const QuickRefreshWorker::Stopping& stopping) {
        for (size_t i = 0; i < tiles.size() && !stopping(); ++i) {
            const QuickTile::State state = QuickTile::Refresh(tiles[i].type, tiles[i].kind);
            std::lock_guard<std::mutex> lock(sink->mutex);
            if (sink->window == nullptr) {
                return;
            }
            Wts::WtsMessageEvent::Post(sink->window, kMsgTileState, i, static_cast<intptr_t>(tiles[i].clicks), state);
        }
    });
}

void DlgQuickMenu::OnMessageFromPipe(std::wstring& text)
{
    LogDebug(L"NorvaneSystemSupportUser Callback Message:" + text);
    MsgApp message;
    message.FromJson(SerializeUtil::ToJson(text));
    if (message.action.empty()) {
        return;
    }
    message.received = L"1";
    if (message.action == L"Refresh") {
        Wts::WtsMessageEvent::Post(GetSafeHwnd(), kMsgRefresh, 0, 0);
    } else if (message.action == L"Close") {
        Wts::WtsMessageEvent::Post(GetSafeHwnd(), kMsgClose, 0, 0);
    }
}

void DlgQuickMenu::Close()
{
    if (closing_) {
        return;
    }
    closing_ = true;
    ShowWindow(false);
    if (keyFilter_) {
        QCoreApplication::instance()->removeEventFilter(keyFilter_.get());
    }
    // Nothing may post to the window once it is gone. The refresh pass is told
    // to stop and loses the window; it is not waited for, as it may be inside
    // a service call that waits up to a minute for a hung service. The
    // receivers answer at once, so they are stopped and joined.
    refresh_.Stop();
    {
        std::lock_guard<std::mutex> lock(sink_->mutex);
        sink_->window = nullptr;
    }
    for (MsgReceiver* receiver : {receiver_.get(), subReceiver_.get()}) {
        if (receiver != nullptr) {
            receiver->Stop();
        }
    }
    for (std::thread* thread : {&receiverThread_, &subReceiverThread_}) {
        if (thread->joinable()) {
            thread->join();
        }
    }
    loop_.quit();
}

void DlgQuickMenu::HideAndCloseAfter(int milliseconds)
{
    ShowWindow(false);
    // Hidden, the menu shows nothing a refresh could change.
    refresh_.Stop();
    if (!closeScheduled_) {
        closeScheduled_ = true;
        // A coarse timer may fire up to 5 % early; the menu keeps its stated delay.
        QTimer::singleShot(milliseconds, Qt::PreciseTimer, closeWatcher_.get(), [this] { Close(); });
    }
}

void DlgQuickMenu::OnRawPress(int button)
{
    if ((button != 1 && button != 3) || !IsWindowVisible() || closing_) {
        return;
    }
    if (!GetWindowRect().contains(QCursor::pos())) {
        HideAndCloseAfter(kCloseAfterOutsideClickMs);
    }
}

QRect DlgQuickMenu::LinkRect() const
{
    const QRect client = GetClientRect();
    const QSizeF text = Wts::MeasureTextD2D(linkText_, face_, 16.0f * scale_, client.width(), client.height());
    const int w = static_cast<int>(std::ceil(text.width()));
    const int h = static_cast<int>(std::ceil(text.height()));
    const int right = client.right() + 1 - Scaled(20, scale_);
    const int left = right - Scaled(10, scale_) - w;
    const int bottom = client.top() + Scaled(65, scale_);
    const int top = client.top() + Scaled(60, scale_) - h;
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

bool DlgQuickMenu::HandleKey(int virtualKey, bool shift)
{
    if (closing_ || !IsWindowVisible()) {
        return false;
    }
    switch (virtualKey) {
    case Wts::VK_TAB:
        MoveFocus(shift);
        return true;
    case Wts::VK_SPACE:
    case Wts::VK_RETURN:
        ActivateFocused();
        return true;
    case Wts::VK_ESCAPE:
        Close();
        return true;
    default:
        return false;
    }
}

bool DlgQuickMenu::CanFocus(int stop) const
{
    const int count = static_cast<int>(tiles_.size());
    if (stop >= 0 && stop < count) {
        // Like a disabled control, an unavailable tile is no focus stop.
        return tiles_[static_cast<size_t>(stop)].IsAvailable();
    }
    return stop == count && link_.IsWindowVisible() && link_.IsWindowEnabled();
}

void DlgQuickMenu::MoveFocus(bool back)
{
    const int stops = static_cast<int>(tiles_.size()) + 1;
    // Before the first Tab: forward starts at the first stop, back at the last.
    int at = focused_ < 0 ? (back ? stops : -1) : focused_;
    for (int step = 0; step < stops; ++step) {
        at = ((back ? at - 1 : at + 1) % stops + stops) % stops;
        if (CanFocus(at)) {
            focused_ = at;
            break;
        }
    }
    if (focused_ == static_cast<int>(tiles_.size())) {
        link_.SetFocus();
    } else {
        GetSafeHwnd()->setFocus(Qt::TabFocusReason);
    }
    Render();
}

void DlgQuickMenu::ActivateFocused()
{
    const int count = static_cast<int>(tiles_.size());
    if (focused_ == count) {
        // The link's own key handling: it posts its click like a pointer release.
        link_.OnKey(Wts::VK_RETURN);
        return;
    }
    if (focused_ < 0 || focused_ >= count || !tiles_[static_cast<size_t>(focused_)].IsAvailable()) {
        return;
    }
    tiles_[static_cast<size_t>(focused_)].Click();
    EventHelper::Instance().RefreshClient();
    Render();
}

int DlgQuickMenu::TileAt(const QPoint& point) const
{
    for (size_t i = 0; i < tiles_.size(); ++i) {
        if (tiles_[i].rect.contains(point)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void DlgQuickMenu::OnRender(QPainter& frame)
{
    const QRect client = GetClientRect();
    frame.fillRect(client, kBackground);

    const QRectF titleRect(QPointF(client.left() + Scaled(20, scale_), client.top() + Scaled(30, scale_)),
                           QPointF(client.right() + 1 - Scaled(20, scale_), client.top() + Scaled(60, scale_)));
    Wts::DrawTextD2D(frame, title_, face_, static_cast<float>(Scaled(24, scale_)), titleRect, kWhite,
                     Wts::kParagraphNear, Wts::kTextLeading);

    const QRect linkRect = LinkRect();
    link_.MoveWindow(linkRect);
    link_.Draw(frame, linkRect);

    const float s = scale_;
    const int inset = Scaled(10, s);
    for (size_t i = 0; i < tiles_.size(); ++i) {
        QuickTile& tile = tiles_[i];
        tile.rect = TileRect(static_cast<int>(i), s);
        const LookColours& colours = kLooks[std::clamp(tile.look, 0, 3)];
        frame.fillRect(tile.rect, tile.IsLit() ? colours.on : colours.off);
        const bool hover = tile.look == QuickTile::kLookHover;
        if (hover || !tile.IsLit() || tile.look == QuickTile::kLookUnavailable) {
            const int width = Scaled(2, s);
            frame.save();
            frame.setPen(QPen(hover ? kHoverOutline : kOutline, width));
            frame.setBrush(Qt::NoBrush);
            const QRectF outline = QRectF(tile.rect).adjusted(width, width, -width, -width);
            frame.drawRect(outline.adjusted(width / 2.0, width / 2.0, -width / 2.0, -width / 2.0));
            frame.restore();
        }
        const QRectF inner = QRectF(tile.rect).adjusted(inset, inset, -inset, -inset);
        Wts::DrawTextD2D(frame, tile.title, face_, TitleFontSize(tile.title, face_, static_cast<float>(Scaled(15, s)), inner.width()),
                         inner, colours.text, Wts::kParagraphNear, Wts::kTextLeading);
        Wts::DrawTextD2D(frame, tile.status, face_, static_cast<float>(Scaled(13, s)), inner, colours.text,
                         Wts::kParagraphFar, Wts::kTextLeading);
        if (static_cast<int>(i) == focused_) {
            // White in the gap between the tiles: 13:1 on the menu's background.
            Wts::WtsFocusMark::DrawAround(frame, tile.rect, Wts::WtsFocusMark::Control(kWhite));
        }
    }
}

void DlgQuickMenu::OnLButtonDown(unsigned /*flags*/, const QPoint& point)
{
    if (!GetClientRect().contains(point)) {
        GetSafeHwnd()->releaseMouse();
        return;
    }
    // The press holds the pointer (the window system's implicit grab) until the release.
    const int index = TileAt(point);
    if (index >= 0 && tiles_[index].IsAvailable()) {
        tiles_[index].look = QuickTile::kLookPressed;
    }
    Render();
}

void DlgQuickMenu::OnMouseMove(unsigned /*flags*/, const QPoint& point)
{
    for (const QuickTile& tile : tiles_) {
        if (tile.look == QuickTile::kLookPressed) {
            return;
        }
    }
    bool changed = false;
    for (QuickTile& tile : tiles_) {
        if (!tile.IsAvailable()) {
            continue;
        }
        const int look = tile.rect.contains(point) ? QuickTile::kLookHover : QuickTile::kLookNormal;
        changed = changed || look != tile.look;
        tile.look = look;
    }
    if (changed) {
        Render();
    }
}

void DlgQuickMenu::OnMouseLeave() { OnMouseMove(0, QPoint(-1, -1)); }

void DlgQuickMenu::OnLButtonUp(unsigned /*flags*/, const QPoint& point)
{
    for (QuickTile& tile : tiles_) {
        if (tile.look == QuickTile::kLookPressed && tile.rect.contains(point)) {
            tile.Click();
            EventHelper::Instance().RefreshClient();
        }
    }
    for (QuickTile& tile : tiles_) {
        if (tile.IsAvailable()) {
            tile.look = QuickTile::kLookNormal;
        }
    }
    Render();
}

intptr_t DlgQuickMenu::OnMessage(Wts::WtsMessageEvent& message)
{
    switch (message.Message()) {
    case Wts::WTS_MSG_LINK_CLICK:
        AppUtil::LaunchApp(AppUtil::kOwnAppId, L"");
        HideAndCloseAfter(kCloseAfterLinkMs);
        return 0;
    case kMsgClose:
        Close();
        return 0;
    case kMsgRefresh:
        StartRefresh();
        return 0;
    case kMsgTileState: {
        const size_t index = message.WParam();
        const auto* state = std::any_cast<QuickTile::State>(&message.Payload());
        // A click since this refresh was asked for wins: its own refresh follows.
        if (state != nullptr && index < tiles_.size() && !closing_ &&
            tiles_[index].clicks == static_cast<unsigned>(message.LParam())) {
            tiles_[index].Apply(*state);
            Render();
        }
        return 0;
    }
    default: return WtsRenderHost::OnMessage(message);
    }
}

float DlgQuickMenu::TitleFontSize(const std::wstring& title, const std::wstring& face, float size, qreal width)
{
    QStringList words = QString::fromStdWString(title).split(QRegularExpression(QStringLiteral("\\s+")),
                                                             Qt::SkipEmptyParts);
    const float smallest = size * 2.0f / 3.0f;
    for (float candidate = size; candidate > smallest; candidate -= 0.5f) {
        const QFontMetricsF metrics(Wts::WtsUtil::MakeFont(face, candidate, 0));
        bool fits = true;
        for (const QString& word : words) {
            fits = fits && metrics.horizontalAdvance(word) <= width;
        }
        if (fits) {
            return candidate;
        }
    }
    return smallest;
}
