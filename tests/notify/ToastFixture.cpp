/*
 * Builds a private test machine for each toast test. SetUp creates a TestMachineRoot and writes
 * the debug and language settings. It fakes a session and seat that make the effective user the
 * active console user, starts a private session bus, then starts the recording notification
 * server. The server appends one JSON object per line to recordPath_, and Records, Calls and the
 * WaitFor helpers reread that whole file on every poll, so each check sees what was written so
 * far. StartServer needs recordPath_ set first, because it waits for a new Ready record in that
 * file.
 */
#include "tests/notify/ToastFixture.h"

#include "foundation/SettingsDataBase.h"
#include "notify/DlgToast.h"
#include "notify/ToastNotificationActivator.h"
#include "platform/MachinePaths.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QList>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <unistd.h>

using testsupport::ChildProcess;
using testsupport::ReadFileBytes;
using testsupport::TestMachineRoot;

std::string ToastFixture::AppPath() { return TestMachineRoot::BinDir() + "/NorvaneSettings"; }

std::string ToastFixture::ServerPath() { return TestMachineRoot::BinDir() + "/RecordingNotificationServer"; }

void ToastFixture::SetUp()
{
    // Created first: the session files, the bus and the record file below all use paths inside
    // this root.
    root_ = std::make_unique<TestMachineRoot>();
    // Set returns 0 on success; either failure stops the test here, before any program runs with
    // the wrong settings.
    ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Debug", L"1"), 0u);
    ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Lang", L"0409"), 0u);
    // We are the user at the console, so a privileged run starts programs as us.
    testsupport::WriteFileBytes(root_->Resolve("/run/systemd/sessions/c1"),
                                "UID=" + std::to_string(geteuid()) + "\nSTATE=active\nCLASS=user\n");
    // The seat names c1 as its active session, which points to the session file written just above
    // with this process's uid.
    testsupport::WriteFileBytes(root_->Resolve("/run/systemd/seats/seat0"), "ACTIVE=c1\n");
    // The bus is given the directory that holds the activator's service file, so it can activate
    // the application by name; an empty path would leave it no such directory, hence the assert.
    const std::string serviceFile = ToastNotificationActivator::ServiceFilePath();
    ASSERT_FALSE(serviceFile.empty());
    bus_ = std::make_unique<testsupport::PrivateSessionBus>(root_->Path(),
                                                            std::filesystem::path(serviceFile).parent_path().string());
    ASSERT_TRUE(bus_->IsRunning());
    // The record file sits inside the root, so each test's root has a record of its own.
    recordPath_ = root_->Path() + "/notifications.jsonl";
    // Must come after recordPath_ is set: the server is told to record there, and StartServer
    // waits for its Ready line in that file.
    StartServer();
}

void ToastFixture::TearDown()
{
    // SIGTERM then Wait lets the server end and be reaped before the sweep below; server_ is null
    // when a test already stopped it, as the no-service test does.
    if (server_) {
        server_->Kill(SIGTERM);
        server_->Wait();
    }
    if (root_) {
        // Kills whatever the test left running under this root, such as runs still lingering or
        // applications started by activation.
        testsupport::KillProcessesOfRoot(root_->Path());
    }
    // Released in reverse order of creation: the server before the bus it talks to, and the bus
    // before the root whose path it uses.
    server_.reset();
    bus_.reset();
    root_.reset();
}

// Any earlier server is stopped first, so only one server records at a time; its records stay in
// the shared file, and the next server appends after them.
void ToastFixture::StartServer(bool markup, bool signalsOnly)
{
    if (server_) {
        server_->Kill(SIGTERM);
        server_->Wait();
        server_.reset();
    }
    // Counts the Ready records already present, so the loop below waits for this server's own
    // Ready line rather than one left by an earlier server.
    const size_t readyBefore = Calls("Ready").size();
    server_ = std::make_unique<ChildProcess>();
    std::vector<std::string> args{"--record", recordPath_};
    if (!markup) {
        args.push_back("--no-markup");
    }
    if (signalsOnly) {
        args.push_back("--signals-only");
    }
    // No extra environment is passed, and the working directory is the root.
    ASSERT_TRUE(server_->Start(ServerPath(), args, {}, root_->Path()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 5 ms for up to 10 seconds; on time-out the assert fails with the server's
    // standard error and returns from StartServer with server_ still set.
    while (Calls("Ready").size() == readyBefore) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << server_->Stderr();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

namespace {

// Second sets the DlgToast test hook to 1000, so a run waits one second for its toast; Full passes
// no variable, and the run keeps its own limit.
std::vector<std::string> LingerEnv(ToastFixture::Linger linger)
{
    if (linger == ToastFixture::Linger::Full) {
        return {};
    }
    return {std::string(DlgToast::kToastLingerHook) + "=1000"};
}

}  // namespace

int ToastFixture::RunApp(const std::vector<std::string>& args)
{
    // Always uses the one-second linger, so RunApp returns soon after the toast appears; the null
    // pointers mean no output is captured.
    return ChildProcess::Run(AppPath(), args, nullptr, nullptr, LingerEnv(Linger::Second));
}

std::unique_ptr<ChildProcess> ToastFixture::StartApp(const std::vector<std::string>& args, Linger linger)
{
    auto child = std::make_unique<ChildProcess>();
    EXPECT_TRUE(child->Start(AppPath(), args, LingerEnv(linger), root_->Path()));
    return child;
}

std::unique_ptr<ChildProcess> ToastFixture::StartOwner()
{
    auto tray = std::make_unique<ChildProcess>();
    // No display is needed for the toasts (a value set for the tests wins).
    EXPECT_TRUE(tray->Start(TestMachineRoot::BinDir() + "/NorvaneSystemSupportTray", {}, {"QT_QPA_PLATFORM=offscreen"},
                            root_->Path()));
    // Polls the tray's standard error every 10 ms for up to 15 seconds; a tray that exits first,
    // seen by WaitFor with a zero timeout, fails the test at once instead of waiting out the
    // deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (tray->Stderr().find("ToastOwner: serving toasts at ") == std::string::npos) {
        int code = 0;
        if (std::chrono::steady_clock::now() >= deadline || tray->WaitFor(0, code)) {
            ADD_FAILURE() << "the tray program serves no toasts: " << tray->Stderr();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return tray;
}

// A timeout of 0 only checks whether the process has already ended; code is written only when it
// ended and the caller passed a pointer.
bool ToastFixture::Ended(ChildProcess& process, int timeoutMs, int* code)
{
    int exitCode = 0;
    const bool ended = process.WaitFor(timeoutMs, exitCode);
    if (ended && code != nullptr) {
        *code = exitCode;
    }
    return ended;
}

// Rereads the whole file on each call; empty lines, such as the one after the final newline, are
// skipped, and a line that is not a JSON object yields an empty QJsonObject.
std::vector<QJsonObject> ToastFixture::Records() const
{
    std::vector<QJsonObject> records;
    const QByteArray bytes = QByteArray::fromStdString(ReadFileBytes(recordPath_));
    for (const QByteArray& line : bytes.split('\n')) {
        if (!line.isEmpty()) {
            records.push_back(QJsonDocument::fromJson(line).object());
        }
    }
    return records;
}

// Keeps the records whose call field equals call, in file order; for example, Calls("Ready") after
// two StartServer calls holds two records.
std::vector<QJsonObject> ToastFixture::Calls(const QString& call) const
{
    std::vector<QJsonObject> calls;
    for (const QJsonObject& record : Records()) {
        if (record["call"].toString() == call) {
            calls.push_back(record);
        }
    }
    return calls;
}

// Scans the file before checking the deadline, so a timeout of 0 still returns a record that is
// already there; otherwise it polls every 10 ms, and the first match in file order wins.
QJsonObject ToastFixture::WaitForRecord(const std::function<bool(const QJsonObject&)>& pred, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (const QJsonObject& record : Records()) {
            if (pred(record)) {
                return record;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return QJsonObject();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// If several toasts share an id, the earliest recorded Notify is returned.
QJsonObject ToastFixture::WaitForNotify(const QString& toastId, int timeoutMs) const
{
    return WaitForRecord(
        [&](const QJsonObject& r) {
            return r["call"].toString() == "Notify" && r["hints"].toObject()["x-norvane-toast-id"].toString() == toastId;
        },
        timeoutMs);
}

// Strips trailing newlines and carriage returns, so an output of "signal\n" comes back as
// "signal".
std::string ToastFixture::Invoke(qint64 id, const std::string& key)
{
    std::string out;
    ChildProcess::Run(ServerPath(), {"--invoke", std::to_string(id), key}, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

// The exit code is discarded, so callers judge only by the trimmed output.
std::string ToastFixture::Control(const std::vector<std::string>& args)
{
    std::string out;
    ChildProcess::Run(ServerPath(), args, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

std::string ToastFixture::LogText() const
{
    // Read fresh on each call; the path comes from MachinePaths, not from root_.
    return ReadFileBytes(platform::MachinePaths::DataDir() + "/NorvaneSettings.log");
}

// Checks before looking at the deadline, so text already logged returns true even with a timeout
// of 0.
bool ToastFixture::WaitForLog(const std::string& text, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (LogText().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
