// The control gallery: every toolkit control in every state on one host
// window, at any scale and in high contrast, shown or written to PNG.
//   norvane_gallery [--scale S] [--high-contrast]          show the window
//   norvane_gallery [--scale S] [--high-contrast] --out F  write one frame to F
//   norvane_gallery --all DIR                              write the screenshots of docs/images
//   --fit: with --out, fit the frame to the screen as the shown window does
// A shown window that would be taller than the screen's work area is drawn at
// a smaller scale (down to 0.6) so that it fits.
#include "tools/gallery/GalleryWindow.h"

#include "foundation/DisplayScale.h"
#include "platform/Environment.h"
#include "platform/MachinePaths.h"
#include "ui/toolkit/WtsKeyRouter.h"
#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsUtil.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Options {
    float scale = 0;  // 0: from the screen
    bool highContrast = false;
    std::string out;
    std::string all;
    bool fit = false;
};

bool Parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--scale") {
            const char* v = value();
            options.scale = v ? std::strtof(v, nullptr) : -1;
            if (options.scale < 1.0f || options.scale > 1.5f) {
                std::fprintf(stderr, "--scale takes a value from 1.0 to 1.5\n");
                return false;
            }
        } else if (arg == "--high-contrast") {
            options.highContrast = true;
        } else if (arg == "--fit") {
            options.fit = true;
        } else if (arg == "--out" || arg == "--all") {
            const char* v = value();
            if (v == nullptr) {
                std::fprintf(stderr, "%s needs a path\n", arg.c_str());
                return false;
            }
            (arg == "--out" ? options.out : options.all) = v;
        } else {
            std::fprintf(stderr, "usage: %s [--scale S] [--high-contrast] [--out FILE.png [--fit] | --all DIR]\n",
                         argv[0]);
            return false;
        }
    }
    return true;
}

void Configure(float scale, bool highContrast)
{
    DisplayScale::Set(scale);
    Wts::WtsUtil::SetupFonts(scale);
    Wts::SetHighContrast(highContrast);
}

bool WriteFrame(const std::string& path)
{
    GalleryWindow window;
    window.CreateHost(QSize(100, 100));
    window.Build();
    QWidget* widget = window.GetSafeHwnd();
    widget->show();
    widget->activateWindow();
    // The focused column needs an active window; activation is asynchronous.
    QDeadlineTimer deadline(2000);
    while (!widget->isActiveWindow() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    window.RegisterAsRenderHost();
    window.Render();
    if (!window.BackBuffer().save(QString::fromStdString(path), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("wrote %s (%dx%d)\n", path.c_str(), window.BackBuffer().width(), window.BackBuffer().height());
    return true;
}

// The largest scale (at most the wanted one, at least 0.6) at which the
// gallery fits the primary screen's work area.
float FittingScale(float wanted, bool highContrast)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return wanted;
    }
    const int available = screen->availableGeometry().height();
    Configure(wanted, highContrast);
    GalleryWindow probe;
    probe.CreateHost(QSize(100, 100));
    probe.Build();
    const int height = probe.GetSafeHwnd()->height();
    if (height <= available || height <= 0) {
        return wanted;
    }
    const float fitted = std::max(0.6f, std::floor(wanted * static_cast<float>(available) / height * 20.0f) / 20.0f);
    std::printf("gallery: %d pixels high at scale %.2f, drawn at %.2f to fit the screen's %d\n", height, wanted,
                fitted, available);
    return fitted;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!Parse(argc, argv, options)) {
        return 2;
    }
    // The gallery reads the language from the settings; without a machine root
    // of its own it must not touch the real machine's data directory.
    if (!platform::Environment::Get(platform::Environment::kMachineRoot)) {
        const std::string root = QDir::tempPath().toStdString() + "/norvane-gallery";
        QDir().mkpath(QString::fromStdString(root));
        platform::MachinePaths::SetRootOverride(root);
    }
    // Frames for files are drawn off screen: nothing flashes up, and a machine
    // without a display can take them.
    if ((!options.out.empty() || !options.all.empty()) && !platform::Environment::Get("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    Wts::WtsUtil::PrepareApplication();
    QApplication app(argc, argv);
    Wts::WtsUtil::Startup();

    if (!options.all.empty()) {
        QDir().mkpath(QString::fromStdString(options.all));
        struct Shot {
            float scale;
            bool highContrast;
            const char* name;
        };
        const Shot shots[] = {{1.0f, false, "gallery-scale-1.0.png"},
                              {1.5f, false, "gallery-scale-1.5.png"},
                              {1.0f, true, "gallery-high-contrast.png"}};
        for (const Shot& shot : shots) {
            Configure(shot.scale, shot.highContrast);
            if (!WriteFrame(options.all + "/" + shot.name)) {
                return 1;
            }
        }
        return 0;
    }

    float scale = options.scale > 0 ? options.scale : Wts::WtsUtil::ComputeScale();
    if (options.out.empty() || options.fit) {
        scale = FittingScale(scale, options.highContrast);
    }
    Configure(scale, options.highContrast);
    if (!options.out.empty()) {
        return WriteFrame(options.out) ? 0 : 1;
    }

    GalleryWindow window;
    window.CreateHost(QSize(100, 100));
    window.Build();
    window.GetSafeHwnd()->setWindowTitle(QStringLiteral("Norvane control gallery"));
    window.RegisterAsRenderHost();
    Wts::WtsKeyRouter::Install();
    window.GetSafeHwnd()->show();
    window.Render();
    return app.exec();
}
