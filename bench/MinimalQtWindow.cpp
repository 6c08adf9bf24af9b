// The cold-start benchmark's baseline: the least a Qt Widgets program does to
// show a window, one custom-painted widget of the settings window's size.
#include <QApplication>
#include <QPainter>
#include <QWidget>

namespace {

class PaintedWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(255, 255, 255));
        painter.fillRect(QRect(0, 0, width(), 38), QColor(0x0C, 0x7D, 0xCC));
        painter.drawText(QRect(30, 0, 300, 38), Qt::AlignVCenter, QStringLiteral("Baseline"));
    }
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    PaintedWindow window;
    window.setWindowTitle(QStringLiteral("Norvane Baseline"));
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    window.resize(1024, 768);
    window.move(128, 16);
    window.show();
    return app.exec();
}
