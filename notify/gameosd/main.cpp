// VoyantPerfAnalyzerOSD [Preview]: the game overlay of the desktop user, with
// the live figures of the shared monitoring record. One per user: a second
// start hands its wish to the first and ends. The window's mailbox (class
// "VoyantPerfAnalyzerOSD", title "Global\{EB8387FA-...}") takes 0x9DE (show,
// with the settings read again), 0x9DD (preview) and WM_CLOSE (end).
// --shot FILE draws the overlay as it would show now into an image file.
#include "foundation/Logger.h"
#include "notify/gameosd/GameOsdWindow.h"
#include "platform/RemoteWindow.h"
#include "platform/StringConv.h"
#include "platform/WindowMailbox.h"

#include <QApplication>
#include <QMetaObject>

#include <cerrno>

namespace {

constexpr const wchar_t* kClass = L"VoyantPerfAnalyzerOSD";
constexpr const wchar_t* kTitle = L"Global\\{EB8387FA-E0AF-4FA0-949E-C756C278EF8B}";
constexpr uint32_t kMsgShow = 0x9DE;
constexpr uint32_t kMsgPreview = 0x9DD;
constexpr uint32_t kMsgClose = 16;

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString argument = argc > 1 ? QString::fromUtf8(argv[1]) : QString();
    GameOsdWindow window;
    if (argument == QStringLiteral("--shot") && argc > 2) {
        return window.SaveShot(QString::fromUtf8(argv[2])) ? 0 : 1;
    }
    const bool preview = argument == QStringLiteral("Preview");

    platform::WindowMailbox mailbox;
    const int opened = mailbox.Open(kClass, kTitle, [&window](const platform::WindowMailbox::Letter& letter) {
        switch (letter.message) {
        case kMsgShow:
            QMetaObject::invokeMethod(&window, [&window] { window.ShowOverlay(); }, Qt::QueuedConnection);
            return true;
        case kMsgPreview:
            QMetaObject::invokeMethod(&window, [&window] { window.Preview(); }, Qt::QueuedConnection);
            return true;
        case kMsgClose:
            QMetaObject::invokeMethod(qApp, [] { QApplication::quit(); }, Qt::QueuedConnection);
            return true;
        default: return false;
        }
    });
    if (opened == EADDRINUSE) {
        // One overlay per user: the running one takes the wish.
        if (const auto running = platform::RemoteWindow::Find(kClass, kTitle)) {
            running->Post(preview ? kMsgPreview : kMsgShow, 0, 0);
        }
        return 0;
    }
    if (opened != 0) {
        LogErrorUtf8("VoyantPerfAnalyzerOSD: cannot open the window's mailbox");
    }
    if (preview) {
        window.Preview();
    } else {
        window.ShowOverlay();
    }
    const int rc = app.exec();
    mailbox.Close();
    return rc;
}
