/*
 * Drives wireless charge lending through firmware function 0x7A. Service events, display changes
 * and routed custom data keys read the status byte, switch lending on or off and tell the user by
 * toast, OSD and tray. A wait for a device runs on a RepeatTimer. A generation counter under
 * timerMutex_ makes a stopped or replaced wait's callback do nothing, and makes a live wait switch
 * off only once.
 */
#include "modules/power/ModuleWirelessChargeLend.h"

#include "foundation/Logger.h"
#include "messaging/EventHelper.h"
#include "modules/power/FirmwareRequest.h"
#include "platform/Environment.h"
#include "platform/PowerSupply.h"

#include <cstdlib>
#include <cwchar>

namespace {

constexpr uint8_t kFunction = 0x7A;

EventHelper& Events() { return EventHelper::Instance(); }

// NORVANE_TEST_CHARGE_LEND_WAIT_MS with test hooks on; 0 when not set.
int64_t TestWaitMs()
{
    if (!platform::Environment::TestHooksEnabled()) {
        return 0;
    }
    // With hooks on, an empty or missing variable still leaves the default minute.
    const auto text = platform::Environment::Get(platform::Environment::kTestChargeLendWaitMs);
    if (!text || text->empty()) {
        return 0;
    }
    char* end = nullptr;
    const unsigned long ms = std::strtoul(text->c_str(), &end, 10);
    // Only whole decimal text from 1 to 3600000 counts: "250" gives 250, while "250ms" stops at
    // 'm' and gives 0.
    return end != nullptr && *end == '\0' && ms > 0 && ms <= 3600000 ? static_cast<int64_t>(ms) : 0;
}

std::wstring Hex(uint8_t value)
{
    wchar_t text[8];
    // Always four characters, 0x82 becoming "0x82", which fits the 8-character buffer with its
    // terminator.
    std::swprintf(text, 8, L"0x%02X", value);
    return text;
}

}  // namespace

// The wait starts at kWaitPeriod (60000 ms) and is replaced only by a positive test value.
ModuleWirelessChargeLend::ModuleWirelessChargeLend() : waitMs_(kWaitPeriod.count())
{
    if (const int64_t ms = TestWaitMs(); ms > 0) {
        waitMs_ = ms;
    }
}

ModuleWirelessChargeLend::~ModuleWirelessChargeLend()
{
    // The timer stops and its worker ends before the mutex it may take goes.
    RemoveTimer();
}

void ModuleWirelessChargeLend::SetWaitPeriod(std::chrono::milliseconds period) { waitMs_ = period.count(); }

int ModuleWirelessChargeLend::ValueOf(uint8_t status)
{
    // Without the on bit, every other bit is ignored: 0x22 is off, 0x80 is waiting and 0x82 is
    // lending.
    if ((status & kOn) == 0) {
        return kOff;
    }
    return (status & (kCharging | kEngaged)) != 0 ? kLending : kWaiting;
}

bool ModuleWirelessChargeLend::OnSupport()
{
    FirmwareRequest fw;
    fw.Call(kFunction, {0x82, 0xBA, 0x8A});
    return fw.D(2) == 0xAA;
}

uint8_t ModuleWirelessChargeLend::GetWCLStatus()
{
    FirmwareRequest fw;
    // A failed call leaves the request's own 0x25: off.
    fw.Call(kFunction, {0x82, 0xA6, 0x25, 0x02});
    const uint8_t status = fw.D(2);
    LogInfo(L"ModuleWirelessChargeLend::GetWCLStatus Status=" + Hex(status));
    return status;
}

void ModuleWirelessChargeLend::SendSwitch(bool on)
{
    FirmwareRequest fw;
    fw.Call(kFunction, {0x82, 0xA6, 0x25, static_cast<uint8_t>(on ? 1 : 0)});
}

int ModuleWirelessChargeLend::OnGetValue() { return ValueOf(GetWCLStatus()); }

int ModuleWirelessChargeLend::OnGetOnOff() { return GetValue() != kOff ? 1 : 0; }

void ModuleWirelessChargeLend::OnSetOnOff(int onOff)
{
    SendSwitch(onOff == 1);
    Events().ClearToast(L"TOAST_WCL");
    if (onOff != 1) {
        Events().TrayUpdate(L"TRAY_WCL_OFF");
        Events().ShowOSD(L"OSD_WCL_STATUS_OFF");
        RemoveTimer();
    }
}

void ModuleWirelessChargeLend::Switch(bool on)
{
    // Unlike OnSetOnOff, no toast is cleared and no OSD is shown; callers show their own.
    SendSwitch(on);
    if (!on) {
        Events().TrayUpdate(L"TRAY_WCL_OFF");
        RemoveTimer();
    }
}

void ModuleWirelessChargeLend::SwitchOffAtStart()
{
    // An unsupported machine is left alone entirely.
    if (!Support()) {
        return;
    }
    if (GetValue() != kOff) {
        SetOnOff(0);
        return;
    }
    // Already off: the leftovers of a previous run are cleared without another firmware switch.
    Events().ClearToast(L"TOAST_WCL");
    Events().TrayUpdate(L"TRAY_WCL_OFF");
    RemoveTimer();
}

void ModuleWirelessChargeLend::OnServiceStart()
{
    LogInfo(L"ModuleWirelessChargeLend::OnServiceStart");
    SwitchOffAtStart();
}

void ModuleWirelessChargeLend::OnServiceResume()
{
    LogInfo(L"ModuleWirelessChargeLend::OnServiceResume");
    // The wait is ended even on machines where SwitchOffAtStart returns early, so no wait from
    // before the suspend fires after it.
    RemoveTimer();
    SwitchOffAtStart();
}

void ModuleWirelessChargeLend::OnACDCChange(bool /*acPower*/)
{
    LogInfo(L"ModuleWirelessChargeLend::OnACDCChange");
    // The status is not read here; the client is only told to refresh.
    if (Support()) {
        Events().RefreshClient();
    }
}

void ModuleWirelessChargeLend::OnMonitor(bool displayOn)
{
    // Only a waiting pad is switched off when the display goes off; lending to a device goes on.
    // The client refreshes in every case.
    if (!displayOn && Support() && GetValue() == kWaiting) {
        LogInfo(L"ModuleWirelessChargeLend::OnMonitor OFF");
        RemoveTimer();
        Events().ClearToast(L"TOAST_WCL");
        Switch(false);
    }
    Events().RefreshClient();
}

void ModuleWirelessChargeLend::OnFirmwareInit() { SetAABB(kFunction); }

void ModuleWirelessChargeLend::OnCustomData(std::wstring key, std::wstring& /*value*/)
{
    if (key == L"FnKey") {
        FnKey();
    } else if (key == L"StatusChanged") {
        StatusChanged();
    } else if (key == L"PtpDisable") {
        Events().ShowOSD(L"OSD_WCL_PTPDISABLE");
    } else if (key == L"MisAligned") {
        MisAligned();
    } else {
        // Any other key is refused.
        RefuseCustomData(key);
    }
}

void ModuleWirelessChargeLend::FnKey()
{
    const int value = GetValue();
    Events().ClearToast(L"TOAST_WCL");
    std::wstring display;
    // Both waiting and lending count as on, so the key switches off.
    if (value != kOff) {
        Switch(false);
        display = L"OSD_WCL_OFF";
    } else {
        externalBattery_ = Events().GetValue(kTypeExternalBattery);
        platform::PowerSupply::Status power;
        platform::PowerSupply::GetStatus(power);
        // Rules in order: a known level above 30 % switches on; otherwise AC with no external
        // battery (value 0) switches on; otherwise refused. So 31 % on battery is on, 30 % on AC
        // without external battery is on, and 25 % on battery is refused.
        const bool batteryKnown = power.batteryLifePercent != platform::PowerSupply::kUnknown;
        if (batteryKnown && power.batteryLifePercent > kMinBatteryPercent) {
            Switch(true);
            display = L"OSD_WCL_ON";
        } else if (power.acLineStatus == 1 && externalBattery_ == 0) {
            Switch(true);
            display = L"OSD_WCL_ON";
        } else {
            Events().ShowToast(L"TOAST_WCL_OFF_LOWPOWER");
            display = L"OSD_WCL_DISABLED";
        }
    }
    Events().ShowOSD(display);
    Events().RefreshClient();
}

void ModuleWirelessChargeLend::StatusChanged()
{
    const uint8_t status = GetWCLStatus();
    Events().ClearToast(L"TOAST_WCL");
    // Checks run in priority order: low power wins even while on, so 0x88 is a low power toast and
    // off.
    if ((status & kLowPower) != 0) {
        Events().ShowToast(L"TOAST_WCL_OFF_LOWPOWER");
        Switch(false);
        Events().RefreshClient();
        return;
    }
    if ((status & kOn) == 0) {
        Events().ShowOSD(L"OSD_WCL_STATUS_OFF");
        Switch(false);
        Events().RefreshClient();
        return;
    }
    // A device is charging, so the wait ends. 0x92 (full) switches off, while 0x82 shows charging.
    if ((status & kCharging) != 0) {
        RemoveTimer();
        if ((status & kFull) != 0) {
            Switch(false);
            Events().ShowOSD(L"OSD_WCL_OFFFULL");
        } else {
            Events().ShowOSD(L"OSD_WCL_CHARGING");
            Events().TrayUpdate(L"TRAY_WCL_CHARGING");
        }
        Events().RefreshClient();
        return;
    }
    // Engaged but not yet charging: no timer, no message.
    if ((status & kEngaged) != 0) {
        Events().RefreshClient();
        return;
    }
    // On with nothing on the pad: wait for a device.
    StartTimer();
    Events().ShowToast(L"TOAST_WCL_WAIT");
    Events().TrayUpdate(L"TRAY_WCL_WAIT");
    Events().RefreshClient();
}

void ModuleWirelessChargeLend::MisAligned()
{
    const uint8_t status = GetWCLStatus();
    Events().ClearToast(L"TOAST_WCL");
    // The misaligned bit picks the misalign toast; a clear bit shows the realign one.
    Events().ShowToast((status & kMisaligned) != 0 ? L"TOAST_WCL_MISALIGN" : L"TOAST_WCL_REALIGN");
}

void ModuleWirelessChargeLend::RemoveTimer()
{
    // Only the flag, under the mutex: the worker may be inside its callback,
    // waiting for this mutex, so nobody waits for the worker while holding it.
    std::lock_guard<std::mutex> lock(timerMutex_);
    LogInfo(L"ModuleWirelessChargeLend::RemoveTimer");
    // The bump alone makes a pending callback stale even if the worker already passed Stop.
    ++generation_;
    timer_.Stop();
}

void ModuleWirelessChargeLend::StartTimer()
{
    // Example: generation 4 becomes 5 in RemoveTimer, and the new wait gets 6, so a callback for 4
    // or 5 returns at once.
    RemoveTimer();
    LogInfo(L"ModuleWirelessChargeLend::StartTimer");
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(timerMutex_);
        generation = ++generation_;
    }
    // Start waits for an earlier worker to end: outside the mutex.
    timer_.StartMilliseconds([this, generation] { OnWaitOver(generation); }, static_cast<uint32_t>(waitMs_.load()));
}

void ModuleWirelessChargeLend::OnWaitOver(uint64_t generation)
{
    {
        std::lock_guard<std::mutex> lock(timerMutex_);
        if (generation != generation_) {
            // Stopped (or started again) since: this wait is over already.
            return;
        }
        // Fires once: the next tick of this wait finds another generation.
        ++generation_;
        timer_.Stop();
    }
    LogInfo(L"ModuleWirelessChargeLend wait for a device over");
    // The internal switch without its RemoveTimer: the wait was stopped above,
    // and a wait started since must keep its generation.
    SendSwitch(false);
    Events().TrayUpdate(L"TRAY_WCL_OFF");
    Events().ShowOSD(L"OSD_WCL_OFF1M");
    Events().ClearToast(L"TOAST_WCL");
    Events().RefreshClient();
}
