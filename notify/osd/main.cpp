// NorvaneSystemSupportOSD KEY: shows the on-screen display text of KEY
// ("OSD_TOUCHPAD_ON", "OSD_KEYBOARDBACKLIGHT_2", ...) for about two seconds.
// A start while one is on screen replaces its text.
#include "foundation/Logger.h"
#include "notify/osd/OsdInstance.h"
#include "notify/osd/OsdWindow.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        LogError(L"NorvaneSystemSupportOSD: no text key given");
        return 2;
    }
    const QString key = QString::fromUtf8(argv[1]).trimmed();
    OsdWindow window;
    OsdInstance instance;
    if (instance.HandOverOrServe(key, [&window](const QString& next) { window.ShowKey(next); })) {
        return 0;
    }
    // Tool-tip windows do not count as the last window: the display ends the run itself.
    window.SetOnFinished([&instance] {
        instance.Stop();
        QApplication::quit();
    });
    window.ShowKey(key);
    return app.exec();
}
