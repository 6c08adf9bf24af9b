// The toast runs of the real executable, and the tray program as the
// session's toast owner, against the recording notification server on a
// private session bus.
#include "tests/notify/PipeServiceRecorder.h"
#include "tests/notify/ToastFixture.h"

#include "foundation/LocalizedString.h"
#include "notify/ToastOwner.h"
#include "notify/ToastRecord.h"
#include "notify/ToastXml.h"
#include "platform/LocalSocket.h"
#include "platform/StringConv.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

using testsupport::ChildProcess;
using testsupport::PipeServiceRecorder;
using testsupport::TestMachineRoot;
using namespace std::chrono_literals;

namespace {

// Resolves links and relative parts, so paths built here match the absolute ones the executable
// writes into its toasts and logs.
std::string Bin() { return std::filesystem::canonical(TestMachineRoot::BinDir()).string(); }

// The English text the executable shows for key.
std::wstring Text(const std::wstring& key)
{
    // Points the string lookup at the directory beside the binaries on every call, so the test
    // compares against the files the executable reads; a missing key comes back starting with
    // "__".
    LocalizedString::SetStringDirectoryForTesting(
        LocalizedString::StringDirectoryFor(platform::StringConv::Utf8ToWide(Bin())));
    return GetLocalizedString(key);
}

QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

QString Uri(const std::string& path) { return QUrl::fromLocalFile(QString::fromStdString(path)).toString(); }

std::wstring W(const std::string& text) { return platform::StringConv::Utf8ToWide(text); }

// The id the server assigned, as recorded in the Notify call.
qint64 IdOf(const QJsonObject& notify) { return notify["id"].toInteger(); }

// The record as the server saw it, for the documentation, where NORVANE_SCREENSHOT_DIR points.
void SaveRecord(const QJsonObject& record, const char* name)
{
    // Writes nothing unless the variable is set, and a file that cannot be opened is skipped
    // silently.
    if (const char* dir = std::getenv("NORVANE_SCREENSHOT_DIR")) {
        QFile file(QString::fromUtf8(dir) + QLatin1Char('/') + QString::fromUtf8(name));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(QJsonDocument(record).toJson(QJsonDocument::Indented));
        }
    }
}

// A set, so a repeated close counts once and the order of the closes does not matter.
std::set<qint64> ClosedIds(const std::vector<QJsonObject>& closes)
{
    std::set<qint64> ids;
    for (const auto& close : closes) {
        ids.insert(close["id"].toInteger());
    }
    return ids;
}

// Keys as the recorded actions list them: button 1's arguments, then the selection input's id with
// the option chosen, s0 or s1.
const std::string kNotiS0 = "TOAST_BLEPLUS_NOTI_btn1?TOAST_BLEPLUS_NOTI_sel=s0";
const std::string kNotiS1 = "TOAST_BLEPLUS_NOTI_btn1?TOAST_BLEPLUS_NOTI_sel=s1";

// The request a click on "Do not show again" sends to the service.
const std::vector<std::wstring> kDoNotShowAgain{L"\"BatteryLifeExtenderPlus\"", L"\"CustomData\"",
                                                L"\"DoNotShowAgain\""};

// Restarting the search one character after each hit also counts matches that overlap.
size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

}  // namespace

using ToastRunTest = ToastFixture;

TEST_F(ToastRunTest, WclWaitShowsGroupLogoTwoLinesAndGuidePicture)
{
    // The one-second run has already shown its toast when RunApp returns, which is why the Notify
    // below is awaited with a timeout of 0.
    ASSERT_EQ(RunApp({"-Toast TOAST_WCL_WAIT"}), 0);
    const QJsonObject n = WaitForNotify("TOAST_WCL_WAIT", 0);
    ASSERT_FALSE(n.isEmpty());
    SaveRecord(n, "toast-TOAST_WCL_WAIT.json");
    const QJsonObject hints = n["hints"].toObject();

    const std::wstring title = Text(L"PC_NORVANESETTINGS_TOAST_WCL_WAIT1");
    const std::wstring body = Text(L"PC_NORVANESETTINGS_TOAST_WCL_WAIT2NEW");
    // rfind at position 0 tests for a "__" prefix, the form a missing key takes.
    EXPECT_NE(title.rfind(L"__", 0), 0u) << "the string file lacks the key";
    EXPECT_NE(body.rfind(L"__", 0), 0u) << "the string file lacks the key";
    const std::string logo = Bin() + "/wcl_waiting_w.png";
    const std::string guide = Bin() + "/wcl_guide.gif";

    EXPECT_EQ(hints["x-norvane-group"].toString(), "TOAST_WCL");
    EXPECT_EQ(n["app_icon"].toString(), Uri(logo));
    EXPECT_EQ(n["summary"].toString(), Q(title));
    EXPECT_EQ(n["body"].toString(), Q(ToastXml::Escape(body)));
    EXPECT_EQ(hints["image-path"].toString(), Uri(guide));
    EXPECT_EQ(hints["x-norvane-image-placement"].toString(), "inline");
    EXPECT_EQ(hints["desktop-entry"].toString(), "com.norvane.NorvaneSettings");
    EXPECT_EQ(n["app_name"].toString(), "NorvaneSettings");
    EXPECT_TRUE(n["actions"].toArray().isEmpty());
    EXPECT_TRUE(std::filesystem::is_regular_file(logo));
    EXPECT_TRUE(std::filesystem::is_regular_file(guide));

    // The whole string is compared, so the spacing and attribute quoting must match the
    // executable's template exactly.
    const std::wstring xml = L"<toast> <visual>  <binding template='ToastGeneric'>  <text>" + ToastXml::Escape(title) +
                             L"</text>  <text>" + ToastXml::Escape(body) +
                             L"</text>  <image placement='appLogoOverride' src='" + W(logo) +
                             L"'/>  <image placement='inline' src='" + W(guide) + L"'/>  </binding> </visual></toast>";
    EXPECT_EQ(hints["x-norvane-toast-xml"].toString(), Q(xml));
    const std::string log = LogText();
    // The full toast XML is logged as a single [DBG] line ending in a newline.
    EXPECT_NE(log.find("[DBG]" + platform::StringConv::WideToUtf8(xml) + "\n"), std::string::npos);
    EXPECT_NE(log.find("[DBG]ToastMsgHandler::Show:TOAST_WCL_WAIT, hr="), std::string::npos);
    // Nobody clicked or closed it: the run ended after its wait and left the toast up.
    EXPECT_NE(log.find("[DBG]DlgToast: toast " + std::to_string(IdOf(n)) + " still up, the run ends\n"),
              std::string::npos);
    EXPECT_TRUE(Calls("CloseNotification").empty());
}

TEST_F(ToastRunTest, ClearToastClosesItsGroupWhoeverShowedItAndTheWaitingRunsEnd)
{
    // With signalsOnly, each click goes only to the connection that showed the toast, so each
    // toast comes from the connection that will serve it.
    StartServer(true, true);
    // Two runs show their toasts themselves and wait for them; the owner shows the third.
    auto wait = StartApp({"-Toast TOAST_WCL_WAIT"}, Linger::Full);
    auto stop = StartApp({"-Toast TOAST_BLEPLUS_STOPCHARGING"}, Linger::Full);
    const QJsonObject waitToast = WaitForNotify("TOAST_WCL_WAIT");
    const QJsonObject stopToast = WaitForNotify("TOAST_BLEPLUS_STOPCHARGING");
    ASSERT_FALSE(waitToast.isEmpty());
    ASSERT_FALSE(stopToast.isEmpty());
    // The owner starts after the two runs, so they found none and showed their own toasts, while
    // the run below hands its toast to the owner.
    auto owner = StartOwner();
    ASSERT_EQ(RunApp({"-Toast TOAST_WCL_CHARGING"}), 0);
    const QJsonObject chargingToast = WaitForNotify("TOAST_WCL_CHARGING", 0);
    ASSERT_FALSE(chargingToast.isEmpty());
    EXPECT_NE(LogText().find("[DBG]ToastOwner::HandOver:TOAST_WCL_CHARGING, hr=The operation completed successfully."),
              std::string::npos);
    std::set<QString> senders{waitToast["sender"].toString(), stopToast["sender"].toString(),
                              chargingToast["sender"].toString()};
    EXPECT_EQ(senders.size(), 3u) << "each toast comes from the connection that waits for it";
    const qint64 waitId = IdOf(waitToast);
    const qint64 stopId = IdOf(stopToast);
    const qint64 chargingId = IdOf(chargingToast);

    // Group TOAST_WCL covers the wait and charging toasts but not the stop-charging one, whichever
    // connection showed them.
    ASSERT_EQ(RunApp({"-ClearToast TOAST_WCL"}), 0);
    EXPECT_EQ(ClosedIds(Calls("CloseNotification")), (std::set<qint64>{waitId, chargingId}));
    EXPECT_NE(LogText().find("[DBG]ToastMsgHandler::ClearToast - "), std::string::npos);
    int code = -1;
    EXPECT_TRUE(Ended(*wait, 10000, &code)) << "the run of a closed toast waits no longer";
    EXPECT_EQ(code, 0);
    // Timeout 0: stop's toast is outside the group and stays up, so its run is still waiting.
    EXPECT_FALSE(Ended(*stop, 0));

    // Without a group, every recorded toast is closed, including stop's.
    ASSERT_EQ(RunApp({"-ClearToast"}), 0);
    const auto closes = Calls("CloseNotification");
    EXPECT_EQ(closes.size(), 3u);
    EXPECT_EQ(ClosedIds(closes), (std::set<qint64>{waitId, chargingId, stopId}));
    for (const auto& close : closes) {
        EXPECT_TRUE(close["known"].toBool());
    }
    EXPECT_TRUE(Ended(*stop, 10000));
    // After clearing, the toast record holds no entry.
    EXPECT_TRUE(ToastRecord::ReadAll().empty());
    // The owner keeps running after its toast is closed.
    EXPECT_FALSE(Ended(*owner, 0));
}

TEST_F(ToastRunTest, ClearNeverClosesIdsOfAReplacedServer)
{
    // Both servers number from 1: the first server's toast id must not close the second's toast.
    auto first = StartApp({"-Toast TOAST_WCL_WAIT"}, Linger::Full);
    ASSERT_FALSE(WaitForNotify("TOAST_WCL_WAIT").isEmpty());
    // Restarting drops the first server; the new one numbers from 1 again, so the stop-charging
    // toast can get the id the wait toast had.
    StartServer();
    // The server that showed its toast is gone: the run waits no longer.
    int code = -1;
    EXPECT_TRUE(Ended(*first, 10000, &code));
    EXPECT_EQ(code, 0);
    ASSERT_EQ(RunApp({"-Toast TOAST_BLEPLUS_STOPCHARGING"}), 0);
    const QJsonObject stop = WaitForNotify("TOAST_BLEPLUS_STOPCHARGING", 0);
    ASSERT_FALSE(stop.isEmpty());

    ASSERT_EQ(RunApp({"-ClearToast TOAST_WCL"}), 0);
    // No close is sent, yet the record afterwards holds only the stop-charging toast: the wait
    // toast's entry is gone without a CloseNotification on the new server.
    EXPECT_TRUE(Calls("CloseNotification").empty());
    ASSERT_EQ(ToastRecord::ReadAll().size(), 1u);
    EXPECT_EQ(ToastRecord::ReadAll()[0].toastId, L"TOAST_BLEPLUS_STOPCHARGING");
}

TEST_F(ToastRunTest, BleplusNotiHasSelectionOfTwoOptionsAndTwoButtons)
{
    ASSERT_EQ(RunApp({"-Toast TOAST_BLEPLUS_NOTI"}), 0);
    const QJsonObject n = WaitForNotify("TOAST_BLEPLUS_NOTI", 0);
    ASSERT_FALSE(n.isEmpty());
    SaveRecord(n, "toast-TOAST_BLEPLUS_NOTI.json");
    const std::wstring body = Text(L"PC_NORVANESETTINGS_TOAST_BLEPLUS_NOTI_V2");
    const std::wstring detail = Text(L"PC_NORVANESETTINGS_QUICKUI_DETAIL");
    const std::wstring dontShow = Text(L"PC_NORVANESETTINGS_POPUP_DONOTSHOW");
    const std::wstring ok = Text(L"PC_NORVANESETTINGS_COMMON_BTN_OK");
    const std::wstring cancel = Text(L"PC_NORVANESETTINGS_COMMON_BTN_CANCEL");
    using X = ToastXml;
    // defaultInput s0 selects the detail option unless the user picks the other one.
    const std::wstring xml =
        L"<toast> <visual>  <binding template='ToastGeneric'>  <text>" + X::Escape(body) +
        L"</text>  <image placement='appLogoOverride' src='" + W(Bin()) +
        L"/NorvaneSettings_w.png'/>  </binding> </visual> <actions>"
        L"  <input id='TOAST_BLEPLUS_NOTI_sel' type='selection' defaultInput='s0'>"
        L"   <selection id='s0' content='" + X::Escape(detail) + L"'/>   <selection id='s1' content='" +
        X::Escape(dontShow) + L"'/>  </input>  <action content='" + X::Escape(ok) +
        L"' arguments='TOAST_BLEPLUS_NOTI_btn1'/>  <action content='" + X::Escape(cancel) +
        L"' arguments='TOAST_BLEPLUS_NOTI_btn2'/> </actions></toast>";
    EXPECT_EQ(n["hints"].toObject()["x-norvane-toast-xml"].toString(), Q(xml));
    // The selection is flattened: each option becomes button 1's key with that choice, followed by
    // the option's label, and then comes button 2; button 1 has no entry of its own.
    const QJsonArray expected{QString::fromStdString(kNotiS0), Q(detail), QString::fromStdString(kNotiS1),
                              Q(dontShow), "TOAST_BLEPLUS_NOTI_btn2", Q(cancel)};
    EXPECT_EQ(n["actions"].toArray(), expected);
}

TEST_F(ToastRunTest, ButtonOneWithDoNotShowSendsDoNotShowAgainWhileTheRunLives)
{
    // Listens under the service name and records each request that a run sends to it.
    PipeServiceRecorder service(L"NorSysSupSvc");
    ASSERT_TRUE(service.IsListening());
    auto run = StartApp({"-Toast TOAST_BLEPLUS_NOTI"}, Linger::Full);
    const QJsonObject n = WaitForNotify("TOAST_BLEPLUS_NOTI");
    ASSERT_FALSE(n.isEmpty());
    // "signal": the server delivered the click to the live run over the bus, not by activation.
    EXPECT_EQ(Invoke(IdOf(n), kNotiS1), "signal");
    EXPECT_TRUE(service.WaitFor(kDoNotShowAgain, 10s));
    // Served: the run ends.
    EXPECT_EQ(run->Wait(), 0);
    const std::string log = LogText();
    EXPECT_NE(log.find("[DBG]ToastNotificationActivator::OnActive:TOAST_BLEPLUS_NOTI_btn1\n"), std::string::npos);
    EXPECT_NE(log.find("[DBG]-UserInputData: key=TOAST_BLEPLUS_NOTI_sel, Value=s1\n"), std::string::npos);
    // The s1 choice must not start the application.
    EXPECT_EQ(log.find("AppUtil::LaunchApp"), std::string::npos);
}

TEST_F(ToastRunTest, ButtonOneWithDetailStartsTheApplication)
{
    PipeServiceRecorder service(L"NorSysSupSvc");
    auto run = StartApp({"-Toast TOAST_BLEPLUS_NOTI"}, Linger::Full);
    const QJsonObject n = WaitForNotify("TOAST_BLEPLUS_NOTI");
    ASSERT_FALSE(n.isEmpty());
    // s0 picks the detail option, which starts the application instead of sending a request to the
    // service.
    EXPECT_EQ(Invoke(IdOf(n), kNotiS0), "signal");
    // The space before the newline is part of the expected line.
    EXPECT_TRUE(WaitForLog("[DBG]AppUtil::LaunchApp: com.norvane.NorvaneSettings \n"));
    // The started application logs its own command line: the program alone.
    EXPECT_TRUE(WaitForLog("[DBG]Command = " + std::filesystem::canonical(AppPath()).string() + "\n")) << LogText();
    EXPECT_EQ(run->Wait(), 0);
    EXPECT_FALSE(service.Holds({L"DoNotShowAgain"}));
}

TEST_F(ToastRunTest, LateClickStartsToastActivatedWhichServesItAndClearsOurToasts)
{
    PipeServiceRecorder service(L"NorSysSupSvc");
    // Both runs linger one second and end, leaving their toasts up with no connection of ours on
    // the bus.
    ASSERT_EQ(RunApp({"-Toast TOAST_WCL_WAIT"}), 0);
    ASSERT_EQ(RunApp({"-Toast TOAST_BLEPLUS_NOTI"}), 0);
    const qint64 wcl = IdOf(WaitForNotify("TOAST_WCL_WAIT", 0));
    const QJsonObject n = WaitForNotify("TOAST_BLEPLUS_NOTI", 0);
    ASSERT_FALSE(n.isEmpty());

    // Nobody of ours is on the bus now: the server activates our name.
    EXPECT_EQ(Invoke(IdOf(n), kNotiS1), "activation");
    // A longer wait, because the activated process has to start first.
    EXPECT_TRUE(service.WaitFor({L"\"DoNotShowAgain\""}, std::chrono::seconds(15)));
    EXPECT_TRUE(WaitForLog("[DBG]ToastActivated\n"));
    // The activated process clears our toasts, which closes the earlier wait toast on the server.
    const QJsonObject closed = WaitForRecord(
        [&](const QJsonObject& r) { return r["call"].toString() == "CloseNotification" && r["id"].toInteger() == wcl; });
    EXPECT_FALSE(closed.isEmpty());
    const std::string log = LogText();
    EXPECT_NE(log.find("[DBG]ToastMsgHandler::ClearToasts\n"), std::string::npos);
    EXPECT_NE(log.find("-ToastActivated"), std::string::npos);
}

TEST_F(ToastRunTest, ActivationFromAPeerOtherThanTheNotificationServiceIsRefused)
{
    PipeServiceRecorder service(L"NorSysSupSvc");
    // The default one-second linger lets the run end on its own, since the activation below must
    // not serve it.
    auto run = StartApp({"-Toast TOAST_BLEPLUS_NOTI"});
    ASSERT_FALSE(WaitForNotify("TOAST_BLEPLUS_NOTI").isEmpty());
    std::string err;
    // --activate comes from the server program's own connection, not from the notification
    // service, so it is refused and the command exits with a nonzero code.
    EXPECT_NE(ChildProcess::Run(ServerPath(), {"--activate", kNotiS1}, nullptr, &err), 0);
    EXPECT_EQ(run->Wait(), 0);
    EXPECT_NE(LogText().find("[ERR]ToastNotificationActivator refused an activation from "), std::string::npos);
    EXPECT_FALSE(service.Holds({L"DoNotShowAgain"}));
}

TEST_F(ToastRunTest, TheFirstTextIsTheSummaryAndTheRestTheBodyEscapedOnlyForMarkup)
{
    struct Case {
        std::string id;
        std::wstring summary;  // never escaped: the summary is plain text
        std::wstring body;     // escaped for a server that reads markup
    };
    // The third id names no string row, so its own text becomes the summary; its markup characters
    // show that the summary is never escaped.
    const Case cases[] = {
        // One line: a body-only toast, a title-only toast, an id no row names.
        {"TOAST_BLEPLUS_STOPCHARGING", Text(L"PC_NORVANESETTINGS_TOAST_BLEPLUS_STOPCHARGING_V2"), L""},
        {"TOAST_WCL_REALIGN", Text(L"PC_NORVANESETTINGS_TOAST_WCL_REALIGNED"), L""},
        {"X<b>&'\"</b>", L"X<b>&'\"</b>", L""},
        // Two lines.
        {"TOAST_WCL_CHARGING", Text(L"PC_NORVANESETTINGS_TOAST_WCL_CHARGING1"),
         Text(L"PC_NORVANESETTINGS_TOAST_WCL_CHARGING2")},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.summary.empty() || c.summary.rfind(L"__", 0) == 0) << c.id << ": the string file lacks it";
    }
    // Each pass restarts the server with markup support on or off; the record file keeps the calls
    // of the earlier pass.
    for (bool markup : {true, false}) {
        StartServer(markup);
        std::vector<std::unique_ptr<ChildProcess>> runs;
        for (const Case& c : cases) {
            // All four runs start at once and are awaited afterwards.
            runs.push_back(StartApp({"-Toast " + c.id}));
        }
        for (auto& run : runs) {
            EXPECT_EQ(run->Wait(), 0);
        }
        // The calls this server (the latest one) saw.
        const std::vector<QJsonObject> records = Records();
        // Index of the last Ready record, where the latest server's calls begin.
        size_t from = 0;
        for (size_t i = 0; i < records.size(); ++i) {
            if (records[i]["call"].toString() == "Ready") {
                from = i;
            }
        }
        for (const Case& c : cases) {
            const QString id = QString::fromStdString(c.id);
            QJsonObject n;
            // The last match at or after from wins, so a toast of the same id from the previous
            // pass is ignored.
            for (size_t i = from; i < records.size(); ++i) {
                if (records[i]["call"].toString() == "Notify" &&
                    records[i]["hints"].toObject()["x-norvane-toast-id"].toString() == id) {
                    n = records[i];
                }
            }
            ASSERT_FALSE(n.isEmpty()) << c.id;
            EXPECT_EQ(n["summary"].toString(), Q(c.summary)) << c.id;
            EXPECT_EQ(n["body"].toString(), Q(markup ? ToastXml::Escape(c.body) : c.body))
                << c.id << (markup ? " markup" : " plain");
        }
    }
}

TEST_F(ToastRunTest, WithoutANotificationServiceTheRunLogsTheFailureAndEndsNormally)
{
    // Stops the server for good; server_ is null afterwards, which TearDown allows.
    server_->Kill(SIGTERM);
    server_->Wait();
    server_.reset();
    ASSERT_EQ(RunApp({"-Toast TOAST_WCL_WAIT"}), 0);
    EXPECT_NE(LogText().find("[DBG]ToastMsgHandler::Show:TOAST_WCL_WAIT, hr=The system cannot find the file specified."),
              std::string::npos)
        << LogText();

    // No session bus at all.
    const std::string address = bus_->Address();
    // Points the runs at a socket path inside the root where nothing listens; the old address is
    // restored afterwards, so later steps use the real bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + root_->Path() + "/no-bus").c_str(), 1);
    EXPECT_EQ(RunApp({"-Toast TOAST_BLEPLUS_NOTI"}), 0);
    EXPECT_EQ(RunApp({"-ClearToast"}), 0);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    // Both commands still exit with 0; only Show's log line is checked.
    EXPECT_NE(LogText().find("[DBG]ToastMsgHandler::Show:TOAST_BLEPLUS_NOTI, hr="), std::string::npos);
}

TEST_F(ToastRunTest, AnOverlongToastIdIsRefusedAndNeitherShownNorRecorded)
{
    ASSERT_EQ(RunApp({"-Toast TOAST_WCL_WAIT"}), 0);
    const std::string huge(100000, 'A');
    // The refusal still ends with exit code 0.
    EXPECT_EQ(RunApp({"-Toast " + huge}), 0);
    EXPECT_NE(LogText().find("[ERR]ToastMsgHandler::Show refused: a toast id of 100000 characters (at most 512)"),
              std::string::npos);
    // Only the first toast reached the server and the record, which stays small.
    EXPECT_EQ(Calls("Notify").size(), 1u);
    const auto entries = ToastRecord::ReadAll();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].toastId, L"TOAST_WCL_WAIT");
    // The refused id never reaches the record file, which stays under 1024 bytes.
    EXPECT_LT(testsupport::ReadFileBytes(ToastRecord::FilePath()).size(), 1024u);
    // An id just within the limit is shown (as its own text).
    const std::string within(512, 'B');
    // 512 characters is the limit itself and is accepted.
    EXPECT_EQ(RunApp({"-Toast " + within}), 0);
    EXPECT_FALSE(WaitForNotify(QString::fromStdString(within)).isEmpty());
}

// A server that keeps to the standard signals sends a click only to the
// connection that showed the toast. Half a minute after the toasts appeared,
// a click reaches OnActive on both roads: the toast the session's owner (the
// tray program) showed, and the toast of a run that found no owner and waits.
TEST_F(ToastRunTest, AClickHalfAMinuteLaterIsServedOnBothRoadsWithOnlyTheStandardSignals)
{
    StartServer(true, true);
    PipeServiceRecorder service(L"NorSysSupSvc");
    ASSERT_TRUE(service.IsListening());

    // Linger::Full keeps this run waiting long past the 30-second pause below.
    auto waiting = StartApp({"-Toast TOAST_BLEPLUS_NOTI"}, Linger::Full);
    const QJsonObject runToast = WaitForNotify("TOAST_BLEPLUS_NOTI");
    ASSERT_FALSE(runToast.isEmpty());
    // The owner starts only after this run found none and showed its own toast; the next run hands
    // its toast over to the owner.
    auto owner = StartOwner();
    ASSERT_EQ(RunApp({"-Toast TOAST_BLEPLUS_NOTI"}), 0);
    // A Notify from a sender other than the waiting run's is the owner's toast.
    const QJsonObject ownerToast = WaitForRecord([&](const QJsonObject& r) {
        return r["call"].toString() == "Notify" && r["sender"].toString() != runToast["sender"].toString();
    });
    ASSERT_FALSE(ownerToast.isEmpty());
    EXPECT_NE(LogText().find("[DBG]ToastOwner::HandOver:TOAST_BLEPLUS_NOTI, hr=The operation completed successfully."),
              std::string::npos);

    // The user comes back half a minute later (one wait for both toasts).
    std::this_thread::sleep_for(30s);
    int code = -1;
    ASSERT_FALSE(Ended(*waiting, 0)) << "the run must still wait for its toast";
    EXPECT_EQ(Invoke(IdOf(runToast), kNotiS1), "signal");
    EXPECT_EQ(Invoke(IdOf(ownerToast), kNotiS1), "signal");

    // One DoNotShowAgain request per click, one from the run and one from the owner.
    EXPECT_TRUE(service.WaitForCount(kDoNotShowAgain, 2, 15s));
    EXPECT_EQ(service.Count(kDoNotShowAgain), 2u);
    EXPECT_TRUE(Ended(*waiting, 10000, &code));
    EXPECT_EQ(code, 0);
    const std::string onActive = "[DBG]ToastNotificationActivator::OnActive:TOAST_BLEPLUS_NOTI_btn1\n";
    const std::string input = "[DBG]-UserInputData: key=TOAST_BLEPLUS_NOTI_sel, Value=s1\n";
    // The run's log and the owner's standard error each hold one OnActive, so each connection
    // served only its own toast.
    EXPECT_EQ(Occurrences(LogText(), onActive), 1u) << "the waiting run serves its own click";
    EXPECT_EQ(Occurrences(LogText(), input), 1u);
    EXPECT_EQ(Occurrences(owner->Stderr(), onActive), 1u) << owner->Stderr();
    EXPECT_EQ(Occurrences(owner->Stderr(), input), 1u);
    // No activation on this server: the clicks came by signal.
    EXPECT_EQ(LogText().find("ToastActivated"), std::string::npos);
    EXPECT_FALSE(Ended(*owner, 0));
}

TEST_F(ToastRunTest, SignalsOfAnotherSenderOrForAnotherToastServeNothing)
{
    StartServer(true, true);
    PipeServiceRecorder service(L"NorSysSupSvc");
    auto waiting = StartApp({"-Toast TOAST_BLEPLUS_NOTI"}, Linger::Full);
    const QJsonObject runToast = WaitForNotify("TOAST_BLEPLUS_NOTI");
    ASSERT_FALSE(runToast.isEmpty());
    auto owner = StartOwner();
    ASSERT_EQ(RunApp({"-Toast TOAST_BLEPLUS_NOTI"}), 0);
    const QJsonObject ownerToast = WaitForRecord([&](const QJsonObject& r) {
        return r["call"].toString() == "Notify" && r["sender"].toString() != runToast["sender"].toString();
    });
    ASSERT_FALSE(ownerToast.isEmpty());
    const std::string runId = std::to_string(IdOf(runToast));
    const std::string ownerId = std::to_string(IdOf(ownerToast));
    // An id that neither toast has, larger than both.
    const std::string strangerId = std::to_string(IdOf(runToast) + IdOf(ownerToast) + 100);

    // A peer that is not the notification server claims clicks on both toasts.
    EXPECT_EQ(ChildProcess::Run(ServerPath(), {"--forge", runId, kNotiS1}), 0);
    EXPECT_EQ(ChildProcess::Run(ServerPath(), {"--forge", ownerId, kNotiS1}), 0);
    // The server tells everybody of clicks on a notification neither showed,
    // and on the owner's toast, which is no business of the waiting run.
    EXPECT_EQ(Control({"--emit", strangerId, kNotiS1}), "broadcast");
    EXPECT_EQ(Control({"--emit", ownerId, kNotiS1}), "broadcast");
    EXPECT_TRUE(service.WaitFor(kDoNotShowAgain, 10s)) << "the owner serves the click on its own toast";
    // The user closes the run's toast: the run ends, having served nothing.
    EXPECT_EQ(Control({"--dismiss", runId}), "closed");
    int code = -1;
    EXPECT_TRUE(Ended(*waiting, 10000, &code));
    EXPECT_EQ(code, 0);

    // Only the owner's own broadcast click reached the service.
    EXPECT_EQ(service.Count(kDoNotShowAgain), 1u);
    const std::string runLog = LogText();
    EXPECT_EQ(runLog.find("ToastNotificationActivator::OnActive"), std::string::npos) << runLog;
    EXPECT_NE(runLog.find("[DBG]NotificationSignals ignored ActionInvoked from "), std::string::npos);
    EXPECT_NE(runLog.find("[DBG]DlgToast: ActionInvoked for " + strangerId + " is not ours\n"), std::string::npos);
    EXPECT_NE(runLog.find("[DBG]DlgToast: ActionInvoked for " + ownerId + " is not ours\n"), std::string::npos);
    EXPECT_NE(runLog.find("[DBG]DlgToast: toast " + runId + " closed\n"), std::string::npos);
    const std::string ownerLog = owner->Stderr();
    EXPECT_EQ(Occurrences(ownerLog, "ToastNotificationActivator::OnActive:"), 1u) << ownerLog;
    // The owner ignored both forged signals.
    EXPECT_EQ(Occurrences(ownerLog, "[DBG]NotificationSignals ignored ActionInvoked from "), 2u);
    EXPECT_NE(ownerLog.find("[DBG]ToastOwner: ActionInvoked for " + strangerId + " is not ours\n"), std::string::npos);
}

TEST_F(ToastRunTest, TheOwnerAnswersABadRequestAndKeepsServing)
{
    auto owner = StartOwner();
    const std::string path = ToastOwner::SocketPath();
    ASSERT_FALSE(path.empty());
    using Clock = platform::LocalSocket::Clock;
    // Builds a 12-byte header of three little-endian 32-bit words: the magic, then the version in
    // the low 16 bits with the verb in the high 16, then the body length; no body follows.
    auto frame = [](uint32_t magic, uint16_t verb, uint32_t length) {
        std::vector<uint8_t> bytes;
        for (uint32_t v : {magic, static_cast<uint32_t>(ToastOwner::kVersion) | static_cast<uint32_t>(verb) << 16, length}) {
            for (int shift = 0; shift < 32; shift += 8) {
                bytes.push_back(static_cast<uint8_t>(v >> shift));
            }
        }
        return bytes;
    };
    // Each bad header has exactly one field wrong: the magic, the verb, or a length one past
    // kMaxRequestBytes.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } bad[] = {
        {"other magic", frame(0x58585858u, ToastOwner::kVerbShow, 4)},
        {"unknown verb", frame(ToastOwner::kMagic, 7, 4)},
        {"too long", frame(ToastOwner::kMagic, ToastOwner::kVerbShow, ToastOwner::kMaxRequestBytes + 1)},
    };
    for (const auto& c : bad) {
        platform::LocalSocket socket;
        ASSERT_EQ(platform::LocalSocket::Connect(path, 1000, socket), 0) << c.what;
        ASSERT_EQ(socket.WriteAll(c.bytes.data(), c.bytes.size(), Clock::now() + 1s), 0) << c.what;
        uint8_t answer[ToastOwner::kAnswerSize] = {};
        ASSERT_EQ(socket.ReadExact(answer, sizeof(answer), Clock::now() + 5s), 0) << c.what;
        // The status sits in the answer's first two bytes, low byte first.
        EXPECT_EQ(answer[0] | answer[1] << 8, 87) << c.what << ": invalid parameter";
    }
    // A client that connects and says nothing is let go after a second.
    platform::LocalSocket silent;
    ASSERT_EQ(platform::LocalSocket::Connect(path, 1000, silent), 0);
    uint8_t byte = 0;
    // The owner drops a silent connection, which the read sees as ECONNRESET before its
    // five-second deadline.
    EXPECT_EQ(silent.ReadExact(&byte, 1, Clock::now() + 5s), ECONNRESET);

    uint32_t status = 1;
    uint32_t id = 0;
    // After the bad requests, the owner still shows a real toast; status starts nonzero, so the
    // check proves that HandOver set it to 0.
    ASSERT_TRUE(ToastOwner::HandOver(L"TOAST_WCL_WAIT", status, id));
    EXPECT_EQ(status, 0u);
    const QJsonObject n = WaitForNotify("TOAST_WCL_WAIT", 0);
    // The id the owner returns is the one the server assigned.
    EXPECT_EQ(IdOf(n), static_cast<qint64>(id));
    EXPECT_EQ(ToastRecord::ReadAll().size(), 1u);
    EXPECT_NE(owner->Stderr().find("[ERR]ToastOwner refused a malformed request"), std::string::npos);
}
