// Writes the settings window's pictures for the documentation, drawn on Qt's
// offscreen platform against a real simulated firmware:
//   settings_screenshots --out DIR [--scale S]
// scale 1: settings-window.png (the start category), settings-window-high-contrast.png
// (the same in high contrast, its first switch focused),
// settings-window-high-contrast-power.png (the Power category in high contrast)
// and settings-change-failed.png (a switch whose change could not be made: the
// notice banner says so); other scales: settings-window-<S>.png.
#include "foundation/DisplayScale.h"
#include "foundation/LocalizedString.h"
#include "foundation/MonitorEntry.h"
#include "modules/ModuleSet.h"
#include "tests/framework/SimMachine.h"
#include "tests/support/TestMachineRoot.h"
#include "ui/settings/DlgNorvaneSettings.h"
#include "ui/settings/ViewBase.h"
#include "ui/settings/ViewRegistry.h"
#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsUtil.h"

#include <QApplication>
#include <QPainter>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

void PumpFor(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::string out = ".";
    float scale = 1.0f;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--out") {
            out = argv[i + 1];
        } else if (arg == "--scale") {
            scale = std::stof(argv[i + 1]);
        }
    }
    ModuleSet::CreateAndRegister();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    Wts::WtsUtil::PrepareApplication();
    QApplication app(argc, argv);
    testsupport::TestMachineRoot root;
    testsupport::SimMachine sim;
    if (!sim.Start()) {
        std::fprintf(stderr, "the simulated firmware did not start\n");
        return 1;
    }
    const int width = scale > 1.0f ? 1920 : 1280;
    const int height = scale > 1.0f ? 1200 : 800;
    testsupport::WriteFileBytes(root.Resolve("/run/norvane/desktop/monitors"),
                                "M0 0 0 " + std::to_string(width) + " " + std::to_string(height) + " 0 0 " +
                                    std::to_string(width) + " " + std::to_string(height) + " primary\n");
    Wts::WtsUtil::Startup();
    DisplayScale::Set(scale);
    Wts::WtsUtil::SetupFonts(scale);

    int rc = 0;
    {
        DlgNorvaneSettings dlg(ViewRegistry::Instance());
        dlg.SetStartCategory(1);
        if (!dlg.Open()) {
            return 1;
        }
        PumpFor(600);
        dlg.Render();
        char scaleText[16];
        std::snprintf(scaleText, sizeof(scaleText), "%.1f", scale);
        const std::string name = scale > 1.0f ? "/settings-window-" + std::string(scaleText) + ".png"
                                              : "/settings-window.png";
        if (!dlg.BackBuffer().save(QString::fromStdString(out + name))) {
            rc = 1;
        }
        if (scale <= 1.0f) {
            // High contrast: every colour that is not fixed inverted, the
            // focus ring of the first switch white.
            ViewBase* first = ViewRegistry::Instance().FindByPage(2);
            if (first == nullptr) {
                return 1;
            }
            Wts::SetHighContrast(true);
            first->MainSwitch().TakeFocus();
            dlg.Render();
            if (!dlg.BackBuffer().save(QString::fromStdString(out + "/settings-window-high-contrast.png"))) {
                rc = 1;
            }
            dlg.GetSafeHwnd()->setFocus();
            dlg.MenuSelected(2);
            PumpFor(600);
            dlg.Render();
            if (!dlg.BackBuffer().save(QString::fromStdString(out + "/settings-window-high-contrast-power.png"))) {
                rc = 1;
            }
            Wts::SetHighContrast(false);
            dlg.MenuSelected(1);
            PumpFor(600);
            // A switch whose change cannot be made (the firmware device has
            // gone): the switch shows the state again and the notice banner
            // says so. The picture is taken while the banner shows.
            ViewBase* autoBoot = ViewRegistry::Instance().FindByPage(2);
            if (autoBoot == nullptr || !sim.Stop()) {
                return 1;
            }
            autoBoot->MainSwitch().SetOn(true);
            autoBoot->OnMainSwitch(true);
            PumpFor(300);
            dlg.Render();
            if (!dlg.BackBuffer().save(QString::fromStdString(out + "/settings-change-failed.png"))) {
                rc = 1;
            }
        }
        dlg.EndDialog();
    }
    return rc;
}
