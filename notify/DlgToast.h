#pragma once

#include <QEventLoop>

#include <string>

// The toast run's hidden window: it never shows anything. On start it runs
// the toast request or the clear request and closes itself one second later,
// which gives the notification service time to deliver a click to us.
class DlgToast {
public:
    static constexpr int kFirstStepMs = 10;
    static constexpr int kLingerMs = 1000;

    DlgToast(std::wstring toastRequest, std::wstring clearRequest);

    // Runs until the window closes (needs the application object); returns 0.
    int DoModal();

private:
    void OnInitDialog();
    void OnTimer(int timer);

    const std::wstring toastRequest_;
    const std::wstring clearRequest_;
    QEventLoop loop_;
};
