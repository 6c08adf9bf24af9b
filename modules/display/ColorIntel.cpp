/*
 * Implements the Intel adapter's operations as single library calls through the base's Ask, Call
 * and SetColor. A colour mode or tone change sends both values together: it reads the other value
 * from the settings and adds the 3D look-up table state as the third value. The enhanced DPST pair
 * works in order. OnEnhancedDPSTOn lowers the panel and keeps the values the library returned as a
 * JSON record under "IntelDPSTRecord". OnEnhancedDPSTRestore hands that record back and clears it
 * once the library confirms.
 */
#include "modules/display/ColorIntel.h"

#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "messaging/SerializeUtil.h"

#include <map>

namespace {

// Field names of the kept record, in the order the library returns its values and takes them back
// on restore.
constexpr const wchar_t* kRecordNames[3] = {L"preDPSTEnable", L"preDPSTLevel", L"preEPSMEnable"};

}  // namespace

bool ColorIntel::Support() { return Ask(L"Support", "IsIntelGPU"); }

bool ColorIntel::OnIsColortoneSupport() { return Ask(L"OnIsColortoneSupport", "IsColortoneSupport"); }

bool ColorIntel::OnIsDPSTSupport() { return Ask(L"OnIsDPSTSupport", "IsDPSTSupport"); }

bool ColorIntel::OnSetColorMode(int mode)
{
    return SetColor(L"OnSetColorMode", mode, GetColortoneLevel(), {Lut3DState()});
}

bool ColorIntel::OnSetColortoneLevel(int level)
{
    return SetColor(L"OnSetColortoneLevel", GetColorMode(), level, {Lut3DState()});
}

bool ColorIntel::OnEnhancedDPSTOn()
{
    // A record already kept holds the panel's own settings: a second lowering must not replace them.
    std::wstring kept;
    SettingsDataBase::Get(kBatteryPlusSection, kIntelDPSTRecord, kept);
    // An empty or missing stored value parses to an empty map, which counts as no record.
    const bool haveRecord = !SerializeUtil::Json2Map(kept).empty();
    platform::ColorLibrary::Answer answer;
    // The lowering export takes no arguments, and a zero result counts as failure, so no record is
    // kept.
    if (!Call(L"OnSetColortoneLevel", "SetLevelEnhancedDPST", {}, answer, L"SetDPSTLevelEnhancedDPSTOn") ||
        answer.result == 0) {
        return false;
    }
    if (haveRecord) {
        LogInfo(L"ColorIntel::OnEnhancedDPSTOn - a record is kept already, not replaced");
        // The earlier record stays, so a later restore returns to the settings kept before the
        // first lowering.
        return true;
    }
    std::map<std::wstring, std::wstring> record;
    for (size_t i = 0; i < 3; ++i) {
        // Output values the library did not give are stored as "0". With only two values out,
        // preEPSMEnable becomes "0".
        record[kRecordNames[i]] = std::to_wstring(i < answer.out.size() ? answer.out[i] : 0);
    }
    SettingsDataBase::Set(kBatteryPlusSection, kIntelDPSTRecord, SerializeUtil::Map2Json(record));
    return true;
}

bool ColorIntel::OnEnhancedDPSTRestore()
{
    std::wstring kept;
    SettingsDataBase::Get(kBatteryPlusSection, kIntelDPSTRecord, kept);
    const std::map<std::wstring, std::wstring> record = SerializeUtil::Json2Map(kept);
    if (record.empty()) {
        LogInfo(L"ColorIntel::OnSetColortoneLevel");
        return false;  // nothing was lowered
    }
    std::vector<int64_t> args;
    for (const wchar_t* name : kRecordNames) {
        auto it = record.find(name);
        // A name missing from the record is sent as 0, so the library always receives three values
        // in kRecordNames order.
        args.push_back(it == record.end() ? 0 : EventHelper::TextToInt(it->second));
    }
    platform::ColorLibrary::Answer answer;
    const bool done =
        Call(L"OnSetColortoneLevel", "RestoreLevelEnhancedDPST", args, answer, L"SetDPSTLevelEnhancedDPSTOn") &&
        answer.result != 0;
    if (done) {
        // Cleared only on success, so a failed restore can be retried with the same record, and
        // the next OnEnhancedDPSTOn keeps a new record.
        SettingsDataBase::Set(kBatteryPlusSection, kIntelDPSTRecord, L"");
    }
    return done;
}

bool ColorIntel::OnIsAmoledPhotoSupport() { return Ask(L"OnIsAmoledPhotoSupport", "IsAmoledPhotoSupport"); }

bool ColorIntel::OnIsQuantixDisplay() { return Ask(L"OnIsQuantixDisplay", "IsQuantixDisplay"); }

bool ColorIntel::OnIsDisplayLaceSupport() { return Ask(L"OnIsDisplayLaceSupport", "IsDisplayLACESupport"); }

bool ColorIntel::OnIsICCProfileSupport(int mode)
{
    platform::ColorLibrary::Answer answer;
    // False when the export did not run or answered 0.
    return Call(L"OnIsICCProfileSupport", "IsICCProfileSupport", {mode, Lut3DState()}, answer) && answer.result != 0;
}
