#pragma once

#include "tests/notify/PrivateSessionBus.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <QJsonObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// One test on its own machine root and session bus, with the recording
// notification server running and file logging switched on (English texts).
class ToastFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts (or restarts) the recording server; markup: it advertises "body-markup".
    void StartServer(bool markup = true);

    // Runs the real executable with args to its end; returns its exit code.
    int RunApp(const std::vector<std::string>& args);
    // Starts it without waiting.
    std::unique_ptr<testsupport::ChildProcess> StartApp(const std::vector<std::string>& args);

    // The calls the server recorded so far, in order.
    std::vector<QJsonObject> Records() const;
    std::vector<QJsonObject> Calls(const QString& call) const;
    // Waits until a record satisfies pred; returns it (empty object on time-out).
    QJsonObject WaitForRecord(const std::function<bool(const QJsonObject&)>& pred, int timeoutMs = 10000) const;
    // The Notify record of a toast id (x-norvane-toast-id).
    QJsonObject WaitForNotify(const QString& toastId, int timeoutMs = 10000) const;

    // Asks the server to click key on notification id; returns the route it took.
    std::string Invoke(qint64 id, const std::string& key);

    // The shared log file of the executable's runs.
    std::string LogText() const;
    // Waits until the log holds text.
    bool WaitForLog(const std::string& text, int timeoutMs = 10000) const;

    static std::string AppPath();
    static std::string ServerPath();

    std::unique_ptr<testsupport::TestMachineRoot> root_;
    std::unique_ptr<testsupport::PrivateSessionBus> bus_;
    std::unique_ptr<testsupport::ChildProcess> server_;
    std::string recordPath_;
};
