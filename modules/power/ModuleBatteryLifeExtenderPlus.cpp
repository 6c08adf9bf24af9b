/*
 * Drives the firmware's battery life extender through function 0x7A requests. Power, display and
 * custom-data events are forwarded to the current BleNotifyHandler state, and each such state call
 * here runs under the handler's recursive lock. OnSetOnOff first sends the firmware change, then
 * tells the current state that the extender went on or off. OnServiceNotice serves machines
 * without the day counter with a suggestion toast at most once a week, counting the toasts in
 * settings.
 */
#include "modules/power/ModuleBatteryLifeExtenderPlus.h"

#include "foundation/AppUtil.h"
#include "foundation/Logger.h"
#include "foundation/LocalizedString.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "modules/power/AbstractBleNotiState.h"
#include "modules/power/BleNotifyHandler.h"
#include "modules/power/FirmwareRequest.h"
#include "platform/PowerSupply.h"
#include "platform/RemoteWindow.h"
#include "platform/SystemError.h"

#include <ctime>
#include <optional>

namespace {

constexpr uint8_t kFunction = 0x7A;
constexpr uint8_t kOn = 0x55;

// A stored time: decimal digits (64-bit); nullopt for anything else.
std::optional<int64_t> ParseTime(const std::wstring& text)
{
    // At most 18 digits keep value * 10 + digit inside int64_t, since the largest is
    // 999,999,999,999,999,999. An empty text holds no time.
    if (text.empty() || text.size() > 18) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') {
            return std::nullopt;
        }
        value = value * 10 + (c - L'0');
    }
    return value;
}

}  // namespace

bool ModuleBatteryLifeExtenderPlus::OnSupport()
{
    FirmwareRequest fw;
    return fw.Call(kFunction, {0x82, 0xE9, 0x92}) && fw.Done() && fw.D(2) == 0xAA;
}

int ModuleBatteryLifeExtenderPlus::OnGetOnOff()
{
    FirmwareRequest fw;
    // The && chain binds tighter than ?:, so 1 comes back only when the call, the status and d2 ==
    // kOn all hold. A failed call gives 0.
    return fw.Call(kFunction, {0x82, 0xE9, 0x91}) && fw.Done() && fw.D(2) == kOn ? 1 : 0;
}

void ModuleBatteryLifeExtenderPlus::OnSetOnOff(int onOff)
{
    {
        FirmwareRequest fw;
        // The call's result is not looked at; the state machine below is told in either case.
        fw.Call(kFunction, {0x82, 0xE9, 0x90, static_cast<uint8_t>(onOff == 1 ? kOn : 0x00)});
    }
    BleNotifyHandler& handler = BleNotifyHandler::Instance();
    // The lock is recursive because a state's OnUpdate, run under this lock by the handlers below,
    // can call SetOnOff back into here, as state 2 does.
    std::lock_guard<std::recursive_mutex> lock(handler.Lock());
    if (onOff == 1) {
        platform::PowerSupply::Status power;
        platform::PowerSupply::GetStatus(power);
        // kUnknown is ruled out first. For example, 90 % on AC gives the toast, while 85 % or 90 %
        // on battery does not.
        if (power.batteryLifePercent != platform::PowerSupply::kUnknown &&
            power.batteryLifePercent > kDischargeAbovePercent && power.acLineStatus == 1) {
            // The battery first runs down to the limit before charging stops there.
            EventHelper::Instance().ShowToast(L"TOAST_BLEPLUS_DISCHARING");
        }
        handler.Current().OnBleOn();
    } else {
        handler.Current().OnBleOff();
    }
}

void ModuleBatteryLifeExtenderPlus::OnServiceRefresh()
{
    BleNotifyHandler& handler = BleNotifyHandler::Instance();
    std::lock_guard<std::recursive_mutex> lock(handler.Lock());
    handler.Current().OnUpdate();
}

void ModuleBatteryLifeExtenderPlus::OnACDCChange(bool acPower)
{
    BleNotifyHandler& handler = BleNotifyHandler::Instance();
    std::lock_guard<std::recursive_mutex> lock(handler.Lock());
    if (acPower) {
        handler.Current().OnAC();
    } else {
        handler.Current().OnDC();
    }
}

void ModuleBatteryLifeExtenderPlus::OnMonitor(bool displayOn)
{
    // Display-off events are ignored. The display coming on re-runs the current state's update, as
    // a service refresh does.
    if (!displayOn) {
        return;
    }
    BleNotifyHandler& handler = BleNotifyHandler::Instance();
    std::lock_guard<std::recursive_mutex> lock(handler.Lock());
    handler.Current().OnUpdate();
}

void ModuleBatteryLifeExtenderPlus::OnFirmwareInit() { SetAABB(kFunction); }

void ModuleBatteryLifeExtenderPlus::SetClock(Clock clock)
{
    std::lock_guard<std::mutex> lock(clockMutex_);
    clock_ = std::move(clock);
}

int64_t ModuleBatteryLifeExtenderPlus::Now()
{
    std::lock_guard<std::mutex> lock(clockMutex_);
    // A clock set through SetClock replaces time(). The mutex keeps SetClock and Now from running
    // at the same time.
    return clock_ ? clock_() : static_cast<int64_t>(std::time(nullptr));
}

void ModuleBatteryLifeExtenderPlus::OnServiceNotice()
{
    // There is nothing to suggest when the extender is unsupported or already on.
    if (!Support() || GetOnOff() == 1) {
        return;
    }
    // Machines with the day counter are served by the notice states instead.
    if (BleNotifyHandler::Instance().Support()) {
        return;
    }
    std::wstring text;
    SettingsDataBase::Get(kSection, L"DoNotShowAgain", text);
    // Any non-zero value counts as the user's opt-out; OnCustomData stores 1.
    if (EventHelper::TextToInt(text) != 0) {
        return;
    }
    text.clear();
    SettingsDataBase::Get(kSection, L"ToastShowCount", text);
    const int shown = EventHelper::TextToInt(text);
    // shown counts the toasts already given, so when it reaches 4 the fourth toast was the last.
    if (shown >= kMaxSuggestions) {
        return;
    }
    const int64_t now = Now();
    text.clear();
    SettingsDataBase::Get(kSection, L"PrevNoti", text);
    const auto previous = ParseTime(text);
    if (!previous) {
        // The first check (or a time that cannot be read) starts the week.
        SettingsDataBase::Set(kSection, L"PrevNoti", std::to_wstring(now));
        return;
    }
    // The gap must be strictly more than 604799 s. A check exactly 604800 s after the stored time
    // shows the toast, and one at 604799 s does not. The time and the count are stored before the
    // toast.
    if (now - *previous > kWeekSeconds) {
        SettingsDataBase::Set(kSection, L"PrevNoti", std::to_wstring(now));
        SettingsDataBase::Set(kSection, L"ToastShowCount", std::to_wstring(shown + 1));
        EventHelper::Instance().ShowToast(L"TOAST_BLEPLUS_NOTI");
    }
}

void ModuleBatteryLifeExtenderPlus::OnCustomData(std::wstring key, std::wstring& /*value*/)
{
    if (key == L"DoNotShowAgain") {
        SettingsDataBase::Set(kSection, L"DoNotShowAgain", L"1");
    } else if (key == L"AcInDaysEvent") {
        BleNotifyHandler& handler = BleNotifyHandler::Instance();
        std::lock_guard<std::recursive_mutex> lock(handler.Lock());
        // Runs the current state's update under the lock, as a service refresh would.
        handler.Current().OnUpdate();
    } else if (key == L"GoPage") {
        GoPage();
    } else {
        RefuseCustomData(key);
    }
}

void ModuleBatteryLifeExtenderPlus::GoPage()
{
    // By class and user: the window's title is in its user's language, which
    // need not be the service's.
    if (const auto window = platform::RemoteWindow::FindByClass(kSettingsWindowClass)) {
        window->Restore();
        // Asks the found window to open its Power category. The status decides below whether the
        // app is started instead.
        const uint32_t status = window->Post(kSettingsMsgMenuSelected, kPowerCategory, 0);
        LogDebugErr(L"ModuleBatteryLifeExtenderPlus::GoPage PostMessage", status);
        // A window that closed after it was found is no window: start one instead.
        if (status != platform::SystemError::kNotFound) {
            return;
        }
    }
    // Reached when no window was found, or when the post reported kNotFound. Other post errors
    // return above without a launch.
    AppUtil::LaunchApp(AppUtil::kOwnAppId, L"-Go-BatteryLifeExt");
}
