/*
 * Adds a sync switch to the base easy-connect view. Read adds the cloud text and sync state from
 * the local module's custom data, Show sets the switch, and DrawExtra lays the switch out below
 * the base content. Toggling the switch does one of two things: if no handler is registered for
 * the sync scheme, it puts the switch back and shows the install popup; otherwise it opens the
 * scheme URI and starts a worker thread that watches the sync program. An OK result on that popup,
 * reported through OnPopupClose, opens the store URI. Both the destructor and OnDestroy call
 * StopSyncWait, which stops and joins the worker.
 */
#include "ui/settings/ViewEasyConnect2.h"

#include "foundation/LocalizedString.h"
#include "foundation/Logger.h"
#include "foundation/SysUtil.h"
#include "messaging/EventHelper.h"
#include "messaging/SerializeUtil.h"
#include "modules/framework/IModule.h"
#include "modules/framework/ModuleRegistry.h"
#include "platform/StringConv.h"
#include "platform/UriSchemeHandler.h"
#include "ui/toolkit/FocusManager.h"

#include <chrono>
#include <map>

namespace {

// Base gap in unscaled units; DrawExtra leaves twice this, passed through Scaled, below the sync
// block.
constexpr float kGap = 10.0f;
// How long the sync program may take to appear after its URI was opened.
constexpr std::chrono::seconds kSyncAppearWait {10};
// Interval between process checks; StopSyncWait cuts a pending interval short through the
// condition variable.
constexpr std::chrono::milliseconds kSyncPoll {100};

// Returns an empty string when no module of the base view's type is registered, otherwise whatever
// the module leaves in value.
std::wstring LocalCustomData(const wchar_t* key)
{
    std::wstring value;
    if (IModule* module = GetModule(ViewEasyConnect::kModuleType)) {
        module->CustomData(key, value);
    }
    return value;
}

}  // namespace

// The worker must be joined before the members go, because its lambda captures this and uses
// waitMutex_ and waitRunning_; destroying a joinable std::thread would also terminate the program.
ViewEasyConnect2::~ViewEasyConnect2() { StopSyncWait(); }

ViewInfoRecord ViewEasyConnect2::GetInfo()
{
    ViewInfoRecord info = ViewEasyConnect::GetInfo();
    // Keeps the base view's listing but moves it to its own page.
    info.page = 12;
    return info;
}

bool ViewEasyConnect2::IsSupported()
{
    return IsSecondViewVersion() && EventHelper::Instance().Support(kModuleType);
}

void ViewEasyConnect2::CreateControls()
{
    ViewEasyConnect::CreateControls();
    sync_.Create(GetSafeHwnd(), kIdSync);
    sync_.SetTexts(GetLocalizedString(L"PC_NORVANESETTINGS_COMMON_BTN_ON"),
                   GetLocalizedString(L"PC_NORVANESETTINGS_COMMON_BTN_OFF"), 15);
    sync_.SetWindowText(GetLocalizedString(L"PC_NORVANESETTINGS_QUICKCONNECT_BTSYNC"));
    PopupRecord record;
    record.id = kPopupInstall;
    record.title = GetLocalizedString(L"PC_NORVANESETTINGS_INSTALLBTSYNC");
    record.message = GetLocalizedString(L"PC_NORVANESETTINGS_INSTALLBTSYNC_DESC");
    record.okText = GetLocalizedString(L"PC_NORVANESETTINGS_INSTALLBTSYNC_STORE");
    record.cancelText = GetLocalizedString(L"PC_NORVANESETTINGS_COMMON_BTN_CANCEL");
    install_.SetRecord(record);
}

ViewEasyConnect::State ViewEasyConnect2::Read()
{
    State state = ViewEasyConnect::Read();
    state.cloud = LocalCustomData(L"GetNCloud");
    // Any answer other than exactly "1" reads as off, including the empty one given when the
    // module is missing.
    state.syncOn = LocalCustomData(L"GetSyncStatus") == L"1";
    return state;
}

void ViewEasyConnect2::Show(const State& state)
{
    sync_.SetOn(state.syncOn);
    ViewEasyConnect::Show(state);
}

int ViewEasyConnect2::DrawExtra(QPainter& target, const QRect& rect, int top)
{
    const int bottom =
        DrawToggleBlock(target, rect, sync_, GetLocalizedString(L"PC_NORVANESETTINGS_QUICKCONNECT_BTSYNC"),
                        GetLocalizedString(L"PC_NORVANESETTINGS_QUICKCONNECT_BTSYNC_DESC_V2"), top);
    // Returns the bottom of the toggle block plus a scaled gap of 20 units, which is the next free
    // top position.
    return bottom + Scaled(2 * kGap);
}

void ViewEasyConnect2::OnControlEvent(int id, intptr_t value)
{
    if (id != kIdSync) {
        ViewEasyConnect::OnControlEvent(id, value);
        return;
    }
    // value is the switch's new state; nonzero means on.
    const bool on = value != 0;
    if (!platform::UriSchemeHandler::IsInstalled(platform::StringConv::WideToUtf8(kSyncScheme))) {
        LogDebug(L"ViewEasyConnect2::OnSync - the sync app is not installed");
        // The switch has already moved, so it is set back to its previous state and redrawn before
        // the popup appears; nothing is sent.
        sync_.SetOn(!on);
        RequestRender();
        PopupBase::ShowPopup(install_);
        return;
    }
    // For example, switching on gives kSyncScheme followed by ":SYNC_ON".
    const std::wstring uri = std::wstring(kSyncScheme) + L":" + (on ? L"SYNC_ON" : L"SYNC_OFF");
    LogDebug(L"ViewEasyConnect2::OnSync " + uri);
    if (OpenUri(uri)) {
        // The wait starts only when the URI was handed on; a failed open leaves any earlier wait
        // running.
        StartSyncWait();
    }
}

void ViewEasyConnect2::OnEvent(const std::wstring& name, const std::wstring& data)
{
    if (name != L"OnPopupClose") {
        return;
    }
    const std::map<std::wstring, std::wstring> closed = SerializeUtil::Json2Map(data);
    const auto id = closed.find(L"Id");
    const auto result = closed.find(L"Result");
    // Acts only when both keys are present, Id names the install popup and Result is "1"; a
    // cancel, or another popup closing, does nothing.
    if (id != closed.end() && id->second == std::to_wstring(kPopupInstall) && result != closed.end() &&
        result->second == L"1") {
        OpenUri(kStoreUri);
    }
}

void ViewEasyConnect2::StartSyncWait()
{
    // Joins any previous worker first, so that assigning waiter_ never replaces a joinable thread;
    // this also sets waitStop_, which is then cleared below.
    StopSyncWait();
    std::lock_guard<std::mutex> lock(waitMutex_);
    waitStop_ = false;
    // Set under the lock before the thread exists, so SyncWaitRunning reports true at once.
    waitRunning_ = true;
    waiter_ = std::thread([this] {
        // First until the program runs (it may end before we look), then until it has ended.
        const auto appearBy = std::chrono::steady_clock::now() + kSyncAppearWait;
        // Latches once the program has been seen running in any poll.
        bool seen = false;
        std::unique_lock<std::mutex> wait(waitMutex_);
        while (!waitStop_) {
            // The lock is dropped around the process check, so StopSyncWait and SyncWaitRunning
            // are not held up by it.
            wait.unlock();
            const bool running = SysUtil::IsAtoRunning(kSyncProgram);
            wait.lock();
            seen = seen || running;
            // Ends when the program was seen and is now gone, or when it never appeared in time;
            // with 100 ms polls, about 100 checks pass before the ten-second limit gives up.
            if ((seen && !running) || (!seen && std::chrono::steady_clock::now() >= appearBy)) {
                LogDebug(std::wstring(L"ViewEasyConnect2::WaitSync - ") + kSyncProgram + L" has ended");
                break;
            }
            // Sleeps one poll interval but wakes early once waitStop_ is true; the predicate also
            // covers spurious wakeups.
            waitWake_.wait_for(wait, kSyncPoll, [this] { return waitStop_; });
        }
        // Cleared with the lock held on every exit: a stop, the program ending, or the appear
        // timeout.
        waitRunning_ = false;
    });
}

void ViewEasyConnect2::StopSyncWait()
{
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        // Set under the mutex so the worker's predicate cannot miss it between its check and its
        // wait.
        waitStop_ = true;
    }
    waitWake_.notify_all();
    if (waiter_.joinable()) {
        // Blocks until the worker finishes its current poll; a second call finds nothing joinable
        // and returns at once.
        waiter_.join();
    }
}

bool ViewEasyConnect2::SyncWaitRunning()
{
    std::lock_guard<std::mutex> lock(waitMutex_);
    return waitRunning_;
}

void ViewEasyConnect2::OnDestroy()
{
    // Stopped before the base teardown so the worker no longer polls once the view is being
    // destroyed.
    StopSyncWait();
    ViewEasyConnect::OnDestroy();
}

void ViewEasyConnect2::CollectFocusables()
{
    ViewEasyConnect::CollectFocusables();
    Wts::FocusManager::Instance().Add(&sync_);
}
