#include "tests/notify/ToastFixture.h"

#include "foundation/SettingsDataBase.h"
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
    root_ = std::make_unique<TestMachineRoot>();
    ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Debug", L"1"), 0u);
    ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Lang", L"0409"), 0u);
    // We are the user at the console, so a privileged run starts programs as us.
    testsupport::WriteFileBytes(root_->Resolve("/run/systemd/sessions/c1"),
                                "UID=" + std::to_string(geteuid()) + "\nSTATE=active\nCLASS=user\n");
    testsupport::WriteFileBytes(root_->Resolve("/run/systemd/seats/seat0"), "ACTIVE=c1\n");
    const std::string serviceFile = ToastNotificationActivator::ServiceFilePath();
    ASSERT_FALSE(serviceFile.empty());
    bus_ = std::make_unique<testsupport::PrivateSessionBus>(root_->Path(),
                                                            std::filesystem::path(serviceFile).parent_path().string());
    ASSERT_TRUE(bus_->IsRunning());
    recordPath_ = root_->Path() + "/notifications.jsonl";
    StartServer();
}

void ToastFixture::TearDown()
{
    if (server_) {
        server_->Kill(SIGTERM);
        server_->Wait();
    }
    if (root_) {
        testsupport::KillProcessesOfRoot(root_->Path());
    }
    server_.reset();
    bus_.reset();
    root_.reset();
}

void ToastFixture::StartServer(bool markup)
{
    if (server_) {
        server_->Kill(SIGTERM);
        server_->Wait();
        server_.reset();
    }
    const size_t readyBefore = Calls("Ready").size();
    server_ = std::make_unique<ChildProcess>();
    std::vector<std::string> args{"--record", recordPath_};
    if (!markup) {
        args.push_back("--no-markup");
    }
    ASSERT_TRUE(server_->Start(ServerPath(), args, {}, root_->Path()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Calls("Ready").size() == readyBefore) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << server_->Stderr();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int ToastFixture::RunApp(const std::vector<std::string>& args)
{
    return ChildProcess::Run(AppPath(), args);
}

std::unique_ptr<ChildProcess> ToastFixture::StartApp(const std::vector<std::string>& args)
{
    auto child = std::make_unique<ChildProcess>();
    EXPECT_TRUE(child->Start(AppPath(), args, {}, root_->Path()));
    return child;
}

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

QJsonObject ToastFixture::WaitForNotify(const QString& toastId, int timeoutMs) const
{
    return WaitForRecord(
        [&](const QJsonObject& r) {
            return r["call"].toString() == "Notify" && r["hints"].toObject()["x-norvane-toast-id"].toString() == toastId;
        },
        timeoutMs);
}

std::string ToastFixture::Invoke(qint64 id, const std::string& key)
{
    std::string out;
    ChildProcess::Run(ServerPath(), {"--invoke", std::to_string(id), key}, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

std::string ToastFixture::LogText() const
{
    return ReadFileBytes(platform::MachinePaths::DataDir() + "/NorvaneSettings.log");
}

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
