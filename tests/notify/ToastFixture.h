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
// The executable's runs log to NorvaneSettings.log, the tray program (the
// toast owner) to its standard error.
class ToastFixture : public ::testing::Test {
public:
    // How long a toast run that shows its own toast waits for it.
    enum class Linger {
        Second,  // one second (the test hook), as the runs did before they waited for their toast
        Full,    // the run's own limit (ten minutes)
    };

protected:
    void SetUp() override;
    void TearDown() override;

    // Starts (or restarts) the recording server; markup: it advertises
    // "body-markup"; signalsOnly: it keeps to the standard signals, sent to
    // the sender of the toast alone.
    void StartServer(bool markup = true, bool signalsOnly = false);

    // Runs the real executable with args to its end; returns its exit code.
    int RunApp(const std::vector<std::string>& args);
    // Starts it without waiting.
    std::unique_ptr<testsupport::ChildProcess> StartApp(const std::vector<std::string>& args,
                                                        Linger linger = Linger::Second);
    // Starts the tray program, the session's toast owner, and waits until it serves toasts.
    std::unique_ptr<testsupport::ChildProcess> StartOwner();
    // True once process has ended within timeoutMs (its exit code in code).
    static bool Ended(testsupport::ChildProcess& process, int timeoutMs, int* code = nullptr);

    // The calls the server recorded so far, in order.
    std::vector<QJsonObject> Records() const;
    std::vector<QJsonObject> Calls(const QString& call) const;
    // Waits until a record satisfies pred; returns it (empty object on time-out).
    QJsonObject WaitForRecord(const std::function<bool(const QJsonObject&)>& pred, int timeoutMs = 10000) const;
    // The Notify record of a toast id (x-norvane-toast-id).
    QJsonObject WaitForNotify(const QString& toastId, int timeoutMs = 10000) const;

    // Asks the server to click key on notification id; returns the route it took.
    std::string Invoke(qint64 id, const std::string& key);
    // Runs the server program with a control switch (--dismiss, --emit, --forge); returns its output line.
    std::string Control(const std::vector<std::string>& args);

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
