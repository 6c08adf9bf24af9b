#include "notify/DlgToast.h"

#include "notify/ToastMsgHandler.h"

#include <QTimer>

DlgToast::DlgToast(std::wstring toastRequest, std::wstring clearRequest)
    : toastRequest_(std::move(toastRequest)), clearRequest_(std::move(clearRequest))
{
}

int DlgToast::DoModal()
{
    OnInitDialog();
    loop_.exec();
    return 0;
}

void DlgToast::OnInitDialog()
{
    if (!toastRequest_.empty()) {
        QTimer::singleShot(kFirstStepMs, &loop_, [this] { OnTimer(0); });
    } else if (!clearRequest_.empty()) {
        QTimer::singleShot(kFirstStepMs, &loop_, [this] { OnTimer(1); });
    } else {
        QTimer::singleShot(kLingerMs, &loop_, [this] { OnTimer(2); });
    }
}

void DlgToast::OnTimer(int timer)
{
    switch (timer) {
    case 0:
        ToastMsgHandler::Show(toastRequest_);
        QTimer::singleShot(kLingerMs, &loop_, [this] { OnTimer(2); });
        break;
    case 1:
        ToastMsgHandler::ClearToast(clearRequest_);
        QTimer::singleShot(kLingerMs, &loop_, [this] { OnTimer(2); });
        break;
    default:
        loop_.quit();
        break;
    }
}
