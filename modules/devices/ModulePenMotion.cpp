/*
 * Drives a pen through a companion program and the firmware. Support is decided once from a
 * firmware request and the HID device list. Switching on stores the setting and, with Bluetooth
 * on, starts the companion on a worker thread with an argument for the pen's position. Requests
 * reach the companion as window messages looked up by name. Clients and the companion report back
 * through custom-data keys, which update the atomics for connection, position and battery and the
 * tray and toast notices, and which also hold per-application gesture settings. A watcher on the
 * Bluetooth key and two one-shot timers react to Bluetooth and display changes. StopWork must
 * finish before the final close, so no worker can start a companion after it.
 */
#include "modules/devices/ModulePenMotion.h"

#include "foundation/Logger.h"
#include "foundation/RegistryKey.h"
#include "foundation/SettingsDataBase.h"
#include "foundation/SysUtil.h"
#include "messaging/EventHelper.h"
#include "messaging/SerializeUtil.h"
#include "modules/devices/PenActionTable.h"
#include "modules/framework/BMIHandler.h"
#include "modules/power/FirmwareRequest.h"
#include "platform/InputDeviceList.h"
#include "platform/RemoteWindow.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cwctype>

namespace {

constexpr std::array<uint8_t, 16> kFeatureId = {0x20, 0xC4, 0x22, 0xFF, 0x25, 0x22, 0xDD, 0x45,
                                                0xA0, 0xB5, 0xA6, 0x27, 0x23, 0x66, 0xD7, 0x7E};
// Either substring anywhere in an HID instance id counts as the pen's device.
constexpr const wchar_t* kHidIds[] = {L"WCOM0120", L"WCOM0121"};
// Counts the one-second checks RestartCompanion makes for the companion's window to disappear.
constexpr int kRestartTries = 5;

// actions[i] is written under PenActionTable::kGestures[i], so kGestures needs at least eight
// names.
struct DefaultRow {
    const wchar_t* app;
    std::array<int, 8> actions;
};
constexpr std::array<DefaultRow, 6> kDefaults = {{
    {L"GLOBAL", {25, 26, 27, 28, 29, 30, 3, 5}},
    {L"POWERPOINT", {6, 32, 0, 0, 2, 4, 0, 0}},
    {L"NORVANEAPPS.RECORDER", {33, 34, 0, 0, 0, 0, 0, 0}},
    {L"MICROSOFT.WINDOWS.PHOTOS", {0, 0, 0, 0, 21, 22, 16, 17}},
    {L"NORVANEAPPS.PHOTOALBUM", {0, 0, 0, 0, 21, 22, 0, 0}},
    {L"MILLIE", {25, 30, 23, 24, 21, 22, 3, 5}},
}};

// sent selects SendMessage, which waits for the companion's result; otherwise the message is
// posted and only delivery is reported.
struct Request {
    const wchar_t* name;
    uint32_t message;
    bool sent;
};
// Names are distinct, so the lookup in RequestPenMotion finds at most one entry; unpair and close
// are sent, but their result is replaced by 0.
constexpr std::array<Request, 7> kRequests = {{
    {L"StyloGetConnect", ModulePenMotion::kMsgGetConnect, true},
    {L"StyloBatteryLevel", ModulePenMotion::kMsgBatteryLevel, true},
    {L"StyloReset", ModulePenMotion::kMsgReset, false},
    {L"StyloIn", ModulePenMotion::kMsgIn, false},
    {L"StyloOut", ModulePenMotion::kMsgOut, false},
    {L"StyloUnpair", ModulePenMotion::kMsgUnpair, true},
    {L"StyloClose", ModulePenMotion::kMsgClose, true},
}};

std::wstring AppSection(const std::wstring& app) { return std::wstring(ModulePenMotion::kAppSectionPrefix) + app; }

// A plain decimal number (digits only) within [min, max].
bool ParseDecimal(const std::wstring& text, int min, int max, int& out)
{
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; })) {
        return false;
    }
    const int v = std::stoi(text);
    if (v < min || v > max) {
        return false;
    }
    out = v;
    return true;
}

EventHelper& Events() { return EventHelper::Instance(); }

}  // namespace

// Both timers exist from construction, and StopWork installs fresh ones, so StartTimer always
// finds an object to start.
ModulePenMotion::ModulePenMotion()
    : displayOnTimer_(std::make_shared<RepeatTimer>()), bluetoothOffTimer_(std::make_shared<RepeatTimer>())
{
}

ModulePenMotion::~ModulePenMotion()
{
    // Must come first: once StopWork has run, no worker can start a companion that the close below
    // would miss.
    StopWork();
    // A companion this object started does not outlive it.
    if (launched_.load()) {
        RequestPenMotion(L"StyloClose");
    }
}

void ModulePenMotion::StopWork()
{
    // Set before anything else, so StartCompanion refuses new starts and RestartCompanion's
    // waiting loop ends early; only OnServiceStart clears it.
    stopping_.store(true);
    std::shared_ptr<RepeatTimer> displayOn;
    std::shared_ptr<RepeatTimer> bluetoothOff;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Fresh timers replace the old ones, so a StartTimer after this still finds a timer; the
        // old ones are released below, outside the mutex.
        displayOn = std::exchange(displayOnTimer_, std::make_shared<RepeatTimer>());
        bluetoothOff = std::exchange(bluetoothOffTimer_, std::make_shared<RepeatTimer>());
    }
    // Outside the mutex: the watcher's callback and the timers' actions take it.
    if (watcher_) {
        watcher_->Stop();
    }
    displayOn.reset();
    bluetoothOff.reset();
    // Joined last: the starter may still be polling for the companion's window, and the resetter
    // may still be posting its reset request.
    for (std::thread* worker : {&starter_, &resetter_}) {
        if (worker->joinable()) {
            worker->join();
        }
    }
}

// ---- firmware and devices ------------------------------------------------------

bool ModulePenMotion::OnSupport()
{
    // The result stays fixed for the life of the process, even if the pen's device appears later.
    static std::once_flag once;
    static std::atomic<int> cache {-1};
    // Computed once; a second caller waits for the first rather than reading "not yet".
    std::call_once(once, [] {
        int supported = 0;
        uint8_t request[BMIHandler::kSize256] = {};
        BMIHandler::Fill(request, sizeof(request), 0x91, {});
        std::copy(kFeatureId.begin(), kFeatureId.end(), request + BMIHandler::kDataByte);
        request[21] = 0x50;
        bool done = false;
        {
            // The handle lives only within this scope and is released before the HID scan.
            auto bmi = BMIHandler::Open();
            done = bmi->IsOpened() && bmi->CallFunc_256(request);
        }
        // A nonzero byte 25 in the answer is taken as success, the same test ModuleBTStylo uses.
        if (done && request[25] != 0) {
            LogDebug(L"ModulePenMotion::OnSupport - BMI KeyGen Success");
            if (CheckHIDDevice(kHidIds, std::size(kHidIds))) {
                LogDebug(L"ModulePenMotion::OnSupport - CheckHIDDevice Success");
                supported = 1;
            }
        }
        cache.store(supported);
    });
    return cache.load() == 1;
}

bool ModulePenMotion::CheckHIDDevice(const wchar_t* const* ids, size_t count)
{
    for (const std::string& instance : platform::InputDeviceList::HidInstanceIds()) {
        // Each id is cut to 255 bytes before conversion; the first id that contains any of the
        // given substrings ends the search.
        const std::wstring id = platform::StringConv::Utf8ToWide(instance.substr(0, 255));
        LogDebug(L"ModulePenMotion::CheckHIDDevice:" + id);
        for (size_t i = 0; i < count; ++i) {
            if (id.find(ids[i]) != std::wstring::npos) {
                return true;
            }
        }
    }
    return false;
}

int ModulePenMotion::CheckPenInOut()
{
    FirmwareRequest fw;
    int position = -1;
    // -1 when the call fails or D(0) is 0xFF. Otherwise bit 0 of D(2) picks the position:
    // D(2)=0x03 gives 0 and D(2)=0x02 gives 1. StartCompanion maps 0 to "-PENIN" and 1 to
    // "-PENOUT".
    if (fw.Call(0x7A, {0x82, 0x88, 0x81}) && fw.Done() && fw.D(0) != 0xFF) {
        position = (fw.D(2) & 0x01) != 0 ? 0 : 1;
    }
    LogDebug(L"ModulePenMotion::CheckPenInOut = " + std::to_wstring(position));
    return position;
}

bool ModulePenMotion::BluetoothOn() { return GetBluetoothPanelState() == 1; }

void ModulePenMotion::OnFirmwareInit()
{
    if (Support()) {
        SetAABB(0x7A);
    }
}

// ---- the companion -------------------------------------------------------------

int ModulePenMotion::RequestPenMotion(const std::wstring& request)
{
    LogDebug(L"ModulePenMotion::RequestPenMotion - " + request);
    const Request* entry = nullptr;
    // Scans the whole table; an unknown name returns -1 before any window lookup.
    for (const Request& r : kRequests) {
        if (request == r.name) {
            entry = &r;
        }
    }
    if (entry == nullptr) {
        return -1;
    }
    // Without the companion's window every request gives -1, so battery_ can hold -1.
    auto window = platform::RemoteWindow::Find(kCompanionClass, kCompanionTitle);
    if (!window) {
        LogError(L"ModulePenMotion::RequestPenMotion - Not Found PenMotion");
        return -1;
    }
    if (!entry->sent) {
        return window->Post(entry->message, 0, 0) == platform::SystemError::kSuccess ? 0 : -1;
    }
    int32_t result = 0;
    if (window->SendMessage(entry->message, 0, 0, result) != platform::SystemError::kSuccess) {
        LogError(L"ModulePenMotion::RequestPenMotion - Not Found PenMotion");
        return -1;
    }
    // Any other sent request returns the companion's own result, such as the connection state or
    // the battery level.
    return entry->message == kMsgUnpair || entry->message == kMsgClose ? 0 : result;
}

void ModulePenMotion::StartWorker(std::thread& worker, std::function<void()> job)
{
    // The workers never take the module mutex, so waiting for the last one here is safe.
    if (worker.joinable()) {
        worker.join();
    }
    worker = std::thread(std::move(job));
}

void ModulePenMotion::StartCompanion(int position)
{
    const std::wstring argument = position == 0 ? L"-PENIN" : position == 1 ? L"-PENOUT" : L"-PENFAIL";
    if (stopping_.load()) {
        LogDebug(L"ModulePenMotion::StartCompanion - the module stops, none started");
        return;
    }
    // Only one start can be pending; the worker clears the flag as its last step, so a later call
    // can start another.
    if (companionPending_.exchange(true)) {
        LogDebug(L"ModulePenMotion::StartCompanion - a start is pending");
        return;
    }
    StartWorker(starter_, [this, argument] {
        // A companion that already has its window is reused, and launched_ stays as it was.
        if (platform::RemoteWindow::Find(kCompanionClass, kCompanionTitle)) {
            LogDebug(L"ModulePenMotion::StartCompanion - the companion answers already");
        } else {
            SysUtil::CreateProcessUser(GetModuleDir() + L"/" + kCompanionProgram, argument);
            // launched_ is set only when the last system error reads success, and it is what the
            // destructor checks before closing the companion.
            if (platform::SystemError::GetLast() == platform::SystemError::kSuccess) {
                launched_.store(true);
                WaitForCompanionWindow();
            }
        }
        companionPending_.store(false);
    });
}

void ModulePenMotion::WaitForCompanionWindow()
{
    // The companion opens its window a moment after it starts; until then a close would miss it.
    constexpr auto kStep = std::chrono::milliseconds(20);
    // Polls every 20 ms until the window appears or kStartWaitMilliseconds pass; a timeout only
    // logs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMilliseconds);
    while (!platform::RemoteWindow::Find(kCompanionClass, kCompanionTitle)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            LogError(L"ModulePenMotion::StartCompanion - the companion's window did not open");
            return;
        }
        std::this_thread::sleep_for(kStep);
    }
}

// ---- state and notices ---------------------------------------------------------

void ModulePenMotion::SetPenState(int state)
{
    connection_.store(state);
    Events().RefreshClient();
    const int position = position_.load();
    std::wstring tray;
    bool clearToast = false;
    // With the pen out (position 1), the tray follows on/off and the connection; with it in or
    // unknown, only connecting is shown and everything else clears. A state other than 0, 1 or 2
    // with the pen out sends no tray update.
    if (position == 1) {
        if (GetOnOff() == 0) {
            tray = L"TRAY_PENMOT_OFF";
        } else if (state == 0) {
            tray = L"TRAY_PENMOT_DISCONNECT";
        } else if (state == 1) {
            // The cast makes a -1 level (no answer) count as high: level 29 gives CONNECTLOW,
            // while 30 or -1 give CONNECTED.
            tray = static_cast<unsigned>(battery_.load()) > 29 ? L"TRAY_PENMOT_CONNECTED" : L"TRAY_PENMOT_CONNECTLOW";
            clearToast = true;
        } else if (state == 2) {
            tray = L"TRAY_PENMOT_CONNECTING";
        }
    } else if (state == 2) {
        tray = L"TRAY_PENMOT_CONNECTING";
    } else {
        tray = L"TRAY_PENMOT_CLEAR";
        clearToast = state == 1;
    }
    if (!tray.empty()) {
        Events().TrayUpdate(tray);
    }
    if (clearToast) {
        Events().ClearToast(L"TOAST_STYLO");
    }
}

void ModulePenMotion::OnConnect(const std::wstring& notice)
{
    LogDebug(L"ModulePenMotion::OnConnect:" + notice);
    // Notices other than these four are ignored and leave the state as it is.
    if (notice == L"CONNECTION_CONNECTED") {
        battery_.store(RequestPenMotion(L"StyloBatteryLevel"));
        SetPenState(1);
    } else if (notice == L"CONNECTION_DISCONNECTED" || notice == L"CONNECTION_FAILED") {
        SetPenState(0);
    } else if (notice == L"CONNECTION_STARTED") {
        connection_.store(2);
        Events().RefreshClient();
        Events().TrayUpdate(position_.load() == 1 && GetOnOff() == 0 ? L"TRAY_PENMOT_OFF" : L"TRAY_PENMOT_CONNECTING");
    }
}

void ModulePenMotion::OnPenMoved(int position)
{
    position_.store(position);
    // Both queries go to the companion, and with no companion both come back as -1.
    const int state = RequestPenMotion(L"StyloGetConnect");
    battery_.store(RequestPenMotion(L"StyloBatteryLevel"));
    SetPenState(state);
    if (GetOnOff() == 0) {
        return;
    }
    // With the pen in (position 0), a recovery is tried when Bluetooth is on but the pen is not
    // connected; the companion then learns of the move.
    if (position == 0) {
        if (BluetoothOn() && state != 1) {
            RecoverPenMotion();
        }
        RequestPenMotion(L"StyloIn");
        return;
    }
    if (BluetoothOn() && state != 1) {
        Events().ShowToast(L"TOAST_STYLO_DISCONN");
        RecoverPenMotion();
    } else if (const int level = battery_.load(); level >= 0 && level <= 29) {
        Events().ShowToast(L"TOAST_STYLO_LOWBATT");
    }
    RequestPenMotion(L"StyloOut");
}

void ModulePenMotion::OnReset(std::wstring& value)
{
    // Refused while the pen is out: value becomes "-1" as the answer to the caller.
    if (CheckPenInOut() == 1) {
        value = L"-1";
        Events().ShowToast(L"TOAST_STYLO_INSERT");
        return;
    }
    SetPenState(0);
    // Runs on resetter_, which StopWork joins.
    StartWorker(resetter_, [] { RequestPenMotion(L"StyloReset"); });
}

// Starts the companion again through SetOnOff(1) only when the setting is on, Bluetooth is on and
// no NorvanePenMotion.exe process is running.
void ModulePenMotion::RecoverPenMotion()
{
    LogDebug(L"ModulePenMotion::RecoverPenMotion Start");
    if (GetOnOff() == 0) {
        return;
    }
    LogDebug(L"ModulePenMotion::RecoverPenMotion Setting On");
    if (!BluetoothOn()) {
        return;
    }
    LogDebug(L"ModulePenMotion::RecoverPenMotion Bt On");
    if (SysUtil::IsAtoRunning(L"NorvanePenMotion.exe")) {
        return;
    }
    LogDebug(L"ModulePenMotion::RecoverPenMotion Process is not running");
    SetOnOff(1);
}

void ModulePenMotion::RestartCompanion()
{
    if (GetOnOff() != 1) {
        return;
    }
    RequestPenMotion(L"StyloClose");
    constexpr int kStepsPerTry = 10;
    // Up to kRestartTries checks, each one second apart, in 100 ms steps. The first check (i = 9)
    // that finds no window switches the module on again; if the window stays for all five seconds,
    // nothing restarts.
    for (int i = 0; i < kRestartTries * kStepsPerTry; ++i) {
        // One-second tries in short steps: a stopping module does not wait them out.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kStepsPerTry));
        if (stopping_.load()) {
            return;
        }
        if ((i + 1) % kStepsPerTry == 0 && !platform::RemoteWindow::Find(kCompanionClass, kCompanionTitle)) {
            SetOnOff(1);
            return;
        }
    }
}

// ---- timers and the Bluetooth watcher -------------------------------------------

void ModulePenMotion::StartTimer(std::shared_ptr<RepeatTimer> ModulePenMotion::*timer, std::function<void()> action)
{
    std::shared_ptr<RepeatTimer> t;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // The copy is taken under the mutex and keeps the timer alive, even if StopWork swaps it
        // out meanwhile.
        t = this->*timer;
    }
    // A one-shot delay: the action stops its own timer first.
    RepeatTimer* raw = t.get();
    // The action runs once, kDelaySeconds after the start.
    raw->Start(
        [raw, action] {
            raw->Stop();
            action();
        },
        kDelaySeconds);
}

void ModulePenMotion::OnBluetoothOffTimer()
{
    // The mutex is recursive because CustomData below can come back into OnCustomData, which takes
    // it again.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!BluetoothOn()) {
        if (position_.load() == 1) {
            Events().ShowToast(L"TOAST_STYLO_BTOFF");
        }
        // Runs the "BtOff" key: state 0 and a close of the companion.
        CustomData(L"BtOff");
    }
    Events().RefreshClient();
}

bool ModulePenMotion::OnBluetoothChanged(void* context, const std::string& /*keyDir*/)
{
    // context is the module passed to the watcher's Start in OnServiceStart.
    auto* self = static_cast<ModulePenMotion*>(context);
    bool startTimer = false;
    {
        std::lock_guard<std::recursive_mutex> lock(self->mutex_);
        // Only when the pen is switched on: Bluetooth coming on asks for a companion restart, and
        // going off arms the delayed check.
        if (self->GetOnOff() != 0) {
            if (BluetoothOn()) {
                self->CustomData(L"STYLO_REQRESTART");
            } else {
                startTimer = true;
            }
        }
        Events().RefreshClient();
    }
    // Started outside the mutex: a restart waits for the timer's old worker, whose action takes it.
    if (startTimer) {
        self->StartTimer(&ModulePenMotion::bluetoothOffTimer_, [self] { self->OnBluetoothOffTimer(); });
    }
    return true;
}

// ---- module operations ----------------------------------------------------------

void ModulePenMotion::OnServiceStart()
{
    if (!Support()) {
        return;
    }
    // Cleared so that companion starts are allowed again after an earlier StopWork.
    stopping_.store(false);
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Writes the default gesture rows, then applies the stored on/off setting again, which can
        // start the companion.
        CustomData(L"Initialize");
        SetOnOff(GetOnOff());
    }
    RegistryKey key;
    key.SetRoot(RegistryKey::Root::LocalMachine, kBluetoothKey);
    std::string keyDir;
    // If the key can't be opened, no watcher runs and Bluetooth changes go unnoticed.
    if (key.OpenKeyDir(keyDir) != platform::SystemError::kSuccess) {
        return;
    }
    // A watcher from an earlier start is stopped before being replaced.
    if (watcher_) {
        watcher_->Stop();
    }
    watcher_ = std::make_unique<DelegatedRegistryEvent>();
    watcher_->Start(&ModulePenMotion::OnBluetoothChanged, keyDir, this);
}

void ModulePenMotion::OnMonitor(bool displayOn)
{
    // Only a display coming on, with the module supported and switched on, arms the delayed
    // recovery.
    if (!displayOn || GetOnOff() == 0 || !Support()) {
        return;
    }
    StartTimer(&ModulePenMotion::displayOnTimer_, [this] {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        RecoverPenMotion();
    });
}

void ModulePenMotion::OnServiceStop()
{
    if (!Support()) {
        return;
    }
    // Whatever could start a companion first (a close before would miss one they start), then the close.
    StopWork();
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    RequestPenMotion(L"StyloClose");
    // Cleared so that the destructor does not close the companion a second time.
    launched_.store(false);
}

int ModulePenMotion::OnGetOnOff()
{
    std::wstring text;
    if (SettingsDataBase::Get(kSection, L"OnOff", text) != platform::SystemError::kSuccess) {
        // With no stored value, the module counts as on exactly when it is supported.
        return Support() ? 1 : 0;
    }
    return EventHelper::TextToInt(text);
}

void ModulePenMotion::OnSetOnOff(int onOff)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The setting is stored before anything else, so companion calls made further down read the
    // new value.
    SettingsDataBase::Set(kSection, L"OnOff", std::to_wstring(onOff));
    position_.store(CheckPenInOut());
    if (onOff != 1) {
        RequestPenMotion(L"StyloUnpair");
        RequestPenMotion(L"StyloClose");
        SetPenState(0);
    } else if (BluetoothOn()) {
        connection_.store(2);
        StartCompanion(position_.load());
    } else {
        // Bluetooth is off: the state drops to 0 without a tray update and without starting the
        // companion.
        connection_.store(0);
    }
}

int ModulePenMotion::OnGetValue() { return RequestPenMotion(L"StyloBatteryLevel"); }

// Keeps names usable as settings section suffixes: letters, digits, '.' and '_' only, up to
// kMaxAppName. "MICROSOFT.WINDOWS.PHOTOS" passes, while "My App" fails on the blank.
bool ModulePenMotion::IsAppName(const std::wstring& name)
{
    return !name.empty() && name.size() <= kMaxAppName &&
           std::all_of(name.begin(), name.end(), [](wchar_t c) {
               return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'.' ||
                      c == L'_';
           });
}

bool ModulePenMotion::SetGestureAction(const std::wstring& data)
{
    // A missing member reads as empty text and then fails its check.
    const auto members = SerializeUtil::Json2Map(data);
    auto member = [&](const wchar_t* name) {
        auto it = members.find(name);
        return it != members.end() ? it->second : std::wstring();
    };
    const std::wstring app = member(L"App");
    const std::wstring gesture = member(L"Gesture");
    const std::wstring action = member(L"Action");
    int code = -1;
    if (!IsAppName(app)) {
        LogError(L"ModulePenMotion::SetGestureAction - invalid App");
        return false;
    }
    if (PenActionTable::GestureIndex(gesture) < 0) {
        LogError(L"ModulePenMotion::SetGestureAction - invalid Gesture");
        return false;
    }
    // Action must be a plain decimal from 0 to 1000 that PenActionTable knows. The text is stored
    // as given, so "032" passes as 32 and is stored as "032".
    if (!ParseDecimal(action, 0, 1000, code) || PenActionTable::Find(code) == nullptr) {
        LogError(L"ModulePenMotion::SetGestureAction - invalid Action");
        return false;
    }
    // Example: App "POWERPOINT", Gesture g and Action "32" store "32" under the key g in the
    // section kAppSectionPrefix + "POWERPOINT".
    SettingsDataBase::Set(AppSection(app), gesture, action);
    return true;
}

void ModulePenMotion::WriteDefaults()
{
    for (const DefaultRow& row : kDefaults) {
        std::wstring useApp;
        // A section that already has any UseApp value is left alone, so stored choices survive
        // restarts.
        if (SettingsDataBase::Get(AppSection(row.app), L"UseApp", useApp) == platform::SystemError::kSuccess) {
            continue;
        }
        for (size_t i = 0; i < row.actions.size(); ++i) {
            SettingsDataBase::Set(AppSection(row.app), std::wstring(PenActionTable::kGestures[i]),
                                  std::to_wstring(row.actions[i]));
        }
        // Written last, so a row cut short before this point is written again on the next start.
        SettingsDataBase::Set(AppSection(row.app), L"UseApp", L"1");
    }
}

void ModulePenMotion::OnCustomData(std::wstring key, std::wstring& value)
{
    // On an unsupported device every key is refused.
    if (!Support()) {
        RefuseCustomData(key);
        return;
    }
    // Held for every key, including the companion requests and RestartCompanion's wait.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (key == L"STYLO_BATTNOTI") {
        int level = 0;
        // Only whole numbers from 0 to 100 are taken as a battery level.
        if (!ParseDecimal(value, 0, 100, level)) {
            LogError(L"ModulePenMotion::OnBatteryLevel - not a level: " + value);
            RefuseCustomData(key);
            return;
        }
        battery_.store(level);
        LogDebug(L"ModulePenMotion::OnBatteryLevel:" + std::to_wstring(level));
        SetPenState(1);
        if (level < 30 && position_.load() == 1) {
            Events().ShowToast(L"TOAST_STYLO_LOWBATT");
        }
    } else if (key == L"STYLO_CONNECTION") {
        OnConnect(value);
    } else if (key == L"STYLO_REQRESTART") {
        RestartCompanion();
    } else if (key == L"STYLO_RETRY_FAIL") {
        Events().ShowToast(L"TOAST_STYLO_INSERT");
    } else if (key == L"StyloIn") {
        OnPenMoved(0);
    } else if (key == L"StyloOut") {
        OnPenMoved(1);
    } else if (key == L"StyloReset") {
        OnReset(value);
    } else if (key == L"StyloGetConnect") {
        const int answer = RequestPenMotion(L"StyloGetConnect");
        // -1 means no answer, and the last known state is reported instead.
        if (answer != -1) {
            connection_.store(answer);
        }
        value = std::to_wstring(connection_.load());
    } else if (key == L"SetGestureAction") {
        if (!SetGestureAction(value)) {
            RefuseCustomData(key);
        }
    } else if (key == L"SetUseApp" || key == L"SetNoUseApp") {
        if (!IsAppName(value)) {
            LogError(L"ModulePenMotion::OnCustomData - invalid App");
            RefuseCustomData(key);
            return;
        }
        SettingsDataBase::Set(AppSection(value), L"UseApp", key == L"SetUseApp" ? L"1" : L"0");
    } else if (key == L"GetUseApp") {
        std::wstring stored;
        // An invalid name answers with empty text and reads nothing.
        if (!IsAppName(value)) {
            value.clear();
            return;
        }
        SettingsDataBase::Get(AppSection(value), L"UseApp", stored);
        value = stored;
    } else if (key == L"GetGestureAction") {
        std::vector<std::wstring> actions;
        const bool valid = IsAppName(value);
        // One entry per gesture, in kGestures order; empty when the name is invalid or nothing is
        // stored.
        for (std::wstring_view gesture : PenActionTable::kGestures) {
            std::wstring stored;
            if (valid) {
                SettingsDataBase::Get(AppSection(value), std::wstring(gesture), stored);
            }
            actions.push_back(stored);
        }
        value = SerializeUtil::Vec2Json(actions);
    } else if (key == L"Initialize") {
        WriteDefaults();
    } else if (key == L"BtOff") {
        SetPenState(0);
        RequestPenMotion(L"StyloClose");
    } else if (key == L"GetStyloInOut") {
        // Answers -1, 0 or 1, as CheckPenInOut returns them.
        position_.store(CheckPenInOut());
        value = std::to_wstring(position_.load());
    } else if (key == L"StyloNotWorking") {
        Events().ShowToast(L"TOAST_STYLO_NOTWORKING");
    } else {
        RefuseCustomData(key);
    }
}
