/*
 * Holds the process-wide recursive scheme lock and the shared scheme, brightness and battery-side
 * operations. Each write of schemes, brightness or DC values takes SchemeLock, so a backup, a
 * restore or a nudge cannot interleave with another. Backups go through SettingsDataBase under the
 * caller's section and key; the DC value record is kept as JSON under a fixed section.
 */
#include "modules/power/PowerPlan.h"

#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "messaging/SerializeUtil.h"
#include "platform/Backlight.h"
#include "platform/PowerScheme.h"
#include "platform/SystemError.h"

#include <chrono>
#include <map>
#include <thread>

namespace {

constexpr const wchar_t* kRecordSection = L"ModuleBatteryPlus";
constexpr const wchar_t* kRecordKey = L"PowerPlanRecord";
// The nudge applies below 20 %.
constexpr int kNudgeBelow = 20;

// The one true brightness read: false when the panel's brightness is unknown.
bool ReadBrightness(int& percent)
{
    // percent is 0 on every failure path, so callers may use it unchecked.
    percent = 0;
    const uint32_t status = platform::Backlight::GetPercent(percent);
    if (status != platform::SystemError::kSuccess) {
        LogDebugErr(L"PowerPlan::GetDisplayBrightness", status);
        percent = 0;
        return false;
    }
    return true;
}

uint32_t Activate(const std::wstring& guid)
{
    // A failure is logged with the platform's last problem text and returned.
    const uint32_t status = platform::PowerScheme::SetActive(guid);
    if (status != platform::SystemError::kSuccess) {
        LogErrorErr(L"PowerPlan::SetActive " + guid + L" - " + platform::PowerScheme::LastProblem(), status);
    }
    return status;
}

}  // namespace

std::recursive_mutex& PowerPlan::SchemeLock()
{
    // A function-local static is created on first use and shared by every caller.
    static std::recursive_mutex lock;
    return lock;
}

std::wstring PowerPlan::GetSchemeGuid(int schemeType)
{
    switch (schemeType) {
    case kPowerSaver: return platform::PowerScheme::kPowerSaver;
    case kHighPerformance: return platform::PowerScheme::kHighPerformance;
    case kBalanced: return platform::PowerScheme::kBalanced;
    case kMaker: return platform::PowerScheme::kMaker;
    default: return L"";
    }
}

void PowerPlan::BackupPowerScheme(int schemeType, const BackupRecord& record)
{
    // Resolved before locking: an unknown type leaves both the backup and the active scheme
    // untouched.
    const std::wstring target = GetSchemeGuid(schemeType);
    if (target.empty()) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(SchemeLock());
    std::wstring active;
    const uint32_t status = platform::PowerScheme::GetActive(active);
    if (status == platform::SystemError::kSuccess && !active.empty()) {
        SettingsDataBase::Set(record.section, record.key, active);
    } else {
        // An unknown original is no original: the backup keeps what it held.
        LogErrorErr(L"PowerPlan::BackupPowerScheme - the active scheme cannot be read: " +
                        platform::PowerScheme::LastProblem(),
                    status);
    }
    // The target is activated even when the original could not be read.
    Activate(target);
}

void PowerPlan::RestorePowerScheme(const BackupRecord& record)
{
    std::lock_guard<std::recursive_mutex> lock(SchemeLock());
    const std::wstring maker = GetSchemeGuid(kMaker);
    const std::wstring balanced = GetSchemeGuid(kBalanced);

    std::wstring remembered;
    if (SettingsDataBase::Get(record.section, record.key, remembered) != platform::SystemError::kSuccess) {
        // Nothing stored falls back to the record's schemeType; with type 0 this is empty and
        // matches neither scheme below.
        remembered = GetSchemeGuid(record.schemeType);
    }
    // Only these two are put back; the comparison is exact.
    if (remembered == maker || remembered == balanced) {
        Activate(remembered);
    }
    // Cleared even when nothing was put back, so a second restore finds an empty text, not the old
    // scheme.
    SettingsDataBase::Set(record.section, record.key, L"");

    std::wstring active;
    platform::PowerScheme::GetActive(active);
    // A remembered Power saver is not reactivated, so it usually ends here still active and falls
    // to the maker's scheme.
    if (active == maker || active == balanced) {
        return;
    }
    LogInfo(L"PowerPlan::RestorePowerScheme Fail #1, Retry Settings => Norvane Mode");
    // Tries the maker's scheme first, and Balanced only when that fails.
    if (Activate(maker) != platform::SystemError::kSuccess) {
        LogInfo(L"PowerPlan::RestorePowerScheme Fail #2, Retry Settings => Balanced");
        Activate(balanced);
    }
}

int PowerPlan::GetDisplayBrightness()
{
    int percent = 0;
    // A failed read is already 0.
    ReadBrightness(percent);
    return percent;
}

void PowerPlan::SetDisplayBrightness(int value)
{
    std::lock_guard<std::recursive_mutex> lock(SchemeLock());
    const uint32_t status = platform::Backlight::SetPercent(value);
    if (status != platform::SystemError::kSuccess) {
        LogErrorErr(L"PowerPlan::SetDisplayBrightness " + std::to_wstring(value), status);
    }
    // The panel takes a moment to follow.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

int PowerPlan::GetSourceBrightness(bool ac)
{
    int percent = 0;
    const uint32_t status = platform::Backlight::GetSourcePercent(ac, percent);
    if (status != platform::SystemError::kSuccess) {
        LogDebugErr(std::wstring(L"PowerPlan::GetSourceBrightness ") + (ac ? L"AC" : L"DC"), status);
        // The failure is logged only at debug level; the caller sees 0.
        return 0;
    }
    return percent;
}

void PowerPlan::SetSourceBrightness(bool ac, int value)
{
    std::lock_guard<std::recursive_mutex> lock(SchemeLock());
    const uint32_t status = platform::Backlight::SetSourcePercent(ac, value);
    if (status != platform::SystemError::kSuccess) {
        LogErrorErr(std::wstring(L"PowerPlan::SetSourceBrightness ") + (ac ? L"AC " : L"DC ") + std::to_wstring(value),
                    status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void PowerPlan::NudgeDisplayBrightness()
{
    std::lock_guard<std::recursive_mutex> lock(SchemeLock());
    int brightness = 0;
    // Example: 15 becomes 16 then 15, taking about 200 ms; 20 or above, or an unreadable level,
    // does nothing.
    if (!ReadBrightness(brightness) || brightness >= kNudgeBelow) {
        return;
    }
    // The lock is recursive, so SetDisplayBrightness may take it again here.
    SetDisplayBrightness(brightness + 1);
    SetDisplayBrightness(brightness);
}

uint32_t PowerPlan::SetDcPowerValues(int epp, int batterySaver, int criticalBattery)
{
    std::lock_guard<std::recursive_mutex> lock(SchemeLock());
    std::wstring active;
    uint32_t status = platform::PowerScheme::GetActive(active);
    if (status != platform::SystemError::kSuccess) {
        LogErrorErr(L"PowerPlan::SetDcPowerValues - the active scheme cannot be read", status);
        // Nothing is written when the active scheme is unknown.
        return status;
    }
    const std::pair<const platform::PowerScheme::Setting*, int> values[] = {
        {&platform::PowerScheme::kEnergyPerformancePreference, epp},
        {&platform::PowerScheme::kBatterySaverThreshold, batterySaver},
        {&platform::PowerScheme::kCriticalBatteryLevel, criticalBattery},
    };
    uint32_t result = platform::SystemError::kSuccess;
    // All three are written even after a failure; the result is the last failing code, or success.
    for (const auto& [setting, value] : values) {
        status = platform::PowerScheme::WriteValue(active, *setting, false, static_cast<uint32_t>(value));
        if (status != platform::SystemError::kSuccess) {
            LogErrorErr(L"PowerPlan::SetDcPowerValues " + std::wstring(setting->setting), status);
            result = status;
        }
    }
    return result;
}

bool PowerPlan::SavePowerPlanRecord(const PowerPlanRecord& record)
{
    // Values are stored as decimal text in a JSON object.
    const std::map<std::wstring, std::wstring> map = {
        {L"preEPP", std::to_wstring(record.preEPP)},
        {L"preBatterySaver", std::to_wstring(record.preBatterySaver)},
        {L"preCriticalBattery", std::to_wstring(record.preCriticalBattery)},
    };
    return SettingsDataBase::Set(kRecordSection, kRecordKey, SerializeUtil::Map2Json(map)) ==
           platform::SystemError::kSuccess;
}

bool PowerPlan::LoadPowerPlanRecord(PowerPlanRecord& record)
{
    std::wstring text;
    // A failed read leaves record unchanged.
    if (SettingsDataBase::Get(kRecordSection, kRecordKey, text) != platform::SystemError::kSuccess) {
        return false;
    }
    const auto map = SerializeUtil::Json2Map(text);
    const auto number = [&map](const wchar_t* name) {
        const auto it = map.find(name);
        // A missing member reads as 0; present text goes through EventHelper::TextToInt.
        return it == map.end() ? 0 : EventHelper::TextToInt(it->second);
    };
    record.preEPP = number(L"preEPP");
    record.preBatterySaver = number(L"preBatterySaver");
    record.preCriticalBattery = number(L"preCriticalBattery");
    return true;
}
