/*
 * Implements the on/off switch of a power-scheme mode. The state lives in SettingsDataBase as text
 * under the mode's section and key. Switching on stores the state, resets the excluded modes,
 * tells the firmware and then backs up the active scheme. Switching off stores the state, tells
 * the firmware and restores the backed-up scheme.
 */
#include "modules/power/PowerSchemeMode.h"

#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"

#include <mutex>

PowerPlan::BackupRecord PowerSchemeMode::Backup() const
{
    PowerPlan::BackupRecord record;
    record.section = definition_.section;
    record.key = PowerPlan::kBackupKey;
    record.schemeType = 0;
    return record;
}

int PowerSchemeMode::OnGetOnOff()
{
    std::wstring text;
    SettingsDataBase::Get(definition_.section, definition_.stateKey, text);
    return EventHelper::TextToInt(text);
}

void PowerSchemeMode::OnSetOnOff(int onOff)
{
    // Only 0 and 1 are accepted; any other value is refused before the lock is taken, so nothing
    // is stored or sent.
    if (onOff != 0 && onOff != 1) {
        RefuseValue(L"SetOnOff", onOff);
        return;
    }
    // The recursive mutex lets a thread that already holds it, as Reset does around SetOnOff, lock
    // it again.
    std::lock_guard<std::recursive_mutex> lock(PowerPlan::SchemeLock());
    // Read before the Set below overwrites it; this earlier state decides whether the scheme is
    // backed up, restored or left alone.
    const bool wasOn = OnGetOnOff() == 1;
    // The choice is stored before the firmware hears of it: a failed call keeps it.
    SettingsDataBase::Set(definition_.section, definition_.stateKey, std::to_wstring(onOff));
    if (onOff == 1) {
        ResetOthers();
    }
    SendFirmware(onOff);
    if (onOff == 1 && !wasOn) {
        PowerPlan::BackupPowerScheme(definition_.schemeType, Backup());
    } else if (onOff == 0 && wasOn) {
        PowerPlan::RestorePowerScheme(Backup());
    }
}

void PowerSchemeMode::Reset()
{
    {
        std::lock_guard<std::recursive_mutex> lock(PowerPlan::SchemeLock());
        if (GetOnOff() == 1) {
            SetOnOff(0);
            EventHelper::Instance().ShowToast(definition_.toast);
        }
    }
    // Runs after the lock is released, whether or not the mode was switched off.
    EventHelper::Instance().RefreshClient();
}

void PowerSchemeMode::OnCustomData(std::wstring key, std::wstring& /*value*/)
{
    // The value argument is never read; any key but "Reset" is refused.
    if (key == L"Reset") {
        Reset();
    } else {
        RefuseCustomData(key);
    }
}
