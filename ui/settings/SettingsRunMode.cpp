#include "ui/settings/SettingsRunMode.h"

#include "foundation/DisplayScale.h"
#include "foundation/Logger.h"
#include "platform/Environment.h"
#include "ui/settings/DlgNorvaneSettings.h"
#include "ui/settings/ViewRegistry.h"
#include "ui/toolkit/WtsRenderContext.h"
#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsUtil.h"

#include <QApplication>
#include <QScreen>

#include <cmath>
#include <memory>

namespace {

std::unique_ptr<QApplication> g_application;
int g_argc = 1;
char* g_argv[2] = {nullptr, nullptr};

bool HasDisplay()
{
    using platform::Environment;
    const auto platformName = Environment::Get("QT_QPA_PLATFORM");
    if (platformName && !platformName->empty() && platformName->rfind("xcb", 0) != 0 &&
        platformName->rfind("wayland", 0) != 0) {
        return true;  // offscreen, vnc and the like need no desktop
    }
    const auto x11 = Environment::Get("DISPLAY");
    const auto wayland = Environment::Get("WAYLAND_DISPLAY");
    return (x11 && !x11->empty()) || (wayland && !wayland->empty());
}

}  // namespace

bool SettingsRunMode::InitToolkit(const char* program)
{
    if (g_application) {
        return true;
    }
    if (!HasDisplay()) {
        LogError(L"NorvaneSettings needs a desktop: neither DISPLAY nor WAYLAND_DISPLAY is set");
        return false;
    }
    Wts::WtsUtil::PrepareApplication();
    // Only the program name reaches Qt: our switches are not Qt's options.
    static std::string name = program != nullptr ? program : "NorvaneSettings";
    g_argv[0] = name.data();
    g_application = std::make_unique<QApplication>(g_argc, g_argv);
    QCoreApplication::setApplicationName(QStringLiteral("NorvaneSettings"));
    Wts::WtsUtil::Startup();
    return true;
}

std::optional<int> SettingsRunMode::ScreenDpi()
{
    if (QGuiApplication::instance() == nullptr) {
        return std::nullopt;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return std::nullopt;
    }
    return static_cast<int>(std::lround(screen->logicalDotsPerInchX()));
}

void SettingsRunMode::InitFonts() { Wts::WtsUtil::SetupFonts(DisplayScale::Get()); }

std::vector<std::pair<int, int>> SettingsRunMode::ViewPages() { return ViewRegistry::Instance().Pages(); }

int SettingsRunMode::ShowWindow(int startCategory, const std::wstring& commandLine)
{
    if (QApplication::instance() == nullptr) {
        return 3;
    }
    DlgNorvaneSettings dialog(ViewRegistry::Instance());
    dialog.SetStartCategory(startCategory);
    dialog.SetCommandLine(commandLine);
    return dialog.DoModal();
}

void SettingsRunMode::ReleaseToolkit()
{
    Wts::WtsRenderContext::Instance().ReleaseImages();
    Wts::UnloadImageLibrary();
}

void SettingsRunMode::Shutdown() { g_application.reset(); }
