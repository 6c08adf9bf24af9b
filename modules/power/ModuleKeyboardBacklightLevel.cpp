/*
 * Keeps the keyboard backlight level in the settings section and in firmware function 0x78, and
 * runs an idle watcher thread that darkens the keys after the chosen idle time. Service start and
 * resume apply the stored level and, when the idle option is on, restart the watcher. Custom data
 * reads and writes the idle option and time, reports ambient-light support and steps the level for
 * the Fn key. watcherMutex_ orders starting and stopping, while waitMutex_ and stopped_ let a stop
 * wake the watcher's wait early. The watcher only sends levels and never changes the stored one.
 */
#include "modules/power/ModuleKeyboardBacklightLevel.h"

#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "modules/power/FirmwareRequest.h"
#include "platform/Environment.h"
#include "platform/UserIdle.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>

namespace {

constexpr uint8_t kFunction = 0x78;

// An optional minus and decimal digits, nothing else, in int range.
bool ParseDecimal(const std::wstring& text, int& out)
{
    // Rejects empty text, a lone minus and anything over 11 characters; e.g. "-3" skips the minus,
    // builds v = 3 and gives -3.
    const size_t start = !text.empty() && text[0] == L'-' ? 1 : 0;
    if (start == text.size() || text.size() > 11) {
        return false;
    }
    long long v = 0;
    for (size_t i = start; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9') {
            return false;
        }
        v = v * 10 + (text[i] - L'0');
    }
    out = static_cast<int>(start == 1 ? -v : v);
    return true;
}

// A failed read gives the fallback, so a missing IdleOnOff reads as "1" (on) and a missing
// IdleTime as index "1".
std::wstring StoredOr(const wchar_t* key, const wchar_t* missing)
{
    std::wstring value;
    if (SettingsDataBase::Get(ModuleKeyboardBacklightLevel::kSection, key, value) != 0) {
        return missing;
    }
    return value;
}

// NORVANE_TEST_IDLE_TIMES_MS with test hooks on: five comma-separated milliseconds.
bool TestIdleTimes(ModuleKeyboardBacklightLevel::IdleTimes& times)
{
    if (!platform::Environment::TestHooksEnabled()) {
        return false;
    }
    const auto text = platform::Environment::Get(platform::Environment::kTestIdleTimesMs);
    if (!text || text->empty()) {
        return false;
    }
    std::istringstream in(*text);
    std::string item;
    size_t i = 0;
    // Each item must be 1 to 3600000 ms with nothing after the digits; fewer than five items
    // fails, and an item after the fifth is not checked, e.g. "1000,2000,3000,4000,5000" gives
    // those five times.
    while (std::getline(in, item, ',') && i < times.size()) {
        char* end = nullptr;
        const unsigned long ms = std::strtoul(item.c_str(), &end, 10);
        if (item.empty() || end == nullptr || *end != '\0' || ms == 0 || ms > 3600000) {
            return false;
        }
        times[i++] = static_cast<uint32_t>(ms);
    }
    return i == times.size();
}

}  // namespace

// The table is replaced only when all five test times parse, so a bad variable leaves the
// defaults.
ModuleKeyboardBacklightLevel::ModuleKeyboardBacklightLevel() : times_(kIdleTimes)
{
    IdleTimes times {};
    if (TestIdleTimes(times)) {
        times_ = times;
    }
}

// Stops and joins the watcher so its thread never outlives the object it calls into.
ModuleKeyboardBacklightLevel::~ModuleKeyboardBacklightLevel() { OnServiceStop(); }

void ModuleKeyboardBacklightLevel::SetIdleTimes(const IdleTimes& times)
{
    std::lock_guard<std::mutex> lock(timesMutex_);
    times_ = times;
}

bool ModuleKeyboardBacklightLevel::IsWatching() const
{
    std::lock_guard<std::mutex> lock(watcherMutex_);
    return watcher_.joinable() && !stop_;
}

bool ModuleKeyboardBacklightLevel::OnSupport()
{
    FirmwareRequest fw;
    // A handshake: the firmware must answer 0xDD, 0xCC to 0xBB, 0xAA.
    return fw.Call(kFunction, {0xBB, 0xAA}) && fw.Done() && fw.D(0) == 0xDD && fw.D(1) == 0xCC;
}

int ModuleKeyboardBacklightLevel::OnGetValue()
{
    std::wstring text;
    if (SettingsDataBase::Get(kSection, L"SetValue", text) != 0) {
        return kDefaultLevel;
    }
    int level = 0;
    if (!ParseDecimal(text, level) || level < 0 || level >= kLevels) {
        // Only 0 to 3 are levels: a value from elsewhere must not reach the firmware or the slider.
        LogError(L"ModuleKeyboardBacklightLevel::OnGetValue stored level out of range: " + text);
        return kDefaultLevel;
    }
    return level;
}

void ModuleKeyboardBacklightLevel::SendLevel(int level)
{
    FirmwareRequest fw;
    if (fw.IsOpened()) {
        fw.Call(kFunction, {0x82, static_cast<uint8_t>(level)});
    }
}

void ModuleKeyboardBacklightLevel::OnSetValue(int value)
{
    if (value < 0) {
        RefuseValue(L"SetValue", value);
        return;
    }
    // Values wrap into 0 to 3, so 5 sends and stores level 1; the stored text is the wrapped
    // level.
    const int level = value % kLevels;
    SendLevel(level);
    SettingsDataBase::Set(kSection, L"SetValue", std::to_wstring(level));
}

void ModuleKeyboardBacklightLevel::Apply()
{
    // The level is sent only on a supported machine, but the watcher still starts whenever the
    // idle option reads 1.
    if (Support()) {
        const int level = GetValue();
        if (level >= 0) {
            SetValue(level);
        }
    }
    std::wstring idleOff;
    CustomData(L"GetIdleOnOff", idleOff);
    if (EventHelper::TextToInt(idleOff) == 1) {
        StartIdleWatcher();
    }
}

void ModuleKeyboardBacklightLevel::OnServiceStart() { Apply(); }

void ModuleKeyboardBacklightLevel::OnServiceResume() { Apply(); }

void ModuleKeyboardBacklightLevel::OnServiceStop()
{
    // The watcher sends firmware requests: it ends before the service does.
    std::lock_guard<std::mutex> lock(watcherMutex_);
    StopIdleWatcher();
    if (watcher_.joinable()) {
        watcher_.join();
    }
}

void ModuleKeyboardBacklightLevel::OnCustomData(std::wstring key, std::wstring& value)
{
    if (key == L"GetIdleOnOff") {
        value = StoredOr(L"IdleOnOff", L"1");
    } else if (key == L"SetIdleOnOff") {
        // The option is stored as sent; any text other than 1 stops the watcher, whose thread is
        // joined at the next start or service stop.
        SettingsDataBase::Set(kSection, L"IdleOnOff", value);
        if (EventHelper::TextToInt(value) == 1) {
            StartIdleWatcher();
        } else {
            std::lock_guard<std::mutex> lock(watcherMutex_);
            StopIdleWatcher();
        }
    } else if (key == L"GetIdleTime") {
        value = StoredOr(L"IdleTime", L"1");
    } else if (key == L"SetIdleTime") {
        int index = 0;
        if (!ParseDecimal(value, index) || index < 0 || index >= static_cast<int>(kIdleTimes.size())) {
            RefuseCustomData(key);
            return;
        }
        // The new time is stored before StartIdleWatcher reads it back through IdleTimeMs, so the
        // restarted watcher uses it; with the option off it is only stored.
        const bool idleOff = EventHelper::TextToInt(StoredOr(L"IdleOnOff", L"1")) == 1;
        SettingsDataBase::Set(kSection, L"IdleTime", value);
        if (idleOff) {
            StartIdleWatcher();
        }
    } else if (key == L"SupportALS") {
        FirmwareRequest fw;
        // Ambient-light support means byte 2 of function 0x7A's answer equals 1; a failed request
        // reports 0.
        const bool als = fw.Call(0x7A, {0x82, 0x88, 0x89}) && fw.Done() && fw.D(2) == 1;
        value = als ? L"1" : L"0";
    } else if (key == L"FnKey") {
        // Steps 0, 1, 2, 3 and back to 0; the on-screen display's name carries the new level.
        const int level = (GetValue() + 1) % kLevels;
        SetValue(level);
        EventHelper::Instance().ShowOSD(L"OSD_KEYBOARDBACKLIGHT_" + std::to_wstring(level));
        EventHelper::Instance().RefreshClient();
    } else {
        RefuseCustomData(key);
    }
}

uint32_t ModuleKeyboardBacklightLevel::IdleTimeMs()
{
    std::wstring text;
    CustomData(L"GetIdleTime", text);
    int index = 0;
    // A missing time reads as index 1 (60000 ms in the default table); text that is not an index 0
    // to 4 falls back to the same.
    if (!ParseDecimal(text, index) || index < 0 || index >= static_cast<int>(kIdleTimes.size())) {
        LogError(L"ModuleKeyboardBacklightLevel IdleTime out of range: " + text + L", using " +
                 std::to_wstring(kDefaultIdleIndex));
        index = kDefaultIdleIndex;
    }
    std::lock_guard<std::mutex> lock(timesMutex_);
    return times_[static_cast<size_t>(index)];
}

void ModuleKeyboardBacklightLevel::StartIdleWatcher()
{
    // The period is read before locking and copied into the thread, so a later SetIdleTimes or
    // time change counts only from the next start.
    const uint32_t period = IdleTimeMs();
    std::lock_guard<std::mutex> lock(watcherMutex_);
    StopIdleWatcher();
    // The watcher never takes watcherMutex_, so it ends while we wait here.
    if (watcher_.joinable()) {
        watcher_.join();
    }
    // Cleared before the thread starts, or its first Wait would see the stop and end at once.
    stop_ = false;
    watcher_ = std::thread([this, period] { RunWatcher(period); });
}

void ModuleKeyboardBacklightLevel::StopIdleWatcher()
{
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        // Set under waitMutex_ so a Wait between its check of stop_ and its wait_for cannot miss
        // the notify.
        stop_ = true;
    }
    stopped_.notify_all();
}

bool ModuleKeyboardBacklightLevel::Wait(uint32_t ms)
{
    // Returns true once the deadline passes without a stop; e.g. 250 ms waits at most 100, 100 and
    // 50 ms, and 0 ms returns true at once unless stopped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> lock(waitMutex_);
    while (!stop_) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return true;
        }
        const auto step = std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                         std::chrono::milliseconds(kStepMs));
        stopped_.wait_for(lock, step);
    }
    return false;
}

void ModuleKeyboardBacklightLevel::RunWatcher(uint32_t periodMs)
{
    uint32_t wait = periodMs;
    bool idle = false;
    while (Wait(wait)) {
        uint64_t idleMs = 0;
        // If the idle time cannot be read, the same wait repeats.
        if (platform::UserIdle::IdleMilliseconds(idleMs) != 0) {
            continue;
        }
        // Idle means strictly longer than the period; the light goes off once and input is then
        // looked for every 300 ms.
        if (idleMs > periodMs) {
            if (!idle) {
                OnIdle(true);
                idle = true;
            }
            wait = kIdlePollMs;
        } else {
            if (idle) {
                OnIdle(false);
                idle = false;
            }
            // Waits only the rest of the period: with 60000 ms and input 20000 ms ago, it checks
            // again in 40000 ms.
            wait = periodMs - static_cast<uint32_t>(idleMs);
        }
    }
}

void ModuleKeyboardBacklightLevel::OnIdle(bool idle)
{
    LogInfo(std::wstring(L"ModuleKeyboardBacklightLevel OnIdle=") + (idle ? L"1" : L"0"));
    // The stored level stays as it is: it comes back at the next input.
    SendLevel(idle ? 0 : OnGetValue() % kLevels);
}
