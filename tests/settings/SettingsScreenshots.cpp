// Writes the settings window's pictures for the documentation, drawn on Qt's
// offscreen platform against a real simulated firmware:
//   settings_screenshots --out DIR [--scale S]
// scale 1: settings-window.png (the start category), settings-window-high-contrast.png
// (the same in high contrast, its first switch focused),
// settings-window-high-contrast-power.png (the Power category in high contrast)
// and settings-change-failed.png (a switch whose change could not be made: the
// notice banner says so); other scales: settings-window-<S>.png.
// The pages of the features the system-support service serves are drawn
// against the real service, in a run of their own per machine profile (the
// window asks a feature's support once per process), which the scale 1 run
// starts: --power-pages default writes settings-performance-mode.png,
// settings-keyboard-backlight.png, settings-best-ap.png, settings-best-ap-key-error.png,
// settings-best-ap-compare.png, settings-network.png, settings-modem.png, settings-wired-editor.png,
// settings-charge-lend.png and
// settings-charge-lend-battery-low.png (unplugged at 25 %: disabled, with its note),
// --power-pages classic settings-silent.png, settings-max-performance.png,
// settings-max-performance-battery.png (the switch disabled, with its note),
// settings-battery-plus.png (on battery, switched on) and
// settings-battery-plus-ac.png (plugged in: off and disabled, with its note).
// The audio effect page: settings-audio.png (default, with the audio simulator).
// The display colour page: settings-display-colour.png and its sub-page
// settings-display-colour-tone.png (default), the picture modes below it
// settings-picture-modes.png (default: LACE and outdoor mode on), and
// --power-pages gaming settings-display-colour-game.png (a game colour mode runs).
// The earphones (the "earphones" machine's two paired pairs, the simulated
// BlueZ on a system bus of the run's own and the companion): --power-pages
// earphones settings-earphones.png, --power-pages earphones-sync (expansion
// pack 1.10.0) settings-earphones-sync.png and its sync app's store popup
// settings-earphones-sync-store.png.
#include "foundation/DisplayScale.h"
#include "foundation/LocalizedString.h"
#include "foundation/MonitorEntry.h"
#include "messaging/EventHelper.h"
#include "modules/ModuleSet.h"
#include "modules/framework/ModuleRegistry.h"
#include "tests/framework/SimMachine.h"
#include "tests/service/ServiceUnderTest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/TestMachineRoot.h"
#include "ui/settings/DlgNorvaneSettings.h"
#include "ui/settings/ViewBase.h"
#include "ui/settings/ViewPowerSourceRule.h"
#include "ui/settings/ViewRegistry.h"
#include "ui/settings/DlgEdit.h"
#include "ui/settings/ViewMbnNetwork.h"
#include "ui/settings/ViewBestAP.h"
#include "ui/settings/SettingsMessages.h"
#include "ui/toolkit/WtsMessageEvent.h"
#include "ui/settings/PopupWiredNetwork.h"
#include "ui/settings/ViewWiredNetwork.h"
#include "foundation/SettingsDataBase.h"
#include "platform/RemoteWindow.h"
#include "ui/settings/ViewEasyConnect.h"
#include "ui/settings/ViewEasyConnect2.h"
#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsUtil.h"

#include <QApplication>
#include <QPainter>
#include <QWheelEvent>
#include <QWidget>

#include <chrono>
#include <csignal>
#include <memory>
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <functional>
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

void WriteMonitor(const testsupport::TestMachineRoot& root, int width, int height)
{
    testsupport::WriteFileBytes(root.Resolve("/run/norvane/desktop/monitors"),
                                "M0 0 0 " + std::to_string(width) + " " + std::to_string(height) + " 0 0 " +
                                    std::to_string(width) + " " + std::to_string(height) + " primary\n");
}

// Shows category and saves the frame once the page has read its state and shows the page.
bool Shoot(DlgNorvaneSettings& dlg, int category, int page, const std::string& path)
{
    dlg.MenuSelected(category);
    if (!PumpUntil([&] { return !dlg.Content().IsActivating(); }, 10000)) {
        std::fprintf(stderr, "the page did not read its state: %s\n", path.c_str());
        return false;
    }
    PumpFor(300);
    ViewBase* view = ViewRegistry::Instance().FindByPage(page);
    if (view == nullptr || !view->IsWindow() || !view->IsWindowVisible()) {
        std::fprintf(stderr, "page %d is not shown (the service does not support its feature): %s\n", page,
                     path.c_str());
        return false;
    }
    dlg.Render();
    if (!dlg.BackBuffer().save(QString::fromStdString(path))) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// The Display category scrolled to its end: the picture modes below the display colour.
bool ShootPictureModes(DlgNorvaneSettings& dlg, const std::string& path)
{
    dlg.MenuSelected(1);
    dlg.MenuSelected(4);
    if (!PumpUntil([&] { return !dlg.Content().IsActivating(); }, 10000)) {
        std::fprintf(stderr, "the page did not read its state: %s\n", path.c_str());
        return false;
    }
    ViewBase* last = ViewRegistry::Instance().FindByPage(23);
    if (last == nullptr || !last->IsWindow()) {
        std::fprintf(stderr, "the picture modes are not shown: %s\n", path.c_str());
        return false;
    }
    QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -4000), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(dlg.Content().GetSafeHwnd(), &wheel);
    PumpFor(300);
    dlg.Render();
    if (!dlg.BackBuffer().save(QString::fromStdString(path))) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// The best-access-point page: a wrong key's error (the notice banner says so),
// the right key's network first and connected, and the comparison sub-page.
bool ShootBestAP(DlgNorvaneSettings& dlg, const std::string& out)
{
    dlg.MenuSelected(3);
    PumpUntil([&] { return !dlg.Content().IsActivating(); }, 10000);
    auto* page = dynamic_cast<ViewBestAP*>(ViewRegistry::Instance().FindByPage(13));
    if (page == nullptr || !page->IsWindowVisible() || page->List().Rows().empty()) {
        std::fprintf(stderr, "the best-access-point page is not shown\n");
        return false;
    }
    CtrlBestAPList& list = page->List();
    const auto save = [&](const std::string& name) {
        PumpFor(300);
        dlg.Render();
        // The key entry is a window of its own: drawn in place over the frame.
        QImage picture = dlg.BackBuffer().copy();
        QWidget* entry = list.Password();
        if (entry != nullptr && entry->isVisible()) {
            QPainter painter(&picture);
            const QPoint at = entry->mapToGlobal(QPoint(0, 0)) - dlg.GetSafeHwnd()->mapToGlobal(QPoint(0, 0));
            painter.drawImage(at, entry->grab().toImage());
        }
        return picture.save(QString::fromStdString(out + "/" + name));
    };
    list.Select(0);
    PumpFor(100);
    list.Password()->SetText(L"wrong-horse");
    list.Button().OnClick();
    if (!PumpUntil([&] { return list.Rows()[0].state == CtrlBestAPList::kStateKeyError && !list.IsBusy(); }, 10000) ||
        !save("settings-best-ap-key-error.png")) {
        std::fprintf(stderr, "the key error was not shown\n");
        return false;
    }
    list.Password()->SetText(L"correct-horse");
    list.Button().OnClick();
    if (!PumpUntil([&] { return !list.Rows().empty() && list.Rows()[0].connected && !list.IsBusy(); }, 10000)) {
        std::fprintf(stderr, "the network did not connect\n");
        return false;
    }
    // The banner of the failed attempt has gone meanwhile.
    PumpFor(DlgNorvaneSettings::kNoticeMs + 200);
    if (!save("settings-best-ap.png")) {
        return false;
    }
    page->OnDetailLink();
    const bool compared = PumpUntil([&] { return dlg.Content().IsSubPageOpen(); }, 5000) && save("settings-best-ap-compare.png");
    Wts::WtsMessageEvent::Send(dlg.GetSafeHwnd(), SETTINGS_MSG_SUBPAGE_CLOSE, 0, 0);
    PumpFor(300);
    return compared;
}

// The page of category as Shoot draws it, scrolled until the page scrollTo is
// in view (a category whose first pages fill the window).
bool ShootScrolled(DlgNorvaneSettings& dlg, int category, int page, int scrollTo, const std::string& path)
{
    dlg.MenuSelected(category);
    if (!PumpUntil([&] { return !dlg.Content().IsActivating(); }, 10000)) {
        std::fprintf(stderr, "the page did not read its state: %s\n", path.c_str());
        return false;
    }
    ViewBase* target = ViewRegistry::Instance().FindByPage(scrollTo);
    if (target == nullptr || !target->IsWindow()) {
        std::fprintf(stderr, "page %d is not shown: %s\n", scrollTo, path.c_str());
        return false;
    }
    Wts::WtsMessageEvent::Send(target->GetParent(), SETTINGS_MSG_ENSURE_VISIBLE, static_cast<uintptr_t>(scrollTo), 0);
    PumpFor(300);
    ViewBase* view = ViewRegistry::Instance().FindByPage(page);
    if (view == nullptr || !view->IsWindow() || !view->IsWindowVisible()) {
        std::fprintf(stderr, "page %d is not shown: %s\n", page, path.c_str());
        return false;
    }
    dlg.Render();
    if (!dlg.BackBuffer().save(QString::fromStdString(path))) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// The modem's page on its own, cut out of the Network page, with its network
// mode list open over it (the list is a window of its own, drawn in place).
bool ShootModem(DlgNorvaneSettings& dlg, const std::string& path)
{
    auto* modem = dynamic_cast<ViewMbnNetwork*>(ViewRegistry::Instance().FindByPage(16));
    if (modem == nullptr || !modem->IsWindowVisible()) {
        std::fprintf(stderr, "the modem page is not shown: %s\n", path.c_str());
        return false;
    }
    modem->ModeDropDown().OpenList();
    PumpFor(300);
    dlg.Render();
    QWidget* window = dlg.GetSafeHwnd();
    QImage picture = dlg.BackBuffer().copy();
    QWidget* list = modem->ModeDropDown().List().GetSafeHwnd();
    QRect listRect;
    if (list != nullptr && list->isVisible()) {
        listRect = QRect(list->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0)), list->size());
        QPainter painter(&picture);
        painter.drawImage(listRect.topLeft(), list->grab().toImage());
    }
    QWidget* page = modem->GetSafeHwnd();
    const QRect pageRect(page->mapTo(window, QPoint(0, 0)), page->size());
    modem->ModeDropDown().List().Close();
    PumpFor(100);
    const QRect cut = pageRect.united(listRect).adjusted(-10, -10, 10, 10).intersected(picture.rect());
    if (!picture.copy(cut).save(QString::fromStdString(path))) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// The earphones' machine: the run's own system bus with the simulated BlueZ,
// the console session the companion is started in, and the expansion pack.
bool StartEarphones(const testsupport::TestMachineRoot& root, bool secondView,
                    std::unique_ptr<testsupport::PrivateSystemBus>& bus, testsupport::ChildProcess& bluez)
{
    std::filesystem::create_directories(root.Resolve("/run"));
    bus = std::make_unique<testsupport::PrivateSystemBus>(root.Resolve("/run/dbus"));
    if (!bus->Ready() ||
        !bluez.Start(testsupport::TestMachineRoot::BinDir() + "/NorvaneBluezSim", {"--no-pen"}, {}, root.Path()) ||
        !PumpUntil([] { return testsupport::SimMachine::Cli({"bt", "show"}) == 0; }, 10000)) {
        std::fprintf(stderr, "the simulated Bluetooth stack did not start\n");
        return false;
    }
    testsupport::WriteFileBytes(root.Resolve("/run/systemd/sessions/c1"),
                                "UID=" + std::to_string(geteuid()) + "\nSTATE=active\nCLASS=user\n");
    testsupport::WriteFileBytes(root.Resolve("/run/systemd/seats/seat0"), "ACTIVE=c1\n");
    if (secondView) {
        SettingsDataBase::Set(L"Expansion", L"Version", L"1.10.0");
    }
    return true;
}

// The feature on: the companion starts and lists the two paired pairs.
bool StartCompanion()
{
    EventHelper::Instance().SetOnOff(37, 1);
    if (!PumpUntil([] { return ViewEasyConnect::ReadList(ViewEasyConnect::ListPath())
                                   .value_or(std::vector<EasyConnRow>()).size() == 2; },
                   10000)) {
        std::fprintf(stderr, "the earphones' companion did not list the paired earphones\n");
        return false;
    }
    return true;
}

void StopCompanion()
{
    if (auto companion = platform::RemoteWindow::Find(L"PairLinkManager", L"PairLinkManager")) {
        int32_t result = 0;
        companion->SendMessage(0x0010, 0, 0, result);
    }
    PumpUntil([] { return !platform::RemoteWindow::Find(L"PairLinkManager", L"PairLinkManager"); }, 10000);
}

// The pages of the service's features on one machine profile, drawn against
// the real system-support service.
int PowerPages(const std::string& out, const std::string& run)
{
    const bool earphones = run.rfind("earphones", 0) == 0;
    const std::string profile = earphones ? "earphones" : run;
    testsupport::TestMachineRoot root;
    testsupport::SimMachine sim;
    if (!sim.Start(profile)) {
        std::fprintf(stderr, "the simulated firmware did not start (profile %s)\n", profile.c_str());
        return 1;
    }
    WriteMonitor(root, 1280, 800);
    Wts::WtsUtil::Startup();
    DisplayScale::Set(1.0f);
    Wts::WtsUtil::SetupFonts(1.0f);
    std::unique_ptr<testsupport::PrivateSystemBus> bus;
    testsupport::ChildProcess bluez;
    if (earphones && !StartEarphones(root, run == "earphones-sync", bus, bluez)) {
        return 1;
    }
    // The default machine's sound for its audio page, before the window asks which pages exist.
    testsupport::ChildProcess audio;
    const std::string audioSim = testsupport::TestMachineRoot::BinDir() + "/NorvaneAudioSim";
    if (profile == "default" &&
        (!audio.Start(audioSim, {"serve", "--profile", "default"}, {}, root.Path()) ||
         !PumpUntil([&] { return testsupport::ChildProcess::Run(audioSim, {"status"}) == 0; }, 10000))) {
        std::fprintf(stderr, "the audio simulator did not start\n");
        return 1;
    }
    testsupport::ServiceUnderTest service;
    if (!service.Start(root.Path())) {
        std::fprintf(stderr, "the system-support service did not start\n");
        return 1;
    }
    if (earphones && !StartCompanion()) {
        return 1;
    }
    int rc = 0;
    {
        DlgNorvaneSettings dlg(ViewRegistry::Instance());
        dlg.SetStartCategory(1);
        if (!dlg.Open()) {
            return 1;
        }
        if (run == "earphones" || run == "earphones-sync") {
            rc |= Shoot(dlg, 3, run == "earphones" ? 11 : 12,
                        out + (run == "earphones" ? "/settings-earphones.png" : "/settings-earphones-sync.png"))
                      ? 0
                      : 1;
            // Sync switched on without the sync app: the popup offers its store page.
            auto* second = dynamic_cast<ViewEasyConnect2*>(ViewRegistry::Instance().FindByPage(12));
            if (run == "earphones-sync" && second != nullptr) {
                second->OnControlEvent(ViewEasyConnect2::kIdSync, 1);
                PumpUntil([&] { return second->InstallPopup().IsShown(); }, 5000);
                PumpFor(300);
                second->InstallPopup().Render();
                if (!second->InstallPopup().IsShown() ||
                    !second->InstallPopup().GetSafeHwnd()->grab().save(
                        QString::fromStdString(out + "/settings-earphones-sync-store.png"))) {
                    std::fprintf(stderr, "the sync app's store popup was not shown\n");
                    rc = 1;
                }
                second->InstallPopup().PressEscape();
                PumpFor(300);
            }
        } else if (profile == "default") {
            rc |= Shoot(dlg, 1, 6, out + "/settings-performance-mode.png") ? 0 : 1;
            rc |= ShootBestAP(dlg, out) ? 0 : 1;
            rc |= Shoot(dlg, 6, 25, out + "/settings-keyboard-backlight.png") ? 0 : 1;
            // The Network page: two wired profiles, the first applied and selected, and the modem's mode.
            EventHelper& helper = EventHelper::Instance();
            helper.CustomData(18, L"AddProfile",
                              L"{\"ProfileName\":\"Office\",\"IpAddress\":\"192.168.0.10\",\"SubnetMask\":"
                              L"\"255.255.255.0\",\"Gateway\":\"192.168.0.1\",\"PrimaryDnsServer\":\"8.8.8.8\"}");
            helper.CustomData(18, L"AddProfile",
                              L"{\"ProfileName\":\"Lab\",\"IpAddress\":\"10.20.0.7\",\"SubnetMask\":\"255.255.0.0\"}");
            helper.CustomData(18, L"Connect_Static", L"0");
            dlg.MenuSelected(3);
            PumpUntil([&] { return !dlg.Content().IsActivating(); }, 10000);
            if (auto* wired = dynamic_cast<ViewWiredNetwork*>(ViewRegistry::Instance().FindByPage(15))) {
                wired->List().Select(0);
            }
            // The best-access-point page comes first: scrolled down to the wired profiles and the modem.
            rc |= ShootScrolled(dlg, 3, 15, 16, out + "/settings-network.png") ? 0 : 1;
            rc |= ShootModem(dlg, out + "/settings-modem.png") ? 0 : 1;
            // The profile editor over it, with a refused subnet mask and its message.
            if (auto* wired = dynamic_cast<ViewWiredNetwork*>(ViewRegistry::Instance().FindByPage(15))) {
                PopupWiredNetwork& editor = wired->Editor();
                wired->OnControlEvent(ViewWiredNetwork::kIdAdd, 0);
                PumpUntil([&] { return editor.IsShown(); }, 5000);
                const wchar_t* texts[] = {L"Home", L"192.168.1.20", L"255.255.0.0", L"192.168.1.1", L"192.168.1.1", L""};
                for (int i = 0; i < PopupWiredNetwork::kFields; ++i) {
                    if (DlgEdit* field = editor.Field(i)) {
                        field->SetText(texts[i]);
                    }
                }
                editor.PressEnter();
                PumpFor(300);
                editor.Render();
                if (!editor.IsShown() || !editor.GetSafeHwnd()->grab().save(QString::fromStdString(out + "/settings-wired-editor.png"))) {
                    std::fprintf(stderr, "the profile editor was not shown\n");
                    rc = 1;
                }
                editor.PressEscape();
                PumpFor(300);
            }
            rc |= Shoot(dlg, 2, 7, out + "/settings-charge-lend.png") ? 0 : 1;
            // Unplugged at 25 %: lending cannot be switched on, and the note says why.
            auto* lending = dynamic_cast<ViewPowerSourceRule*>(ViewRegistry::Instance().FindByPage(7));
            if (lending == nullptr || !sim.Set("batteryPercent", 25) || !sim.Set("ac", false) ||
                !PumpUntil([&] { return !lending->IsToggleEnabled(); }, 10000)) {
                std::fprintf(stderr, "charge lending did not follow the battery\n");
                rc = 1;
            } else {
                rc |= Shoot(dlg, 2, 7, out + "/settings-charge-lend-battery-low.png") ? 0 : 1;
            }
            // The audio effect page, with the automatic item (the machine has the colour engine).
            rc |= Shoot(dlg, 5, 24, out + "/settings-audio.png") ? 0 : 1;
            // The display colour's sub-page: the colour tone and the panel's power saving.
            ViewBase* colour = ViewRegistry::Instance().FindByPage(17);
            if (colour == nullptr || !Shoot(dlg, 4, 17, out + "/settings-display-colour.png")) {
                rc = 1;
            } else {
                colour->OnDetailLink();
                PumpUntil([&] { return dlg.Content().IsSubPageOpen(); }, 5000);
                PumpFor(300);
                dlg.Render();
                if (!dlg.Content().IsSubPageOpen() ||
                    !dlg.BackBuffer().save(QString::fromStdString(out + "/settings-display-colour-tone.png"))) {
                    std::fprintf(stderr, "the display colour's sub-page did not open\n");
                    rc = 1;
                }
            }
            // The picture modes: LACE (in this process) and outdoor mode (the service's) switched on.
            GetModule(29)->SetOnOff(1);
            EventHelper::Instance().SetOnOff(27, 1);
            rc |= ShootPictureModes(dlg, out + "/settings-picture-modes.png") ? 0 : 1;
        } else if (profile == "gaming") {
            // A game colour mode runs: the choice waits, showing the mode the game returns to.
            EventHelper::Instance().SetValue(11, 5);
            EventHelper::Instance().SetValue(11, 12);
            rc |= Shoot(dlg, 4, 17, out + "/settings-display-colour-game.png") ? 0 : 1;
        } else {
            rc |= Shoot(dlg, 1, 3, out + "/settings-silent.png") ? 0 : 1;
            // Switched on at the mains; unplugged, the service switches it off
            // and has the window read its pages again.
            auto* maxPerformance = dynamic_cast<ViewPowerSourceRule*>(ViewRegistry::Instance().FindByPage(9));
            dlg.MenuSelected(2);
            PumpUntil([&] { return !dlg.Content().IsActivating(); }, 10000);
            if (maxPerformance != nullptr && maxPerformance->IsWindow()) {
                maxPerformance->MainSwitch().SetOn(true);
                maxPerformance->OnMainSwitch(true);
            }
            rc |= Shoot(dlg, 2, 9, out + "/settings-max-performance.png") ? 0 : 1;
            if (maxPerformance == nullptr || !sim.Set("ac", false) ||
                !PumpUntil([&] { return !maxPerformance->IsToggleEnabled() && !maxPerformance->MainSwitch().IsOn(); },
                           10000)) {
                std::fprintf(stderr, "maximum performance did not follow the power source\n");
                rc = 1;
            } else {
                rc |= Shoot(dlg, 2, 9, out + "/settings-max-performance-battery.png") ? 0 : 1;
            }
            // Vadeder Uzar on battery, switched on; plugged in, the service switches it off.
            auto* batteryPlus = dynamic_cast<ViewPowerSourceRule*>(ViewRegistry::Instance().FindByPage(10));
            if (batteryPlus == nullptr || !PumpUntil([&] { return batteryPlus->IsToggleEnabled(); }, 10000)) {
                std::fprintf(stderr, "the battery saver's page is not usable on battery\n");
                rc = 1;
            } else {
                batteryPlus->MainSwitch().SetOn(true);
                batteryPlus->OnMainSwitch(true);
                rc |= Shoot(dlg, 2, 10, out + "/settings-battery-plus.png") ? 0 : 1;
                if (!sim.Set("ac", true) ||
                    !PumpUntil([&] { return !batteryPlus->IsToggleEnabled() && !batteryPlus->MainSwitch().IsOn(); },
                               10000)) {
                    std::fprintf(stderr, "the battery saver did not follow the power source\n");
                    rc = 1;
                } else {
                    rc |= Shoot(dlg, 2, 10, out + "/settings-battery-plus-ac.png") ? 0 : 1;
                }
            }
        }
        dlg.EndDialog();
    }
    if (earphones) {
        StopCompanion();
        bluez.Kill(SIGTERM);
        int code = 0;
        bluez.WaitFor(10000, code);
    }
    return rc;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string out = ".";
    float scale = 1.0f;
    std::string powerPages;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--out") {
            out = argv[i + 1];
        } else if (arg == "--scale") {
            scale = std::stof(argv[i + 1]);
        } else if (arg == "--power-pages") {
            powerPages = argv[i + 1];
        }
    }
    ModuleSet::CreateAndRegister();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    Wts::WtsUtil::PrepareApplication();
    QApplication app(argc, argv);
    if (!powerPages.empty()) {
        return PowerPages(out, powerPages);
    }
    testsupport::TestMachineRoot root;
    testsupport::SimMachine sim;
    if (!sim.Start()) {
        std::fprintf(stderr, "the simulated firmware did not start\n");
        return 1;
    }
    WriteMonitor(root, scale > 1.0f ? 1920 : 1280, scale > 1.0f ? 1200 : 800);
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
    if (scale <= 1.0f) {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        for (const char* profile : {"default", "classic", "gaming", "earphones", "earphones-sync"}) {
            std::string errors;
            if (testsupport::ChildProcess::Run(self, {"--out", out, "--power-pages", profile}, nullptr, &errors) != 0) {
                std::fprintf(stderr, "%s\nthe pictures of the service's pages (profile %s) failed\n", errors.c_str(),
                             profile);
                rc = 1;
            }
        }
    }
    return rc;
}
