/*
 * Lets the service drive the earphone companion program: the module starts it, finds its window by
 * class and title, sends or posts numbered messages to it, and keeps the feature's settings.
 * Device ids are checked before they are posted, and toast keys before they are shown. A Bluetooth
 * arrival is matched by the device's name. When that fails and no automatic switch-on has happened
 * yet, a background thread waits kSearchDelay and then looks for the earphones' hardware id among
 * all known devices. companionMutex_ guards the start bookkeeping, and searchMutex_ guards the
 * search thread and its flags.
 */
#include "modules/network/ModuleEasyConnect.h"

#include "foundation/AppUtil.h"
#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "foundation/SysUtil.h"
#include "messaging/EventHelper.h"
#include "platform/BluezClient.h"
#include "platform/RemoteWindow.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <algorithm>
#include <cwchar>
#include <unistd.h>

using platform::SystemError;

namespace {

constexpr const wchar_t* kEarletsName = L"NEBULA EARLETS";
constexpr const wchar_t* kEarletsHardwareId = L"VID&00010075_PID&A013";
constexpr const wchar_t* kToastPrefix = L"TOAST_EARLETS_";
constexpr const wchar_t* kToastGroup = L"TOAST_EARLETS";
constexpr const wchar_t* kBluezPrefix = L"/org/bluez/";
constexpr int64_t kMaxDeviceId = 2147483647;

bool Has(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

// Outside text in a log line: control characters shown as '?', at most 64 characters.
std::wstring Printable(const std::wstring& text)
{
    // Example: a 70-character text keeps its first 64 characters, with "..." appended to show that
    // it was cut.
    std::wstring out = text.substr(0, 64);
    for (wchar_t& c : out) {
        if (c < 0x20 || c == 0x7F) {
            c = L'?';
        }
    }
    return text.size() > 64 ? out + L"..." : out;
}

std::wstring Stored(const wchar_t* key, const wchar_t* fallback)
{
    std::wstring value;
    if (SettingsDataBase::Get(ModuleEasyConnect::kSection, key, value) != SystemError::kSuccess) {
        return fallback;
    }
    return value;
}

bool IsStored(const wchar_t* key)
{
    std::wstring value;
    return SettingsDataBase::Get(ModuleEasyConnect::kSection, key, value) == SystemError::kSuccess;
}

}  // namespace

// stopping_ is set under searchMutex_ before the notify, so a search thread still waiting out its
// delay sees it and ends. The join then waits for a search already inside FindEarlets.
ModuleEasyConnect::~ModuleEasyConnect()
{
    {
        std::lock_guard<std::mutex> lock(searchMutex_);
        stopping_ = true;
    }
    searchWake_.notify_all();
    if (searcher_.joinable()) {
        searcher_.join();
    }
}

// ---- recognition and checks -----------------------------------------------------

bool ModuleEasyConnect::IsEarletsName(const std::wstring& friendlyName)
{
    std::wstring upper = friendlyName;
    // Only ASCII a to z are raised to capitals. The test is then a plain substring search, so the
    // name may sit anywhere in the friendly name.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; });
    return Has(upper, kEarletsName);
}

bool ModuleEasyConnect::IsEarletsHardwareId(const std::wstring& hardwareId)
{
    std::wstring upper = hardwareId;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; });
    return Has(upper, kEarletsHardwareId);
}

bool ModuleEasyConnect::ParseDeviceId(const std::wstring& text, bool withButton, int& id)
{
    std::wstring digits = text;
    const std::wstring button = L"_btn1";
    // The suffix is cut only when the text is longer than it: "42_btn1" gives "42", while "_btn1"
    // alone stays whole and then fails the digit check.
    if (withButton && digits.size() > button.size() &&
        digits.compare(digits.size() - button.size(), button.size(), button) == 0) {
        digits.resize(digits.size() - button.size());
    }
    // With at most ten digits the int64_t sum cannot overflow (9999999999 fits), so "2147483648"
    // is refused by the kMaxDeviceId test below.
    if (digits.empty() || digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; })) {
        return false;
    }
    int64_t value = 0;
    for (wchar_t c : digits) {
        value = value * 10 + (c - L'0');
    }
    if (value > kMaxDeviceId) {
        return false;
    }
    id = static_cast<int>(value);
    return true;
}

bool ModuleEasyConnect::IsShowableToastKey(const std::wstring& key)
{
    return key.size() <= kMaxToastKey &&
           std::none_of(key.begin(), key.end(), [](wchar_t c) { return c < 0x20 || c == 0x7F; });
}

// ---- operations -----------------------------------------------------------------

void ModuleEasyConnect::OnServiceStart()
{
    // A stored on is applied again through SetOnOff when the service starts. With off stored,
    // nothing is done here.
    if (GetOnOff() == 1) {
        SetOnOff(1);
    }
}

bool ModuleEasyConnect::OnSupport()
{
    platform::BluezClient::Objects objects;
    return platform::BluezClient().Read(objects) == SystemError::kSuccess && !objects.adapters.empty();
}

int ModuleEasyConnect::OnGetOnOff() { return Stored(L"OnOff", L"") == L"1" ? 1 : 0; }

void ModuleEasyConnect::OnSetOnOff(int onOff)
{
    SettingsDataBase::Set(kSection, L"OnOff", std::to_wstring(onOff));
    Switch(onOff);
}

void ModuleEasyConnect::Switch(int onOff)
{
    if (onOff != 1) {
        SendToCompanion(kMsgClose);
        return;
    }
    std::wstring tray;
    // The tray setting is read through the module's own GET_QUICKTRAY key, and any answer other
    // than "1" counts as off.
    CustomData(L"GET_QUICKTRAY", tray);
    const bool trayOn = tray == L"1";
    // A running companion is only told the tray state. Otherwise it is started with "TRAY_OFF"
    // when the tray is off, or with an empty argument when it is on.
    if (platform::RemoteWindow::Find(kCompanionClass, kCompanionTitle)) {
        SendToCompanion(trayOn ? kMsgTrayOn : kMsgTrayOff);
    } else {
        StartCompanion(trayOn ? L"" : L"TRAY_OFF");
    }
}

void ModuleEasyConnect::OnCustomData(std::wstring key, std::wstring& value)
{
    // Every key, reads included, is refused while Support() is false.
    if (!Support()) {
        RefuseCustomData(key);
        return;
    }
    // The keys whose data is a device id (CONNECT also takes the toast button's "_btn1").
    struct Posted {
        const wchar_t* key;
        uint32_t message;
    };
    static constexpr Posted kPosted[] = {
        {L"CONNECT", kMsgConnect},          {L"DISCONNECT", kMsgDisconnect}, {L"SYNC_ON", kMsgSyncOn},
        {L"SYNC_OFF", kMsgSyncOff}, {L"RegisterBackgroundTaskFailed", kMsgRegisterFailed},
    };
    for (const Posted& posted : kPosted) {
        if (key == posted.key) {
            int id = 0;
            if (!ParseDeviceId(value, key == L"CONNECT", id)) {
                LogError(L"ModuleEasyConnect::OnCustomData - " + key + L": not a device id: " + Printable(value));
                RefuseCustomData(key);
                return;
            }
            // The parsed number, not the caller's text, goes out as the message's wParam, and only
            // when the companion's window is found.
            PostToCompanion(posted.message, id);
            return;
        }
    }
    if (key == L"GET_QUICKTRAY") {
        value = Stored(L"QUICKTRAY", L"1");
    } else if (key == L"SET_QUICKTRAY") {
        SettingsDataBase::Set(kSection, L"QUICKTRAY", value);
        // The text is stored as given. Only an exact "1" sends the tray-on message; anything else
        // sends tray-off.
        SendToCompanion(value == L"1" ? kMsgTrayOn : kMsgTrayOff);
    } else if (key == L"EVENT_DEVICE_CHANGE") {
        EventHelper::Instance().RefreshClient();
    } else if (key == L"BTHENUM") {
        OnDeviceArrival(value);
    } else if (key == L"RegisterBackgroundTask" || key == L"UnregisterBackgroundTask" || key == L"CopyBLE") {
        EventHelper::Instance().SendToAppService(key);
    } else if (key == L"Close") {
        SendToCompanion(kMsgClose);
    } else if (key == L"ShowEasyPairStartToast") {
        EventHelper::Instance().ShowToast(L"TOAST_EASYPAIR_START");
    } else if (key == L"GetSyncStatus") {
        value = Stored(L"Sync", L"0");
    } else if (key == L"GetNCloud") {
        value = Stored(L"NCloud", L"0");
    } else if (Has(key, kToastPrefix)) {
        // The key is the companion's and carries a device's own name: one line of bounded length only.
        if (!IsShowableToastKey(key)) {
            LogError(L"ModuleEasyConnect::OnCustomData - a toast key that is not one short line: " + Printable(key));
            // The fixed prefix is refused in place of the key, so the rejected text is not passed
            // on.
            RefuseCustomData(L"TOAST_EARLETS_");
            return;
        }
        EventHelper::Instance().ClearToast(kToastGroup);
        EventHelper::Instance().ShowToast(key);
    } else if (Has(key, L"SHOW_EARLETS_ST_PAGE")) {
        ShowSettingsPage();
    }
}

// ---- the companion --------------------------------------------------------------

void ModuleEasyConnect::StartCompanion(const std::wstring& argument)
{
    std::lock_guard<std::mutex> lock(companionMutex_);
    if (platform::RemoteWindow::Find(kCompanionClass, kCompanionTitle)) {
        LogDebug(L"ModuleEasyConnect::StartCompanion - the companion answers already");
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Example: after a start at 0 s, a call at 3 s is skipped as pending, while a call at 6 s,
    // past kStartPending's 5 s, starts the program again if no window answers yet.
    if (started_ && now - startedAt_ < kStartPending) {
        LogDebug(L"ModuleEasyConnect::StartCompanion - a start is pending");
        return;
    }
    LogDebug(L"ModuleEasyConnect::StartCompanion " + argument);
    SysUtil::CreateProcessUser(GetModuleDir() + L"/" + kCompanionProgram, argument);
    started_ = true;
    startedAt_ = now;
}

void ModuleEasyConnect::SendToCompanion(uint32_t message)
{
    const auto window = platform::RemoteWindow::Find(kCompanionClass, kCompanionTitle);
    if (!window) {
        return;
    }
    int32_t result = 0;
    // The message's own result is not used; only a failed status is logged.
    const uint32_t status = window->SendMessage(message, 0, 0, result);
    if (status != SystemError::kSuccess) {
        LogErrorErr(L"ModuleEasyConnect::SendToCompanion " + std::to_wstring(message), status);
    }
    if (message == kMsgClose) {
        // Closed on purpose: the next switch-on may start one at once.
        std::lock_guard<std::mutex> lock(companionMutex_);
        started_ = false;
    }
}

void ModuleEasyConnect::PostToCompanion(uint32_t message, int64_t wParam)
{
    const auto window = platform::RemoteWindow::Find(kCompanionClass, kCompanionTitle);
    if (!window) {
        return;
    }
    const uint32_t status = window->Post(message, wParam, 0);
    if (status != SystemError::kSuccess) {
        LogErrorErr(L"ModuleEasyConnect::PostToCompanion " + std::to_wstring(message), status);
    }
}

// ---- arrivals -------------------------------------------------------------------

bool ModuleEasyConnect::OnOffStored(std::wstring& stored)
{
    // True whenever OnOff has ever been written, whatever its value. This is what tells a feature
    // that was never switched apart from one switched off.
    return SettingsDataBase::Get(kSection, L"OnOff", stored) == SystemError::kSuccess;
}

void ModuleEasyConnect::SwitchOnFirstTime()
{
    SettingsDataBase::Set(kSection, L"FirstPopup", L"1");
    SetOnOff(1);
}

void ModuleEasyConnect::OnDeviceArrival(const std::wstring& path)
{
    std::wstring friendlyName;
    // Only an object of the Bluetooth stack is looked at; anything else is not the earphones.
    if (path.compare(0, std::wcslen(kBluezPrefix), kBluezPrefix) == 0 && IsShowableToastKey(path)) {
        const std::string object = platform::StringConv::WideToUtf8(path);
        platform::BluezClient::Objects objects;
        if (platform::BluezClient().Read(objects) == SystemError::kSuccess) {
            for (const auto& device : objects.devices) {
                // The loop does not stop at a match. The alias is preferred, and the device name
                // is used when the alias is empty.
                if (device.path == object) {
                    friendlyName = platform::StringConv::Utf8ToWide(!device.alias.empty() ? device.alias : device.name);
                }
            }
        }
    }
    // A path that is refused or not found leaves friendlyName empty, which never matches, so the
    // code falls through to the first-popup check.
    if (IsEarletsName(friendlyName)) {
        LogDebug(L"Find Earlets");
        std::wstring onOff;
        // Never stored means switching on for the first time. A stored "1" needs nothing more.
        if (!OnOffStored(onOff)) {
            SwitchOnFirstTime();
        } else if (onOff != L"1") {
            // Switched off by the user: the companion runs without its tray entry.
            StartCompanion(L"TRAY_OFF");
        }
        return;
    }
    LogDebug(L"START FirstPopup");
    if (!IsStored(L"FirstPopup")) {
        ScheduleSearch();
    }
}

void ModuleEasyConnect::ScheduleSearch()
{
    std::lock_guard<std::mutex> lock(searchMutex_);
    // A request made while one is pending is dropped, and none is started once the destructor has
    // set stopping_.
    if (searchPending_ || stopping_) {
        return;
    }
    searchPending_ = true;
    // The last search has ended (searchPending_ was false): its thread only needs joining.
    if (searcher_.joinable()) {
        searcher_.join();
    }
    searcher_ = std::thread([this] {
        {
            std::unique_lock<std::mutex> wait(searchMutex_);
            // wait_for returns true only when stopping_ became true within kSearchDelay, and the
            // search is then dropped. A timeout gives false, and the search runs.
            if (searchWake_.wait_for(wait, kSearchDelay, [this] { return stopping_; })) {
                searchPending_ = false;
                return;
            }
        }
        // Runs without searchMutex_, so the destructor can set stopping_ meanwhile and then waits
        // in join for this call to end.
        FindEarlets();
        std::lock_guard<std::mutex> done(searchMutex_);
        searchPending_ = false;
    });
}

void ModuleEasyConnect::FindEarlets()
{
    LogDebug(L"FIND All Earlets");
    platform::BluezClient::Objects objects;
    if (platform::BluezClient().Read(objects) != SystemError::kSuccess) {
        return;
    }
    for (const auto& device : objects.devices) {
        const std::string id = platform::BluezClient::HardwareId(device.modalias);
        if (!id.empty() && IsEarletsHardwareId(platform::StringConv::Utf8ToWide(id))) {
            LogDebug(L"Find Earlets2");
            std::wstring onOff;
            // Only a feature that was never switched gets switched on; a stored value of either
            // kind is left alone. The search ends at the first match.
            if (!OnOffStored(onOff)) {
                SwitchOnFirstTime();
            }
            return;
        }
    }
}

// ---- the settings page ----------------------------------------------------------

void ModuleEasyConnect::ShowSettingsPage()
{
    // By class and user: the window's title is in its user's language.
    if (const auto window = platform::RemoteWindow::FindByClass(kSettingsWindowClass)) {
        window->Restore();
        const uint32_t status = window->Post(kSettingsMsgMenuSelected, kNetworkCategory, 0);
        LogDebugErr(L"ModuleEasyConnect::ShowSettingsPage PostMessage", status);
        // Any status except kNotFound, failures included, counts as delivered and ends here. Only
        // kNotFound falls through to launching the settings program.
        if (status != SystemError::kNotFound) {
            return;
        }
    }
    const std::wstring program = GetModuleDir() + L"/NorvaneSettings";
    if (access(platform::StringConv::WideToUtf8(program).c_str(), X_OK) != 0) {
        LogErrorHr(L"LaunchApp Failed to create Application Activation manager", SystemError::kFileNotFound);
        return;
    }
    AppUtil::LaunchApp(AppUtil::kOwnAppId, L"-Go-EasyConnect");
}
