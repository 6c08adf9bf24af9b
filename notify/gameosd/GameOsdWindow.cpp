/*
 * Shows a frameless, click-through overlay of performance figures read from MonitorRecord. A
 * one-second timer calls Refresh, which reopens the record when its file appears or is replaced,
 * builds the lines from the settings, resizes the window to fit and places it in a corner;
 * paintEvent draws those lines. Preview shows the overlay and quits the application after five
 * seconds unless ShowOverlay has run. SaveShot renders the overlay into an image file.
 */
#include "notify/gameosd/GameOsdWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>
#include <sys/stat.h>

using platform::MonitorRecord;

namespace {

// These are indexes into settings_.values for each setting the overlay reads.
constexpr int kPosition = 0;
constexpr int kShowFps = 1;
constexpr int kShowCpu = 2;
constexpr int kShowGpu = 3;
constexpr int kShowMemory = 4;
constexpr int kShowFans = 5;
constexpr int kOpacity = 6;
constexpr int kSize = 7;
constexpr int kColour = 8;
constexpr int kMargin = 24;
constexpr int kPreviewMs = 5000;

// Zero and any unknown value give the green default.
QColor TextColour(int colour)
{
    switch (colour) {
    case 1: return QColor(255, 255, 255);
    case 2: return QColor(255, 221, 0);
    case 3: return QColor(0, 229, 255);
    default: return QColor(57, 255, 20);
    }
}

}  // namespace

GameOsdWindow::GameOsdWindow()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput |
                           Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QStringLiteral("VoyantPerfAnalyzerOSD"));
    settings_.Read();
    refresh_.setInterval(1000);
    connect(&refresh_, &QTimer::timeout, this, [this] { Refresh(); });
    previewEnd_.setSingleShot(true);
    connect(&previewEnd_, &QTimer::timeout, this, [this] {
        if (!shown_) {
            QApplication::quit();
        }
    });
    Refresh();
}

QString GameOsdWindow::Figure(MonitorRecord::Field field) const
{
    const int32_t value = record_.Get(field);
    // Negative values mean unknown and show as a dash.
    return value < 0 ? QStringLiteral("-") : QString::number(value);
}

QStringList GameOsdWindow::Lines() const { return lines_; }

void GameOsdWindow::Refresh()
{
    // The record appears when monitoring starts (until then every figure is
    // unknown), and a restarted service makes a new one: follow the name.
    struct stat st {};
    // The inode tells a new file under the same name from the open one. After a failed open it
    // stays 0, so the next tick tries again.
    const bool present = stat(MonitorRecord::Path().c_str(), &st) == 0;
    if (!present) {
        record_.Close();
        recordInode_ = 0;
    } else if (!record_.IsOpen() || st.st_ino != recordInode_) {
        recordInode_ = record_.OpenReadOnly() == 0 ? st.st_ino : 0;
    }
    QStringList lines;
    const auto& v = settings_.values;
    // Without a record, only a placeholder FPS line is shown, whatever the settings.
    if (!record_.IsOpen()) {
        lines << QStringLiteral("FPS -");
    } else {
        if (v[kShowFps] != 0) {
            lines << QStringLiteral("FPS %1").arg(Figure(MonitorRecord::FrameRate));
        }
        if (v[kShowCpu] != 0) {
            lines << QStringLiteral("CPU %1 %").arg(Figure(MonitorRecord::CpuLoad));
        }
        if (v[kShowGpu] != 0) {
            lines << QStringLiteral("GPU %1 %  %2 \u00B0C  %3 MHz")
                         .arg(Figure(MonitorRecord::GpuLoad), Figure(MonitorRecord::GpuTemperature),
                              Figure(MonitorRecord::GpuClock));
        }
        if (v[kShowMemory] != 0) {
            lines << QStringLiteral("RAM %1 MB  %2 %")
                         .arg(Figure(MonitorRecord::MemoryUsedMB), Figure(MonitorRecord::MemoryUsedPercent));
        }
        if (v[kShowFans] != 0) {
            lines << QStringLiteral("FAN %1 / %2 rpm")
                         .arg(Figure(MonitorRecord::Fan1Speed), Figure(MonitorRecord::Fan2Speed));
        }
    }
    lines_ = lines;
    // Size setting 1, 2 or 3 gives 14, 18 or 22 pixel text; other values are clamped into that
    // range.
    const int px = 10 + 4 * std::clamp(v[kSize], 1, 3);
    QFont f(QStringLiteral("DejaVu Sans Mono"));
    f.setPixelSize(px);
    f.setBold(true);
    setFont(f);
    const QFontMetrics metrics(f);
    int width = 0;
    for (const QString& line : lines_) {
        width = std::max(width, metrics.horizontalAdvance(line));
    }
    // Padding is one text size on each side horizontally and half of one above and below, matching
    // the offsets paintEvent draws at.
    resize(width + 2 * px, static_cast<int>(lines_.size()) * metrics.height() + px);
    Place();
    update();
}

void GameOsdWindow::Place()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    const int corner = settings_.values[kPosition];
    // Corner 0 is top left, 1 top right, 2 bottom left and 3 bottom right, each kMargin from the
    // available area's edges; any other value falls to top left.
    const int x = (corner == 1 || corner == 3) ? area.right() - width() - kMargin : area.left() + kMargin;
    const int y = (corner == 2 || corner == 3) ? area.bottom() - height() - kMargin : area.top() + kMargin;
    move(x, y);
}

void GameOsdWindow::ShowOverlay()
{
    shown_ = true;
    // Stops a running preview timer, so an earlier Preview no longer quits the application.
    previewEnd_.stop();
    settings_.Read();
    Refresh();
    refresh_.start();
    show();
}

void GameOsdWindow::Preview()
{
    settings_.Read();
    Refresh();
    refresh_.start();
    show();
    // If the overlay is already shown, it stays shown; otherwise the single-shot timer quits after
    // kPreviewMs.
    if (!shown_) {
        previewEnd_.start(kPreviewMs);
    }
}

void GameOsdWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int opacity = std::clamp(settings_.values[kOpacity], 0, 100);
    QPainterPath background;
    background.addRoundedRect(rect(), 8, 8);
    // Opacity from 0 to 100 scales the background alpha, so 50 gives 127.
    painter.fillPath(background, QColor(0, 0, 0, opacity * 255 / 100));
    painter.setPen(TextColour(settings_.values[kColour]));
    const QFontMetrics metrics(font());
    const int pad = font().pixelSize();
    int y = pad / 2 + metrics.ascent();
    for (const QString& line : lines_) {
        painter.drawText(pad, y, line);
        y += metrics.height();
    }
}

bool GameOsdWindow::SaveShot(const QString& path)
{
    settings_.Read();
    Refresh();
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    // The image is filled with an opaque colour first, so the translucent background blends over
    // it instead of over transparent pixels.
    image.fill(QColor(40, 60, 90));
    render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.save(path);
}
