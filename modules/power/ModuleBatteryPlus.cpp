/*
 * A stored on/off switch for battery saving. Switching on moves several system settings to saving
 * values and keeps the user's values in the module's settings section, and switching off puts them
 * back. OnSetOnOff runs under the power scheme lock and runs SwitchOn or SwitchOff only when the
 * stored state changes. Wallpaper work goes through the JobQueue wallpaper_, so replace, restore
 * and redraw run in posting order off the caller's thread. Each Fn-key press starts a toggle
 * thread, which is kept in toggles_ and joined later, and g_toggleLock keeps toggles from
 * overlapping.
 */
#include "modules/power/ModuleBatteryPlus.h"

#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "messaging/SerializeUtil.h"
#include "modules/display/ColorGPUCommon.h"
#include "modules/display/Lut3D.h"
#include "modules/framework/BMIHandler.h"
#include "modules/framework/ModuleRegistry.h"
#include "modules/power/FirmwareRequest.h"
#include "platform/DesktopWallpaper.h"
#include "platform/Environment.h"
#include "platform/GfxModeBridge.h"
#include "platform/PowerScheme.h"
#include "platform/PowerSupply.h"
#include "platform/SystemError.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

// Other module types this module consults. Silent mode is reset on switch-on, and Performance
// mode, when supported, rules this module out.
constexpr int kTypeSilentMode = 3;
constexpr int kTypePerformanceMode = 38;
constexpr uint8_t kSupportFunction = 0x91;
// {415784C7-8236-45AC-BA08-8D5DFA86D094} in its in-memory byte order.
constexpr std::array<uint8_t, 16> kFeatureId = {0xC7, 0x84, 0x57, 0x41, 0x36, 0x82, 0xAC, 0x45,
                                                0xBA, 0x08, 0x8D, 0x5D, 0xFA, 0x86, 0xD0, 0x94};
constexpr const wchar_t* kPicture = L"PICTURE";
constexpr const wchar_t* kSolidColor = L"SOLIDCOLOR";

// The one toggle lock of the process: an Fn-key toggle holds it from start to end.
std::mutex g_toggleLock;

EventHelper& Events() { return EventHelper::Instance(); }

bool OnMains()
{
    platform::PowerSupply::Status power;
    // This is also false when the status cannot be read, so an unknown power source is treated as
    // battery.
    return platform::PowerSupply::GetStatus(power) && power.acLineStatus == 1;
}

std::wstring Stored(const wchar_t* key, bool* exists = nullptr)
{
    std::wstring text;
    const uint32_t status = SettingsDataBase::Get(ModuleBatteryPlus::kSection, key, text);
    // exists is true only for a kSuccess read. The text comes back either way, so callers that
    // must tell a missing key from a stored value ask for exists.
    if (exists != nullptr) {
        *exists = status == platform::SystemError::kSuccess;
    }
    return text;
}

bool Store(const wchar_t* key, const std::wstring& value)
{
    const uint32_t status = SettingsDataBase::Set(ModuleBatteryPlus::kSection, key, value);
    // A failed write is logged with its key. ReplaceWallpaper uses the false to leave the desktop
    // alone.
    if (status != platform::SystemError::kSuccess) {
        LogErrorErr(std::wstring(L"ModuleBatteryPlus - ") + key + L" cannot be stored", status);
        return false;
    }
    return true;
}

// NORVANE_TEST_WALLPAPER_DELAY_MS with test hooks on; the 10 s otherwise.
std::chrono::milliseconds WallpaperDelay()
{
    if (platform::Environment::TestHooksEnabled()) {
        if (const auto text = platform::Environment::Get(platform::Environment::kTestWallpaperDelayMs)) {
            char* end = nullptr;
            const unsigned long ms = std::strtoul(text->c_str(), &end, 10);
            // end must sit on the terminator, so "150x" is refused. For example, "2500" gives 2.5
            // s, while "0" or "700000" fall back to kWallpaperDelay.
            if (!text->empty() && end != nullptr && *end == '\0' && ms > 0 && ms <= 600000) {
                return std::chrono::milliseconds(ms);
            }
        }
    }
    return ModuleBatteryPlus::kWallpaperDelay;
}

std::wstring HResult(uint32_t status)
{
    // A system error as an HRESULT: 0, or 0x8007 and the code.
    const uint32_t hr = status == 0 ? 0 : (0x80070000u | (status & 0xFFFF));
    // Sixteen wide characters hold "0x", eight hex digits and the terminator.
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08X", hr);
    return text;
}

// The stored battery-side values: only a record with all three members is one.
bool LoadCompleteRecord(PowerPlan::PowerPlanRecord& record)
{
    bool exists = false;
    const std::wstring text = Stored(ModuleBatteryPlus::kPowerPlanRecord, &exists);
    // No record at all means nothing to put back.
    if (!exists) {
        return false;
    }
    const auto map = SerializeUtil::Json2Map(text);
    for (const wchar_t* member : {L"preEPP", L"preBatterySaver", L"preCriticalBattery"}) {
        // A member that SwitchOn left out because it could not read that value fails the whole
        // record.
        if (map.find(member) == map.end()) {
            return false;
        }
    }
    return PowerPlan::LoadPowerPlanRecord(record);
}

}  // namespace

// The delay is read once here, so later changes to the environment do not reach this instance.
ModuleBatteryPlus::ModuleBatteryPlus() : wallpaperDelay_(WallpaperDelay()) {}

ModuleBatteryPlus::~ModuleBatteryPlus()
{
    // The timer stops first, so it cannot post a redraw after the queue is drained. Toggle threads
    // are joined next, because a toggle's SetOnOff can post wallpaper jobs. The queue drains last.
    timer_.Stop();
    JoinToggles();
    wallpaper_.Drain();
}

PowerPlan::BackupRecord ModuleBatteryPlus::Backup() const
{
    PowerPlan::BackupRecord record;
    record.section = kSection;
    record.key = PowerPlan::kBackupKey;
    record.schemeType = 0;
    return record;
}

bool ModuleBatteryPlus::OnSupport()
{
    // Performance mode support rules Battery Plus out before the firmware is asked.
    if (GetModule(kTypePerformanceMode)->Support()) {
        return false;
    }
    // This is a 256-byte request: the feature id is copied over the data bytes after Fill, and
    // byte 21 is set to 0x50. Byte 23 of the buffer after the call decides support, and any
    // non-zero value means supported.
    uint8_t request[BMIHandler::kSize256] = {};
    BMIHandler::Fill(request, sizeof(request), kSupportFunction, {});
    std::copy(kFeatureId.begin(), kFeatureId.end(), request + BMIHandler::kDataByte);
    request[21] = 0x50;
    auto bmi = BMIHandler::Open();
    return bmi->IsOpened() && bmi->CallFunc_256(request) && request[23] != 0;
}

// The on/off state is the stored kStatusKey value and is not read back from the firmware or the
// system.
int ModuleBatteryPlus::OnGetOnOff() { return EventHelper::TextToInt(Stored(kStatusKey)); }

void ModuleBatteryPlus::OnSetOnOff(int onOff)
{
    // Only 0 and 1 are accepted. For example, 2 is refused and nothing is stored, sent or changed.
    if (onOff != 0 && onOff != 1) {
        RefuseValue(L"SetOnOff", onOff);
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(PowerPlan::SchemeLock());
        // The state before this switch decides which sequence runs, if any.
        const bool wasOn = OnGetOnOff() == 1;
        Store(kStatusKey, std::to_wstring(onOff));
        if (onOff == 1) {
            // Silent mode gets its Reset on every switch-on, including one that finds Battery Plus
            // already on.
            GetModule(kTypeSilentMode)->CustomData(L"Reset");
        }
        // The firmware request goes out even when the stored state does not change.
        SendFirmware(onOff);
        if (onOff == 1 && !wasOn) {
            SwitchOn();
        } else if (onOff == 0 && wasOn) {
            SwitchOff();
        } else {
            LogInfo(std::wstring(L"ModuleBatteryPlus::OnSetOnOff - already ") + (wasOn ? L"on" : L"off") +
                    L", nothing to change or put back");
        }
    }
    // The client is refreshed after the scheme lock is released.
    Events().RefreshClient();
}

void ModuleBatteryPlus::SendFirmware(int onOff)
{
    FirmwareRequest fw;
    if (onOff == 1) {
        // Switching on sends function 0x32 with three data bytes; switching off sends the same
        // function with no data. Neither result is looked at.
        fw.Call(0x32, {0x01, 0x00, 0x81});
    } else {
        fw.Call(0x32, {});
    }
}

void ModuleBatteryPlus::SwitchOn()
{
    // 1. The panel's dimming off, the user's level kept.
    Store(kPreDPST, std::to_wstring(ColorGPUCommon::GetDPSTMode()));
    // The current mode is stored before it is set to 0, so SwitchOff can put the user's level
    // back.
    ColorGPUCommon::SetDPSTMode(0);

    // 2. Power saver, the scheme before it kept.
    PowerPlan::BackupPowerScheme(PowerPlan::kPowerSaver, Backup());

    // 3. The battery-side values of Power saver as they are; a value that cannot be read is left out.
    std::wstring active;
    // The values are read from the scheme active now, which is Power saver after step 2.
    platform::PowerScheme::GetActive(active);
    std::map<std::wstring, std::wstring> record;
    const std::pair<const wchar_t*, const platform::PowerScheme::Setting*> settings[] = {
        {L"preEPP", &platform::PowerScheme::kEnergyPerformancePreference},
        {L"preBatterySaver", &platform::PowerScheme::kBatterySaverThreshold},
        {L"preCriticalBattery", &platform::PowerScheme::kCriticalBatteryLevel},
    };
    for (const auto& [member, setting] : settings) {
        uint32_t value = 0;
        // A value that fails here is missing from the record, and LoadCompleteRecord then refuses
        // the whole record at switch-off.
        const uint32_t status = platform::PowerScheme::ReadValue(active, *setting, false, value);
        if (status == platform::SystemError::kSuccess) {
            record[member] = std::to_wstring(value);
        } else {
            LogErrorErr(std::wstring(L"ModuleBatteryPlus - ") + member + L" of " + active + L" cannot be read", status);
        }
    }
    // The record is stored before step 4 overwrites those values.
    Store(kPowerPlanRecord, SerializeUtil::Map2Json(record));

    // 4. Battery saver at any charge, the critical level at 3 %.
    PowerPlan::SetDcPowerValues(kSaverEPP, kSaverBatterySaver, kSaverCriticalBattery);

    // 5. A black desktop, the user's kept (in order with any restore still queued).
    wallpaper_.Post([this] { ReplaceWallpaper(); });

    // 6. The colour engine's Vadeder Uzar level.
    ColorGPUCommon::SetBatteryPlusDPSTLev(1);

    // 7. The hybrid graphics' saving type, the type before it kept.
    if (platform::GfxModeBridge::HasBoth()) {
        // Without a readable type nothing is kept, and SwitchOff then sets kGfxDefault.
        if (const auto type = platform::GfxModeBridge::GetPerformanceType()) {
            Store(kGfxBackup, std::to_wstring(*type));
        }
        platform::GfxModeBridge::SetPerformanceType(kGfxSaving);
    } else {
        LogInfo(L"ModuleBatteryPlus - no graphics-switching library, the graphics type is left alone");
    }

    // 8. The panel's 3D look-up table off, its state kept; the colour mode applied again without it.
    if (Lut3D::IsSupported()) {
        // Any state other than 1 is kept as "0".
        Store(kPre3DLUT, Lut3D::GetState() == 1 ? L"1" : L"0");
        Lut3D::SetState(0);
        // The current colour mode is applied again so it takes effect without the table.
        ColorGPUCommon::SetColorMode(ColorGPUCommon::GetColorMode(), true);
    }
}

void ModuleBatteryPlus::RestoreDcValues()
{
    PowerPlan::PowerPlanRecord record;
    if (!LoadCompleteRecord(record)) {
        // Zeros would set a critical battery level of 0: the values stay as they are.
        LogError(L"ModuleBatteryPlus - PowerPlanRecord is missing or partial, the battery-side values are not "
                 L"put back");
        return;
    }
    PowerPlan::SetDcPowerValues(record.preEPP, record.preBatterySaver, record.preCriticalBattery);
}

void ModuleBatteryPlus::SwitchOff()
{
    ColorGPUCommon::SetBatteryPlusDPSTLev(0);
    // This runs before RestorePowerScheme, while Power saver, whose values SwitchOn recorded, is
    // still in place.
    RestoreDcValues();
    PowerPlan::RestorePowerScheme(Backup());
    wallpaper_.Post([this] { RecoverWallPaper(); });

    bool exists = false;
    const std::wstring dpst = Stored(kPreDPST, &exists);
    // A missing key leaves the DPST mode as it is.
    if (exists) {
        ColorGPUCommon::SetDPSTMode(EventHelper::TextToInt(dpst));
    }

    const std::wstring gfx = Stored(kGfxBackup, &exists);
    // With no stored type, kGfxDefault is set. A false return is logged as a missing library.
    if (!platform::GfxModeBridge::SetPerformanceType(exists ? EventHelper::TextToInt(gfx) : kGfxDefault)) {
        LogInfo(L"ModuleBatteryPlus - no graphics-switching library, the graphics type is left alone");
    }

    if (Lut3D::IsSupported()) {
        const std::wstring lut = Stored(kPre3DLUT, &exists);
        if (exists) {
            Lut3D::SetState(EventHelper::TextToInt(lut));
        }
        // The colour mode is applied again even when no table state was stored.
        ColorGPUCommon::SetColorMode(ColorGPUCommon::GetColorMode(), true);
    }
}

void ModuleBatteryPlus::ReplaceWallpaper()
{
    platform::DesktopWallpaper::State state;
    const uint32_t status = platform::DesktopWallpaper::Get(state);
    if (status != platform::SystemError::kSuccess) {
        LogInfo(L"ModuleBatteryPlus - the wallpaper is not available (" + platform::DesktopWallpaper::LastProblem() +
                L"), its steps are skipped");
        return;
    }
    // An empty picture path means a solid colour desktop, and the picture-only members are then
    // stored empty.
    const bool picture = !state.picture.empty();
    std::map<std::wstring, std::wstring> record = {
        {L"preColor", std::to_wstring(state.color)},
        {L"preType", picture ? kPicture : kSolidColor},
        {L"prePath", picture ? state.picture : L""},
        {L"preWallPaperStyle", picture ? state.wallPaperStyle : L""},
        {L"preTileWallpaper", picture ? state.tileWallpaper : L""},
    };
    if (!Store(kWallPaperRecord, SerializeUtil::Map2Json(record))) {
        // Without the record the user's desktop could not come back: it stays as it is.
        LogError(L"ModuleBatteryPlus - the wallpaper record cannot be stored, the desktop is left as it is");
        return;
    }
    platform::DesktopWallpaper::Change black;
    // An empty picture with colour 0 gives the black solid desktop.
    black.picture = L"";
    black.color = 0;
    if (const uint32_t set = platform::DesktopWallpaper::Set(black); set != platform::SystemError::kSuccess) {
        LogErrorErr(L"ModuleBatteryPlus - the black desktop cannot be set: " + platform::DesktopWallpaper::LastProblem(),
                    set);
    }
}

void ModuleBatteryPlus::RecoverWallPaper()
{
    bool exists = false;
    const std::wstring text = Stored(kWallPaperRecord, &exists);
    // With no record, nothing was replaced or the record could not be stored, so nothing is put
    // back.
    if (!exists) {
        return;
    }
    auto record = SerializeUtil::Json2Map(text);
    // operator[] yields an empty string for a missing member. An empty type matches neither
    // branch, so a damaged record changes nothing.
    const std::wstring type = record[L"preType"];
    if (type == kSolidColor) {
        const int color = EventHelper::TextToInt(record[L"preColor"]);
        // A colour of -1 is skipped. The mask keeps the low 24 bits, so 0x1FF0000 becomes
        // 0xFF0000.
        if (color != -1) {
            platform::DesktopWallpaper::Change change;
            change.color = color & 0xFFFFFF;
            if (const uint32_t set = platform::DesktopWallpaper::Set(change); set != platform::SystemError::kSuccess) {
                LogErrorErr(L"WallPaper::RecoverWallPaper SetColor - " + platform::DesktopWallpaper::LastProblem(), set);
            }
        }
    } else if (type == kPicture) {
        platform::DesktopWallpaper::Change change;
        change.wallPaperStyle = record[L"preWallPaperStyle"];
        change.tileWallpaper = record[L"preTileWallpaper"];
        change.picture = record[L"prePath"];
        // The desktop keeps the black colour set with the picture's removal: the user's comes back too.
        if (const int color = EventHelper::TextToInt(record[L"preColor"]); color != -1) {
            change.color = color & 0xFFFFFF;
        }
        const uint32_t set = platform::DesktopWallpaper::Set(change);
        // The result is logged on success too, where status 0 prints as 0x00000000.
        LogInfo(L"WallPaper::RecoverWallPaper SetWallpaper " + HResult(set));
        if (set != platform::SystemError::kSuccess) {
            LogError(L"WallPaper::RecoverWallPaper - " + platform::DesktopWallpaper::LastProblem());
        }
    }
}

void ModuleBatteryPlus::RedrawWallpaper()
{
    platform::DesktopWallpaper::State state;
    // The same picture is set again so the desktop draws it anew. If Get fails, Set is skipped and
    // the Get status is logged.
    uint32_t status = platform::DesktopWallpaper::Get(state);
    if (status == platform::SystemError::kSuccess) {
        platform::DesktopWallpaper::Change change;
        change.picture = state.picture;
        status = platform::DesktopWallpaper::Set(change);
    }
    LogInfo(L"ModuleBatteryPlus Wallpaper Redraw " + HResult(status) +
            (status == 0 ? L"" : L" - " + platform::DesktopWallpaper::LastProblem()));
}

void ModuleBatteryPlus::Reset()
{
    {
        std::lock_guard<std::recursive_mutex> lock(PowerPlan::SchemeLock());
        // The check and the switch-off run under the scheme lock, so another switch cannot come
        // between them. The recursive lock lets SetOnOff take it again.
        if (GetOnOff() == 1) {
            SetOnOff(0);
            // The toast is shown only when something was actually switched off.
            Events().ShowToast(L"TOAST_BATTERYPLUS_OFF");
        }
    }
    Events().RefreshClient();
}

void ModuleBatteryPlus::OnCustomData(std::wstring key, std::wstring& /*value*/)
{
    if (key == L"Reset") {
        Reset();
    } else if (key == L"FnKey") {
        FnKey();
    } else {
        RefuseCustomData(key);
    }
}

void ModuleBatteryPlus::OnACDCChange(bool acPower)
{
    if (!Support()) {
        return;
    }
    // On mains the module is switched off through Reset; on battery the client is only refreshed.
    if (acPower) {
        Reset();
    } else {
        Events().RefreshClient();
    }
}

void ModuleBatteryPlus::OnServiceStart()
{
    // Only a stored value above 0 at start needs work, because the switch-off below puts back what
    // the last session changed.
    if (GetOnOff() <= 0) {
        return;
    }
    SetOnOff(0);
    // The redraw is posted wallpaperDelay_ later, after SetOnOff(0) has queued its restore. The
    // callback stops its own timer, so the redraw is posted once.
    timer_.StartMilliseconds(
        [this] {
            timer_.Stop();
            LogInfo(L"ModuleBatteryPlus OnServiceStart - Delay 10sec - Wallpaper Timer");
            // After the restore the switch-off queued: the user's wallpaper is drawn again.
            wallpaper_.Post([this] { RedrawWallpaper(); });
        },
        static_cast<uint32_t>(wallpaperDelay_.count()));
}

void ModuleBatteryPlus::OnServiceResume()
{
    // Resuming on mains switches off as an AC change does; on battery the state is kept.
    if (OnMains()) {
        Reset();
    }
}

void ModuleBatteryPlus::OnServiceStop()
{
    // This uses the same order as the destructor, for the same reasons.
    timer_.Stop();
    JoinToggles();
    wallpaper_.Drain();
}

void ModuleBatteryPlus::WaitIdle()
{
    // Toggles are joined first, because their SetOnOff calls can post wallpaper jobs that Drain
    // must then wait for.
    JoinToggles();
    wallpaper_.Drain();
}

void ModuleBatteryPlus::FnKey()
{
    // The power source is read at the press, and the thread then runs the matching toggle.
    if (OnMains()) {
        StartToggle([this] { FnSwitchOffOnAc(); });
    } else {
        StartToggle([this] { FnToggleOnBattery(); });
    }
}

void ModuleBatteryPlus::FnSwitchOffOnAc()
{
    // Waits for a running toggle: AC and battery toggles never overlap.
    std::lock_guard<std::mutex> toggle(g_toggleLock);
    if (GetOnOff() == 1) {
        SetOnOff(0);
    }
    Events().ShowOSD(L"OSD_BATTERYPLUS_AC");
}

void ModuleBatteryPlus::FnToggleOnBattery()
{
    // With try_to_lock, a battery press that finds any toggle holding the lock is dropped, not
    // queued. The AC switch-off above waits instead.
    std::unique_lock<std::mutex> toggle(g_toggleLock, std::try_to_lock);
    if (!toggle.owns_lock()) {
        LogInfo(L"ModuleBatteryPlus FnKey - a toggle is running, this press is dropped");
        return;
    }
    // Any stored value other than 0 counts as on, so the press switches the module off.
    const int next = GetOnOff() == 0 ? 1 : 0;
    SetOnOff(next);
    Events().ShowOSD(next == 1 ? L"OSD_BATTERYPLUS_ON" : L"OSD_BATTERYPLUS_OFF");
    Events().RefreshClient();
}

void ModuleBatteryPlus::StartToggle(std::function<void()> toggle)
{
    std::list<Toggle> finished;
    {
        std::lock_guard<std::mutex> lock(togglesMutex_);
        // Finished threads are moved out under the lock and joined after it, so a join never holds
        // togglesMutex_.
        for (auto it = toggles_.begin(); it != toggles_.end();) {
            auto next = std::next(it);
            if (it->done->load()) {
                finished.splice(finished.end(), toggles_, it);
            }
            it = next;
        }
        // done is shared with the thread and set after the toggle returns. A thread still running
        // stays in toggles_ for a later call.
        auto done = std::make_shared<std::atomic<bool>>(false);
        toggles_.push_back({std::thread([toggle = std::move(toggle), done] {
                                toggle();
                                done->store(true);
                            }),
                            done});
    }
    for (Toggle& t : finished) {
        t.thread.join();
    }
}

void ModuleBatteryPlus::JoinToggles()
{
    std::list<Toggle> all;
    {
        std::lock_guard<std::mutex> lock(togglesMutex_);
        // swap empties toggles_, so threads started during these joins are left for a later call.
        all.swap(toggles_);
    }
    for (Toggle& t : all) {
        t.thread.join();
    }
}
