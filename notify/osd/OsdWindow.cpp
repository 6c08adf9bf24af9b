/*
 * Lays out and paints the on-screen display panel. ShowKey turns the key into its text, sizes and
 * places the window to fit that text, shows it and starts the hide timer; when the timer ends it
 * hides the window and calls the finish callback. Layout and paintEvent work out the same
 * icon-plus-text width from the same font, so what paintEvent draws fits the window that Layout
 * chose.
 */
#include "notify/osd/OsdWindow.h"

#include "foundation/LocalizedString.h"
#include "notify/osd/OsdIcon.h"

#include <QBitmap>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace {

constexpr int kHeight = 64;
constexpr int kRadius = 14;
constexpr int kPadding = 20;
constexpr int kIconSize = 36;
constexpr int kGap = 14;
constexpr int kMinWidth = 220;
constexpr int kBottomMargin = 96;   // above the bottom of the work area
constexpr int kTextPixels = 17;
constexpr int kMaxKeyLength = 256;  // a longer argument is no key of ours

const QColor kPanel(47, 49, 51);
const QColor kInk(255, 255, 255);
const QColor kAccent(12, 125, 204);

QFont OsdFont()
{
    QFont font;
    // The later families are fallbacks for when the UI font face is not installed.
    font.setFamilies({QString::fromStdWString(GetUiFontFace()), QStringLiteral("DejaVu Sans"), QStringLiteral("sans-serif")});
    font.setPixelSize(kTextPixels);
    return font;
}

}  // namespace

// These flags, together with WA_ShowWithoutActivating, let the panel appear on top without taking
// the focus from the window in use.
OsdWindow::OsdWindow()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11NetWmWindowTypeNotification);
    setFocusPolicy(Qt::NoFocus);
    hideTimer_.setSingleShot(true);
    hideTimer_.setInterval(kShowMs);
    // The timer is single-shot, and ShowKey restarts it, so each new key shows for the full
    // kShowMs.
    QObject::connect(&hideTimer_, &QTimer::timeout, this, [this] {
        hide();
        if (onFinished_) {
            onFinished_();
        }
    });
}

QString OsdWindow::TextOf(const QString& key)
{
    // An empty or overlong key skips the lookup and is shown cut to kMaxKeyLength characters.
    if (key.isEmpty() || key.size() > kMaxKeyLength) {
        return key.left(kMaxKeyLength);
    }
    const std::wstring text = GetLocalizedString(key.toStdWString());
    // A key no string file has shows as itself, not with the missing-text marker.
    if (text == L"__" + key.toStdWString()) {
        return key;
    }
    return QString::fromStdWString(text);
}

void OsdWindow::ShowKey(const QString& key)
{
    // The key is cut here as well, so keys handed over through the socket are bounded too.
    key_ = key.left(kMaxKeyLength);
    text_ = TextOf(key_);
    // The window's name is what it shows, for screen readers and for anyone looking for it.
    setWindowTitle(text_);
    // Layout comes before show so the window appears at its final size and place.
    Layout();
    show();
    raise();
    update();
    hideTimer_.start();
}

void OsdWindow::Layout()
{
    const QFontMetrics metrics(OsdFont());
    const bool icon = OsdIcon::KindOf(key_) != OsdIcon::Kind::None;
    QScreen* screen = QGuiApplication::primaryScreen();
    // The fixed rectangle is used only when there is no primary screen.
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const int maxWidth = area.width() * 8 / 10;
    const int textWidth = metrics.boundingRect(text_).width() + 2;
    // For example, with text 150 pixels wide: with an icon, 40 + 36 + 14 + 150 = 240; without one,
    // 190 is raised to 220. On a 1024-pixel-wide area the width is capped at 819.
    const int width = std::min(maxWidth, std::max(kMinWidth, kPadding * 2 + (icon ? kIconSize + kGap : 0) + textWidth));
    // The panel is centred horizontally, and its bottom edge sits kBottomMargin pixels above the
    // bottom of the work area.
    const QRect frame(area.left() + (area.width() - width) / 2, area.bottom() - kBottomMargin - kHeight, width, kHeight);
    setGeometry(frame);

    // Rounded corners without a compositor: the window's shape is the rounded panel.
    QBitmap shape(frame.size());
    // Pixels in color0 fall outside the window's shape; the rounded panel painted in color1 is
    // what stays visible.
    shape.fill(Qt::color0);
    QPainter painter(&shape);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    painter.drawRoundedRect(QRect(QPoint(0, 0), frame.size()), kRadius, kRadius);
    painter.end();
    setMask(shape);
}

void OsdWindow::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kPanel);
    painter.drawRoundedRect(rect(), kRadius, kRadius);

    const bool icon = OsdIcon::KindOf(key_) != OsdIcon::Kind::None;
    const QFont font = OsdFont();
    const int textWidth = QFontMetrics(font).boundingRect(text_).width() + 2;
    const int content = (icon ? kIconSize + kGap : 0) + textWidth;
    // The content is centred, but it never starts closer than kPadding to the left edge; when the
    // text is too wide, it starts there and is cut with an ellipsis.
    int x = std::max(kPadding, (width() - content) / 2);
    if (icon) {
        OsdIcon::Paint(painter, QRectF(x, (height() - kIconSize) / 2.0, kIconSize, kIconSize), key_, kInk, kAccent);
        x += kIconSize + kGap;
    }
    painter.setFont(font);
    painter.setPen(kInk);
    // The text box stops half a padding short of the right edge.
    const QRect textRect(x, 0, width() - x - kPadding / 2, height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     QFontMetrics(font).elidedText(text_, Qt::ElideRight, textRect.width()));
}
