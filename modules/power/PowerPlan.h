#pragma once

#include <cstdint>
#include <mutex>
#include <string>

// Stateless operations over the machine's power schemes that the mode
// modules share: switch to a mode's scheme while remembering the one that was
// active, put the remembered one back afterwards, read and nudge the panel
// brightness, write three battery-side values of the active scheme and keep
// their previous values. Every backup lives in the settings file; nothing is
// held in memory between calls.
//
// Scheme types: 1 Power saver, 2 High performance, 3 Balanced, 4 the maker's
// own scheme ("Norvane Mode" in the log); any other type names no scheme.
//
// A mode's whole switch (its stored state, the "Reset"s it sends, the
// firmware, the backup or restore) runs under SchemeLock(), and so does every
// operation here, so two modes switched at once never take each other's
// scheme for the original.
class PowerPlan {
public:
    static constexpr int kPowerSaver = 1;
    static constexpr int kHighPerformance = 2;
    static constexpr int kBalanced = 3;
    static constexpr int kMaker = 4;
    static constexpr const wchar_t* kBackupKey = L"PowerPlanBackup";

    // Where a mode keeps the scheme that was active before it, and the scheme
    // to fall back on when it kept none (0: none).
    struct BackupRecord {
        std::wstring section;
        std::wstring key = kBackupKey;
        int schemeType = 0;
    };

    // The battery-side values Vadeder Uzar replaces, as they were before:
    // section "ModuleBatteryPlus", key "PowerPlanRecord".
    struct PowerPlanRecord {
        int preEPP = 0;
        int preBatterySaver = 0;
        int preCriticalBattery = 0;
    };

    // The process-wide lock of the power scheme (recursive: a mode's switch
    // resets the other modes on the same thread).
    static std::recursive_mutex& SchemeLock();

    // The GUID text of a scheme type; empty for any other type.
    static std::wstring GetSchemeGuid(int schemeType);

    // Stores the active scheme under the record's section and key and makes
    // the scheme of schemeType active. Nothing for a type without a scheme;
    // nothing stored when the active scheme cannot be read.
    static void BackupPowerScheme(int schemeType, const BackupRecord& record);
    // Makes the remembered scheme active again when it is Balanced or the
    // maker's; afterwards the machine runs one of these two (the maker's,
    // else Balanced). The backup is used once.
    static void RestorePowerScheme(const BackupRecord& record);

    // Panel brightness in percent; 0 when it cannot be read.
    static int GetDisplayBrightness();
    static void SetDisplayBrightness(int value);
    // The brightness of the active scheme on AC (ac) or on battery, in percent
    // (platform::Backlight's per-source pair); 0 when it cannot be read.
    static int GetSourceBrightness(bool ac);
    // Writes it and re-applies the scheme (the panel follows when ac is the
    // source in use), then waits as SetDisplayBrightness does.
    static void SetSourceBrightness(bool ac, int value);
    // Below 20 %: one step up and back, so that the panel applies a changed
    // behaviour at once. Nothing when the brightness cannot be read.
    static void NudgeDisplayBrightness();

    // Writes the battery-side energy performance preference, battery saver
    // threshold and critical battery level of the active scheme; 0 or a
    // system error code.
    static uint32_t SetDcPowerValues(int epp, int batterySaver, int criticalBattery);

    static bool SavePowerPlanRecord(const PowerPlanRecord& record);
    // False when nothing is stored; a member that is missing reads as 0.
    static bool LoadPowerPlanRecord(PowerPlanRecord& record);
};
