// The toast runs of the real executable against the recording notification
// server on a private session bus.
#include "tests/notify/PipeServiceRecorder.h"
#include "tests/notify/ToastFixture.h"

#include "foundation/LocalizedString.h"
#include "notify/ToastRecord.h"
#include "notify/ToastXml.h"
#include "platform/StringConv.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>

using testsupport::ChildProcess;
using testsupport::PipeServiceRecorder;
using testsupport::TestMachineRoot;

namespace {

std::string Bin() { return std::filesystem::canonical(TestMachineRoot::BinDir()).string(); }

// The English text the executable shows for key.
std::wstring Text(const std::wstring& key)
{
    LocalizedString::SetStringDirectoryForTesting(
        LocalizedString::StringDirectoryFor(platform::StringConv::Utf8ToWide(Bin())));
    return GetLocalizedString(key);
}

QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

QString Uri(const std::string& path) { return QUrl::fromLocalFile(QString::fromStdString(path)).toString(); }

std::wstring W(const std::string& text) { return platform::StringConv::Utf8ToWide(text); }

qint64 IdOf(const QJsonObject& notify) { return notify["id"].toInteger(); }

// The record as the server saw it, for the documentation, where NORVANE_SCREENSHOT_DIR points.
void SaveRecord(const QJsonObject& record, const char* name)
{
    if (const char* dir = std::getenv("NORVANE_SCREENSHOT_DIR")) {
        QFile file(QString::fromUtf8(dir) + QLatin1Char('/') + QString::fromUtf8(name));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(QJsonDocument(record).toJson(QJsonDocument::Indented));
        }
    }
}

std::set<qint64> ClosedIds(const std::vector<QJsonObject>& closes)
{
    std::set<qint64> ids;
    for (const auto& close : closes) {
        ids.insert(close["id"].toInteger());
    }
    return ids;
}

const std::string kNotiS0 = "TOAST_BLEPLUS_NOTI_btn1?TOAST_BLEPLUS_NOTI_sel=s0";
const std::string kNotiS1 = "TOAST_BLEPLUS_NOTI_btn1?TOAST_BLEPLUS_NOTI_sel=s1";

}  // namespace

using ToastRunTest = ToastFixture;

TEST_F(ToastRunTest, WclWaitShowsGroupLogoTwoLinesAndGuidePicture)
{
    ASSERT_EQ(RunApp({"-Toast TOAST_WCL_WAIT"}), 0);
    const QJsonObject n = WaitForNotify("TOAST_WCL_WAIT", 0);
    ASSERT_FALSE(n.isEmpty());
    SaveRecord(n, "toast-TOAST_WCL_WAIT.json");
    const QJsonObject hints = n["hints"].toObject();

    const std::wstring title = Text(L"PC_NORVANESETTINGS_TOAST_WCL_WAIT1");
    const std::wstring body = Text(L"PC_NORVANESETTINGS_TOAST_WCL_WAIT2NEW");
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

    const std::wstring xml = L"<toast> <visual>  <binding template='ToastGeneric'>  <text>" + ToastXml::Escape(title) +
                             L"</text>  <text>" + ToastXml::Escape(body) +
                             L"</text>  <image placement='appLogoOverride' src='" + W(logo) +
                             L"'/>  <image placement='inline' src='" + W(guide) + L"'/>  </binding> </visual></toast>";
    EXPECT_EQ(hints["x-norvane-toast-xml"].toString(), Q(xml));
    const std::string log = LogText();
    EXPECT_NE(log.find("[DBG]" + platform::StringConv::WideToUtf8(xml) + "\n"), std::string::npos);
    EXPECT_NE(log.find("[DBG]ToastMsgHandler::Show:TOAST_WCL_WAIT, hr="), std::string::npos);
}

TEST_F(ToastRunTest, ClearToastClosesOnlyItsGroupAndBareClearClosesAll)
{
    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (const char* id : {"TOAST_WCL_WAIT", "TOAST_WCL_CHARGING", "TOAST_BLEPLUS_STOPCHARGING"}) {
        runs.push_back(StartApp({std::string("-Toast ") + id}));
    }
    for (auto& run : runs) {
        EXPECT_EQ(run->Wait(), 0);
    }
    const qint64 wait = IdOf(WaitForNotify("TOAST_WCL_WAIT", 0));
    const qint64 charging = IdOf(WaitForNotify("TOAST_WCL_CHARGING", 0));
    const qint64 stop = IdOf(WaitForNotify("TOAST_BLEPLUS_STOPCHARGING", 0));
    ASSERT_GT(wait, 0);
    ASSERT_GT(charging, 0);
    ASSERT_GT(stop, 0);

    ASSERT_EQ(RunApp({"-ClearToast TOAST_WCL"}), 0);
    EXPECT_EQ(ClosedIds(Calls("CloseNotification")), (std::set<qint64>{wait, charging}));
    EXPECT_NE(LogText().find("[DBG]ToastMsgHandler::ClearToast - "), std::string::npos);

    ASSERT_EQ(RunApp({"-ClearToast"}), 0);
    const auto closes = Calls("CloseNotification");
    EXPECT_EQ(closes.size(), 3u);
    EXPECT_EQ(ClosedIds(closes), (std::set<qint64>{wait, charging, stop}));
    for (const auto& close : closes) {
        EXPECT_TRUE(close["known"].toBool());
    }
    EXPECT_TRUE(ToastRecord::ReadAll().empty());
}

TEST_F(ToastRunTest, ClearNeverClosesIdsOfAReplacedServer)
{
    // Both servers number from 1: the first server's toast id must not close the second's toast.
    ASSERT_EQ(RunApp({"-Toast TOAST_WCL_WAIT"}), 0);
    ASSERT_FALSE(WaitForNotify("TOAST_WCL_WAIT", 0).isEmpty());
    StartServer();
    ASSERT_EQ(RunApp({"-Toast TOAST_BLEPLUS_STOPCHARGING"}), 0);
    const QJsonObject stop = WaitForNotify("TOAST_BLEPLUS_STOPCHARGING", 0);
    ASSERT_FALSE(stop.isEmpty());

    ASSERT_EQ(RunApp({"-ClearToast TOAST_WCL"}), 0);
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
    const QJsonArray expected{QString::fromStdString(kNotiS0), Q(detail), QString::fromStdString(kNotiS1),
                              Q(dontShow), "TOAST_BLEPLUS_NOTI_btn2", Q(cancel)};
    EXPECT_EQ(n["actions"].toArray(), expected);
}

TEST_F(ToastRunTest, ButtonOneWithDoNotShowSendsDoNotShowAgainWhileTheRunLives)
{
    PipeServiceRecorder service(L"NorSysSupSvc");
    ASSERT_TRUE(service.IsListening());
    auto run = StartApp({"-Toast TOAST_BLEPLUS_NOTI"});
    const QJsonObject n = WaitForNotify("TOAST_BLEPLUS_NOTI");
    ASSERT_FALSE(n.isEmpty());
    EXPECT_EQ(Invoke(IdOf(n), kNotiS1), "signal");
    EXPECT_TRUE(service.WaitFor({L"\"BatteryLifeExtenderPlus\"", L"\"CustomData\"", L"\"DoNotShowAgain\""},
                                std::chrono::seconds(10)));
    EXPECT_EQ(run->Wait(), 0);
    const std::string log = LogText();
    EXPECT_NE(log.find("[DBG]ToastNotificationActivator::OnActive:TOAST_BLEPLUS_NOTI_btn1\n"), std::string::npos);
    EXPECT_NE(log.find("[DBG]-UserInputData: key=TOAST_BLEPLUS_NOTI_sel, Value=s1\n"), std::string::npos);
    EXPECT_EQ(log.find("AppUtil::LaunchApp"), std::string::npos);
}

TEST_F(ToastRunTest, ButtonOneWithDetailStartsTheApplication)
{
    PipeServiceRecorder service(L"NorSysSupSvc");
    auto run = StartApp({"-Toast TOAST_BLEPLUS_NOTI"});
    const QJsonObject n = WaitForNotify("TOAST_BLEPLUS_NOTI");
    ASSERT_FALSE(n.isEmpty());
    EXPECT_EQ(Invoke(IdOf(n), kNotiS0), "signal");
    EXPECT_TRUE(WaitForLog("[DBG]AppUtil::LaunchApp: com.norvane.NorvaneSettings \n"));
    // The started application logs its own command line: the program alone.
    EXPECT_TRUE(WaitForLog("[DBG]Command = " + std::filesystem::canonical(AppPath()).string() + "\n")) << LogText();
    EXPECT_EQ(run->Wait(), 0);
    EXPECT_FALSE(service.Holds({L"DoNotShowAgain"}));
}

TEST_F(ToastRunTest, LateClickStartsToastActivatedWhichServesItAndClearsOurToasts)
{
    PipeServiceRecorder service(L"NorSysSupSvc");
    ASSERT_EQ(RunApp({"-Toast TOAST_WCL_WAIT"}), 0);
    ASSERT_EQ(RunApp({"-Toast TOAST_BLEPLUS_NOTI"}), 0);
    const qint64 wcl = IdOf(WaitForNotify("TOAST_WCL_WAIT", 0));
    const QJsonObject n = WaitForNotify("TOAST_BLEPLUS_NOTI", 0);
    ASSERT_FALSE(n.isEmpty());

    // Nobody of ours is on the bus now: the server activates our name.
    EXPECT_EQ(Invoke(IdOf(n), kNotiS1), "activation");
    EXPECT_TRUE(service.WaitFor({L"\"DoNotShowAgain\""}, std::chrono::seconds(15)));
    EXPECT_TRUE(WaitForLog("[DBG]ToastActivated\n"));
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
    auto run = StartApp({"-Toast TOAST_BLEPLUS_NOTI"});
    ASSERT_FALSE(WaitForNotify("TOAST_BLEPLUS_NOTI").isEmpty());
    std::string err;
    EXPECT_NE(ChildProcess::Run(ServerPath(), {"--activate", kNotiS1}, nullptr, &err), 0);
    EXPECT_EQ(run->Wait(), 0);
    EXPECT_NE(LogText().find("[ERR]ToastNotificationActivator refused an activation from "), std::string::npos);
    EXPECT_FALSE(service.Holds({L"DoNotShowAgain"}));
}

TEST_F(ToastRunTest, UnknownIdsShowThemselvesAsBodyEscapedOnlyForMarkup)
{
    struct Case {
        const char* id;
        const char* markupBody;  // server reads markup
        const char* plainBody;   // server shows text as it is
    };
    const Case cases[] = {
        {"TOAST_NOT_IN_THE_TABLE", "TOAST_NOT_IN_THE_TABLE", "TOAST_NOT_IN_THE_TABLE"},
        {"X<b>&'\"</b>", "X&lt;b&gt;&amp;&apos;&quot;&lt;/b&gt;", "X<b>&'\"</b>"},
    };
    for (bool markup : {true, false}) {
        StartServer(markup);
        std::vector<std::unique_ptr<ChildProcess>> runs;
        for (const Case& c : cases) {
            runs.push_back(StartApp({std::string("-Toast ") + c.id}));
        }
        for (auto& run : runs) {
            EXPECT_EQ(run->Wait(), 0);
        }
        for (const Case& c : cases) {
            const QJsonObject n = WaitForRecord([&](const QJsonObject& r) {
                return r["call"].toString() == "Notify" &&
                       r["hints"].toObject()["x-norvane-toast-id"].toString() == QString::fromUtf8(c.id) &&
                       r["sender"].toString() != "" && r["id"].toInteger() > 0 &&
                       r["body"].toString() == QString::fromUtf8(markup ? c.markupBody : c.plainBody);
            }, 0);
            EXPECT_FALSE(n.isEmpty()) << c.id << (markup ? " markup" : " plain");
            EXPECT_TRUE(n["summary"].toString().isEmpty());
        }
    }
}

TEST_F(ToastRunTest, WithoutANotificationServiceTheRunLogsTheFailureAndEndsNormally)
{
    server_->Kill(SIGTERM);
    server_->Wait();
    server_.reset();
    ASSERT_EQ(RunApp({"-Toast TOAST_WCL_WAIT"}), 0);
    EXPECT_NE(LogText().find("[DBG]ToastMsgHandler::Show:TOAST_WCL_WAIT, hr=The system cannot find the file specified."),
              std::string::npos)
        << LogText();

    // No session bus at all.
    const std::string address = bus_->Address();
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + root_->Path() + "/no-bus").c_str(), 1);
    EXPECT_EQ(RunApp({"-Toast TOAST_BLEPLUS_NOTI"}), 0);
    EXPECT_EQ(RunApp({"-ClearToast"}), 0);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    EXPECT_NE(LogText().find("[DBG]ToastMsgHandler::Show:TOAST_BLEPLUS_NOTI, hr="), std::string::npos);
}
