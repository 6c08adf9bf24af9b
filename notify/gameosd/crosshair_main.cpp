// VoyantCrossHair 1|0: "1" shows the crosshair in the middle of the screen
// (one per user), "0" ends the one that shows. Its mailbox (class
// "VoyantCrossHair") takes WM_CLOSE. --shot FILE draws it into an image file.
#include "foundation/Logger.h"
#include "notify/gameosd/CrossHairWindow.h"
#include "platform/RemoteWindow.h"
#include "platform/WindowMailbox.h"

#include <QApplication>
#include <QImage>
#include <QMetaObject>

#include <cerrno>
#include <cstring>

namespace {

// The running crosshair is found by this class and title, and the mailbox opens under them, so
// both must stay the same on each side.
constexpr const wchar_t* kClass = L"VoyantCrossHair";
constexpr const wchar_t* kTitle = L"VoyantCrossHair";
constexpr uint32_t kMsgClose = 16;

}  // namespace

int main(int argc, char** argv)
{
    // The image is filled with a solid colour first, because a new QImage's pixels are not set,
    // and the crosshair is then drawn over that backdrop.
    if (argc == 3 && std::strcmp(argv[1], "--shot") == 0) {
        QApplication app(argc, argv);
        CrossHairWindow window;
        QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(40, 60, 90));
        window.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image.save(QString::fromUtf8(argv[2])) ? 0 : 1;
    }
    // Any first argument other than exactly "1", or none at all, means "end the one that shows".
    const bool on = argc > 1 && std::strcmp(argv[1], "1") == 0;
    if (!on) {
        // When none is running nothing is sent, and the exit code is 0 either way.
        if (const auto running = platform::RemoteWindow::Find(kClass, kTitle)) {
            running->Post(kMsgClose, 0, 0);
        }
        return 0;
    }
    QApplication app(argc, argv);
    platform::WindowMailbox mailbox;
    const int opened = mailbox.Open(kClass, kTitle, [](const platform::WindowMailbox::Letter& letter) {
        if (letter.message != kMsgClose) {
            return false;
        }
        // Quitting is queued so it runs in the event loop, not inside the mailbox callback.
        QMetaObject::invokeMethod(qApp, [] { QApplication::quit(); }, Qt::QueuedConnection);
        return true;
    });
    // A mailbox already open under this name means a crosshair already shows, so this start ends
    // without a second one.
    if (opened == EADDRINUSE) {
        return 0;
    }
    // On any other failure the crosshair still shows, but a later "0" cannot reach it.
    if (opened != 0) {
        LogErrorUtf8("VoyantCrossHair: cannot open the window's mailbox");
    }
    CrossHairWindow window;
    window.ShowCentred();
    const int rc = app.exec();
    mailbox.Close();
    return rc;
}
