// The documentation's pictures of the pen pages (not a test), drawn against the
// real system-support service with the simulated BlueZ and its pen, the pen's
// companion and the simulated firmware's garage:
//   pen_screenshots --out docs/images
// writes settings-pen.png (the Pen category: the connected pen with its
// battery and the global gestures), settings-pen-apps.png (scrolled to the
// applications), settings-pen-app.png (the presentation's gesture sub-page) and
// settings-pen-off.png (the pen remote switched off: the gesture pages
// unusable, the applications' note).
#include "foundation/DisplayScale.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "modules/ModuleSet.h"
#include "platform/RemoteWindow.h"
#include "tests/framework/SimMachine.h"
#include "tests/service/ServiceUnderTest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/TestMachineRoot.h"
#include "ui/settings/DlgNorvaneSettings.h"
#include "ui/settings/SettingsMessages.h"
#include "ui/settings/ViewPenMotion.h"
#include "ui/settings/ViewPenMotionApps.h"
#include "ui/settings/ViewRegistry.h"
#include "ui/toolkit/WtsMessageEvent.h"
#include "ui/toolkit/WtsUtil.h"

#include <QApplication>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Runs the Qt event loop for about ms milliseconds so queued refreshes and posted events are
// handled before the next check or render; the 5 ms sleep keeps the loop from spinning a core.
void PumpFor(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Checks done before any pumping, so a condition that already holds returns true at once;
// otherwise it pumps in 10 ms slices and returns false only after a failed check past the
// deadline.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        PumpFor(10);
    }
    return true;
}

// The activation wait's timeout is ignored, so a picture is still taken if the content never
// settles; the extra 300 ms gives late updates time to arrive before the back buffer is rendered
// and written, with the image format chosen from the path's suffix.
bool Save(DlgNorvaneSettings& dlg, const std::string& path)
{
    PumpUntil([&] { return !dlg.Content().IsActivating(); }, 10000);
    PumpFor(300);
    dlg.Render();
    if (!dlg.BackBuffer().save(QString::fromStdString(path))) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// Builds the machine in dependency order: firmware, monitor file, toolkit at scale 1, private bus,
// simulated BlueZ, console session, then the service, which must find the session files to start
// its companion for this user; any setup failure returns 1.
int Shoot(const std::string& out)
{
    testsupport::TestMachineRoot root;
    testsupport::SimMachine sim;
    if (!sim.Start()) {
        std::fprintf(stderr, "the simulated firmware did not start\n");
        return 1;
    }
    // A single 1280×800 primary monitor, which together with the fixed scale of 1 keeps the
    // pictures the same size on every host.
    testsupport::WriteFileBytes(root.Resolve("/run/norvane/desktop/monitors"), "M0 0 0 1280 800 0 0 1280 800 primary\n");
    Wts::WtsUtil::Startup();
    DisplayScale::Set(1.0f);
    Wts::WtsUtil::SetupFonts(1.0f);
    std::filesystem::create_directories(root.Resolve("/run"));
    testsupport::PrivateSystemBus bus(root.Resolve("/run/dbus"));
    testsupport::ChildProcess bluez;
    // Short-circuits, so BlueZ is started only on a ready bus, and the wait lasts until the
    // simulator's bt show command succeeds, for up to 10 s.
    if (!bus.Ready() || !bluez.Start(testsupport::TestMachineRoot::BinDir() + "/NorvaneBluezSim", {}, {}, root.Path()) ||
        !PumpUntil([] { return testsupport::SimMachine::Cli({"bt", "show"}) == 0; }, 10000)) {
        std::fprintf(stderr, "the simulated Bluetooth stack did not start\n");
        return 1;
    }
    // The companion is started for the console user: us.
    testsupport::WriteFileBytes(root.Resolve("/run/systemd/sessions/c1"),
                                "UID=" + std::to_string(geteuid()) + "\nSTATE=active\nCLASS=user\n");
    testsupport::WriteFileBytes(root.Resolve("/run/systemd/seats/seat0"), "ACTIVE=c1\n");
    SettingsDataBase::Set(L"Global", L"Debug", L"1");
    int rc = 0;
    {
        testsupport::ServiceUnderTest service;
        if (!service.Start(root.Path()) ||
            !service.WaitForLog("ModulePenMotion::OnConnect:CONNECTION_CONNECTED", 1, std::chrono::seconds(20))) {
            std::fprintf(stderr, "the pen did not connect\n%s", service.Log().c_str());
            return 1;
        }
        DlgNorvaneSettings dlg(ViewRegistry::Instance());
        dlg.SetStartCategory(7);
        if (!dlg.Open()) {
            return 1;
        }
        // Pages 26 and 28 are looked up in the registry; a missing page or one of another type
        // gives null and ends the run.
        auto* pen = dynamic_cast<ViewPenMotion*>(ViewRegistry::Instance().FindByPage(26));
        auto* apps = dynamic_cast<ViewPenMotionApps*>(ViewRegistry::Instance().FindByPage(28));
        if (pen == nullptr || apps == nullptr ||
            !PumpUntil([&] { return pen->State() == ViewPenMotion::PenState::Connected; }, 10000)) {
            std::fprintf(stderr, "the pen page does not show the connected pen\n");
            return 1;
        }
        // rc is OR-ed, so one failed write marks the run as failed while the remaining pictures
        // are still attempted.
        rc |= Save(dlg, out + "/settings-pen.png") ? 0 : 1;
        auto scrollToApps = [&] {
            // Asks the applications view's parent to scroll page 28 into view.
            Wts::WtsMessageEvent::Send(apps->GetParent(), SETTINGS_MSG_ENSURE_VISIBLE, 28, 0);
        };
        scrollToApps();
        rc |= Save(dlg, out + "/settings-pen-apps.png") ? 0 : 1;
        dlg.Render();
        apps->OnControlEvent(ViewPenMotionApps::kIdFirstLink, 0);
        if (!PumpUntil([&] { return dlg.Content().IsSubPageOpen(); }, 5000)) {
            std::fprintf(stderr, "the application's gesture page did not open\n");
            rc = 1;
        } else {
            rc |= Save(dlg, out + "/settings-pen-app.png") ? 0 : 1;
        }
        // Selecting category 1 and then 7 again brings the Pen category back in place of the
        // gesture sub-page before the switch is turned off.
        dlg.MenuSelected(1);
        dlg.MenuSelected(7);
        pen->OnMainSwitch(false);
        // Waits until the switch-off has reached the applications page, so the last picture shows
        // the pages unusable.
        if (!PumpUntil([&] { return !apps->Usable(); }, 10000)) {
            std::fprintf(stderr, "the gesture pages did not follow the switch\n");
            rc = 1;
        } else {
            dlg.Render();
            scrollToApps();
            rc |= Save(dlg, out + "/settings-pen-off.png") ? 0 : 1;
        }
        dlg.EndDialog();
        service.Stop();
    }
    // The result is ignored: after up to 10 s BlueZ is terminated and reaped anyway, and its exit
    // code is discarded.
    PumpUntil([] { return !platform::RemoteWindow::Find(L"NorvanePenMotion", L"{17D9D29F-8F49-4A03-9C77-70F8DC10010F}"); },
              10000);
    bluez.Kill(SIGTERM);
    int code = 0;
    bluez.WaitFor(10000, code);
    return rc;
}

}  // namespace

// Arguments are read in pairs, only --out is recognised and the last one wins; the offscreen
// platform is set before QApplication is constructed, since the platform is chosen then.
int main(int argc, char** argv)
{
    std::string out = ".";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--out") {
            out = argv[i + 1];
        }
    }
    ModuleSet::CreateAndRegister();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    Wts::WtsUtil::PrepareApplication();
    QApplication app(argc, argv);
    return Shoot(out);
}
