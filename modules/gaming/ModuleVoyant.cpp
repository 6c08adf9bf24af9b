/*
 * Selects among numbered profiles of game settings and pushes each profile's settings to other
 * modules. A profile's settings are kModeSection entries named by kKeys plus the profile digit,
 * with DefaultFor filling missing ones. ApplyProfile records the new selection, compares the old
 * and new profile and forwards only the differing settings (or all of them on service start and
 * resume) to the display colour, kTypeDolbyAtmos and system monitoring modules, the firmware and
 * the crosshair program. SwitchBeast also sends Reset to the silent mode and battery modules,
 * sends a BMI request, saves or restores the power scheme and sets the overclock mode. The
 * recursive lock_ serializes profile changes.
 */
#include "modules/gaming/ModuleVoyant.h"

#include "foundation/Logger.h"
#include "foundation/RepeatTimer.h"
#include "foundation/SettingsDataBase.h"
#include "foundation/SysUtil.h"
#include "messaging/EventHelper.h"
#include "modules/framework/BMIHandler.h"
#include "modules/framework/ModuleRegistry.h"
#include "modules/gaming/SystemInfoData.h"
#include "modules/power/FirmwareRequest.h"
#include "modules/power/PowerPlan.h"
#include "platform/Environment.h"
#include "platform/PowerSupply.h"
#include "platform/RemoteWindow.h"
#include "platform/SoundPlayer.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <utility>

namespace {

constexpr uint32_t kStartDelayMs = 5000;
constexpr int kTypeSilentMode = 3;
constexpr int kTypeDisplayColor = 11;
constexpr int kTypeBatteryPlus = 14;
constexpr int kTypeDolbyAtmos = 34;
constexpr int kTypeSystemMonitoring = 35;

// Positions in kKeys and in a Profile: ReadProfile fills entry i from kKeys[i], so these must
// follow the order of kKeys.
constexpr size_t kGameBeast = 0;
constexpr size_t kGameBeastSound = 1;
constexpr size_t kBlackEqualizerLevel = 2;
constexpr size_t kDisplayColor = 3;
constexpr size_t kDolbyAtmos = 4;
constexpr size_t kWinLock = 5;
constexpr size_t kSysOSD = 6;
constexpr size_t kOSDSettings = 7;
constexpr size_t kCrossHair = 8;

int ToInt(const std::wstring& text) { return EventHelper::TextToInt(text); }

bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

std::wstring Stored(const wchar_t* section, const std::wstring& key)
{
    std::wstring value;
    // Any non-zero result from SettingsDataBase::Get counts as not stored and yields an empty
    // string.
    return SettingsDataBase::Get(section, key, value) == 0 ? value : std::wstring();
}

bool HasStored(const wchar_t* section, const std::wstring& key)
{
    std::wstring value;
    return SettingsDataBase::Get(section, key, value) == 0;
}

PowerPlan::BackupRecord BeastBackup()
{
    PowerPlan::BackupRecord record;
    record.section = ModuleVoyant::kBackupSection;
    record.key = PowerPlan::kBackupKey;
    record.schemeType = 0;
    return record;
}

// "{CB923A9E-87E4-407A-A84E-94D993EDAACC}" in its in-memory byte order.
std::array<uint8_t, 16> ParseFeatureId(const wchar_t* text)
{
    unsigned a = 0, b = 0, c = 0, d[8] = {};
    std::array<uint8_t, 16> id {};
    // Text that does not yield all 11 fields leaves the id all zeros.
    if (std::swscanf(text, L"{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &a, &b, &c, &d[0], &d[1], &d[2], &d[3], &d[4],
                     &d[5], &d[6], &d[7]) != 11) {
        return id;
    }
    // The 32-bit field and the two 16-bit fields go low byte first, and the last eight bytes keep
    // text order; for example, a = 0x11223344 becomes 44 33 22 11.
    const uint8_t head[8] = {static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a >> 16),
                             static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(b), static_cast<uint8_t>(b >> 8),
                             static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)};
    for (size_t i = 0; i < 8; ++i) {
        id[i] = head[i];
        id[8 + i] = static_cast<uint8_t>(d[i]);
    }
    return id;
}

}  // namespace

std::wstring ModuleVoyant::DefaultFor(const std::wstring& key)
{
    // Longer names first: "GameBeastSound" contains "GameBeast".
    if (Contains(key, L"GameBeastSound")) {
        return L"1";
    }
    // Matching is by substring, so profile-suffixed names work: "DisplayColor1" gets "14", and a
    // key such as "WinLock2" falls through to "0".
    if (Contains(key, L"GameBeast")) {
        return L"0";
    }
    if (Contains(key, L"BlackEqualizerLevel")) {
        return L"5";
    }
    if (Contains(key, L"DisplayColor")) {
        return L"14";
    }
    if (Contains(key, L"OSDSettings")) {
        return L"0,1,1,1,1,1,50,2,0";
    }
    return L"0";
}

bool ModuleVoyant::IsProfileKey(const std::wstring& key, int& profile)
{
    if (key.size() < 2) {
        return false;
    }
    const wchar_t digit = key.back();
    // Example: "WinLock2" gives profile 2; a last character outside 0 to 2, or a name not exactly
    // in kKeys, is refused.
    if (digit < L'0' || digit > L'2') {
        return false;
    }
    const std::wstring name = key.substr(0, key.size() - 1);
    if (std::none_of(kKeys.begin(), kKeys.end(), [&](const wchar_t* k) { return name == k; })) {
        return false;
    }
    profile = digit - L'0';
    return true;
}

ModuleVoyant::ModuleVoyant() : featureId_(ParseFeatureId(kFeatureId)), startTimer_(std::make_unique<RepeatTimer>()) {}

ModuleVoyant::~ModuleVoyant() { OnServiceStop(); }

bool ModuleVoyant::OnSupport()
{
    // Probed once per instance; a failed firmware call leaves supported_ false for the life of the
    // instance.
    std::call_once(probed_, [this] {
        FirmwareRequest fw;
        supported_ = fw.Call(0x7A, {0x82, 0xBA, 0xA3}) && fw.Done() && fw.D(2) == 0xAA;
    });
    return supported_;
}

void ModuleVoyant::OnFirmwareInit() { SetAABB(0x7A); }

int ModuleVoyant::OnGetValue()
{
    const int value = ToInt(Stored(kModeSection, L"Value"));
    // A stored selection outside 0 to kProfiles - 1 reads as profile 0.
    return value >= 0 && value < kProfiles ? value : 0;
}

void ModuleVoyant::OnSetValue(int value)
{
    if (value < 0 || value >= kProfiles) {
        RefuseValue(L"SetValue", value);
        return;
    }
    // A selection made here is partial: only settings that differ from the previous profile are
    // pushed, and a beast profile plays its sound.
    ApplyProfile(value, false);
}

void ModuleVoyant::OnServiceStart()
{
    if (!Support()) {
        return;
    }
    uint32_t delayMs = kStartDelayMs;
    // Test hooks may replace the 5000 ms delay from the environment; text that strtoul cannot
    // parse gives 0.
    if (platform::Environment::TestHooksEnabled()) {
        if (const auto text = platform::Environment::Get(platform::Environment::kTestVoyantStartMs)) {
            delayMs = static_cast<uint32_t>(std::strtoul(text->c_str(), nullptr, 10));
        }
    }
    RepeatTimer* timer = startTimer_.get();
    timer->StartMilliseconds(
        [this, timer] {
            // Once: the timer stops itself before the profile is applied.
            timer->Stop();
            std::lock_guard<std::recursive_mutex> lock(lock_);
            // A service that stopped meanwhile took the timer away: nothing is applied any more.
            if (startTimer_.get() == timer) {
                // Service start always switches to profile 0 and pushes every setting, whatever
                // was selected before.
                ApplyProfile(0, true);
            }
        },
        delayMs);
}

void ModuleVoyant::OnServiceStop()
{
    // Waits for a start in progress; the timer is never waited for from its own worker.
    std::unique_ptr<RepeatTimer> stopped;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        // Replacing the timer makes a pending start callback see a different timer and apply
        // nothing; taking lock_ first lets a callback that is already applying finish.
        stopped = std::exchange(startTimer_, std::make_unique<RepeatTimer>());
        stopped->Stop();
    }
    stopped.reset();
}

void ModuleVoyant::OnServiceResume()
{
    if (Support()) {
        ApplyProfile(GetValue(), true);
    }
}

bool ModuleVoyant::OnAcPower()
{
    platform::PowerSupply::Status status;
    platform::PowerSupply::GetStatus(status);
    // A machine that shows no line power at all is taken as plugged in.
    return status.acLineStatus != 0;
}

void ModuleVoyant::OnACDCChange(bool acPower)
{
    if (!Support()) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (acPower) {
        const int current = GetValue();
        // On line power, only profiles above 0 touch beast mode, using that profile's setting
        // asked through the Get_GameBeast key; the sound and toast follow only a value of exactly
        // 1.
        if (current > 0) {
            std::wstring beast;
            CustomData(L"Get_GameBeast" + std::to_wstring(current), beast);
            SwitchBeast(ToInt(beast) != 0);
            if (ToInt(beast) == 1) {
                PlayBeastSound();
                EventHelper::Instance().ShowToast(L"TOAST_GAMEBEAST_ON");
            }
        }
    } else if (ToInt(Stored(kSection, L"Beast")) != 0) {
        SwitchBeast(false);
        EventHelper::Instance().ShowToast(L"TOAST_GAMEBEAST_OFF");
    }
}

ModuleVoyant::Profile ModuleVoyant::ReadProfile(int index)
{
    Profile profile;
    for (size_t i = 0; i < kKeys.size(); ++i) {
        const std::wstring key = kKeys[i] + std::to_wstring(index);
        // A stored empty value stays empty; only a missing entry takes the default.
        profile[i] = HasStored(kModeSection, key) ? Stored(kModeSection, key) : DefaultFor(key);
    }
    return profile;
}

void ModuleVoyant::SwitchBeast(bool on)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Holds the power scheme lock for the whole switch, so the backup and restore below see a
    // stable scheme.
    std::lock_guard<std::recursive_mutex> scheme(PowerPlan::SchemeLock());
    const bool wasOn = ToInt(Stored(kSection, L"Beast")) != 0;
    SettingsDataBase::Set(kSection, L"Beast", on ? L"1" : L"0");
    // The two modules are reset only on an off-to-on change, not when beast mode is set on again.
    if (on && !wasOn) {
        GetModule(kTypeSilentMode)->CustomData(L"Reset");
        GetModule(kTypeBatteryPlus)->CustomData(L"Reset");
    }
    uint8_t request[BMIHandler::kSize256] = {};
    BMIHandler::Fill(request, sizeof(request), 0x91, {});
    std::copy(featureId_.begin(), featureId_.end(), request + BMIHandler::kDataByte);
    request[21] = 0x50;
    request[22] = on ? 1 : 2;
    {
        auto bmi = BMIHandler::Open();
        // When the BMI handler cannot be opened the request is skipped, but the stored Beast flag
        // has already changed.
        if (bmi->IsOpened()) {
            bmi->CallFunc_256(request);
        }
    }
    if (on && !wasOn) {
        // A backup still stored is the user's scheme: a second one would record High performance instead.
        if (Stored(kBackupSection, PowerPlan::kBackupKey).empty()) {
            PowerPlan::BackupPowerScheme(PowerPlan::kHighPerformance, BeastBackup());
        }
    } else if (!on && wasOn) {
        // Turning off restores the backup only on an on-to-off change.
        PowerPlan::RestorePowerScheme(BeastBackup());
    }
    std::wstring mode = on ? L"1" : L"0";
    // The overclock mode is sent on every call, even when beast mode did not change.
    GetModule(kTypeSystemMonitoring)->CustomData(L"OverClock", mode);
}

void ModuleVoyant::PlayBeastSound()
{
    std::wstring stored = Stored(kSection, L"BeastSound");
    // No stored choice means sound 1, so sound 2 plays Beastmode2.wav; values outside 1 to 3 play
    // nothing.
    const int sound = stored.empty() ? 1 : ToInt(stored);
    if (sound < 1 || sound > 3) {
        return;
    }
    platform::SoundPlayer::Stop();
    if (const uint32_t code = platform::SoundPlayer::Play("Beastmode" + std::to_string(sound) + ".wav"); code != 0) {
        LogErrorErr(L"ModuleVoyant::PlayBeastSound Fail", code);
    }
}

void ModuleVoyant::SetCrossHair(bool on)
{
    const bool running = SysUtil::IsAtoRunning(kCrossHairProgram);
    // Acts only when the crosshair program's running state differs from the wanted one.
    if (running == on) {
        return;
    }
    if (!StartProcessAsConsoleUser(GetModuleDir() + L"/" + kCrossHairProgram, on ? L"1" : L"0")) {
        LogError(L"ModuleVoyant::SetCrossHair Fail");
    }
}

void ModuleVoyant::SendWinLock(bool lock)
{
    FirmwareRequest fw;
    fw.Call(0x7A, {0x82, 0xA6, 0x10, static_cast<uint8_t>(lock ? 1 : 0)});
}

void ModuleVoyant::ApplyProfile(int to, bool full)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // The old selection is read before Value is overwritten; when from equals to, a partial apply
    // changes nothing but the beast sound.
    const int from = GetValue();
    SettingsDataBase::Set(kModeSection, L"Value", std::to_wstring(to));
    const Profile f = ReadProfile(from);
    const Profile a = ReadProfile(to);
    const auto differs = [&](size_t i) { return full || f[i] != a[i]; };

    if (differs(kGameBeast)) {
        LogInfo(L"ModuleVoyant Profile Changed - Best Mode");
        // Beast mode is on only with line power and a non-zero GameBeast setting.
        SwitchBeast(OnAcPower() && ToInt(a[kGameBeast]) != 0);
    }
    // Every partial switch to a beast profile stores its sound choice and plays it, on battery
    // too.
    if (!full && ToInt(a[kGameBeast]) != 0) {
        SettingsDataBase::Set(kSection, L"BeastSound", a[kGameBeastSound]);
        PlayBeastSound();
    }
    if (full || f[kBlackEqualizerLevel] != a[kBlackEqualizerLevel] || f[kDisplayColor] != a[kDisplayColor]) {
        LogInfo(L"ModuleVoyant Profile Changed - Display");
        std::wstring level = a[kBlackEqualizerLevel];
        IModule* display = GetModule(kTypeDisplayColor);
        // The black equalizer level goes first through SetBlackEqLevelDataOnly, then the colour
        // value through SetValue.
        display->CustomData(L"SetBlackEqLevelDataOnly", level);
        display->SetValue(ToInt(a[kDisplayColor]));
    }
    if (differs(kDolbyAtmos)) {
        LogInfo(L"ModuleVoyant Profile Changed - DolbyAtmos");
        GetModule(kTypeDolbyAtmos)->SetOnOff(ToInt(a[kDolbyAtmos]) != 0 ? 1 : 0);
    }
    // A change in either the on/off choice or the settings text resends both.
    if (full || f[kSysOSD] != a[kSysOSD] || f[kOSDSettings] != a[kOSDSettings]) {
        LogInfo(L"ModuleVoyant Profile Changed - GameOSD");
        std::wstring settings = a[kOSDSettings];
        GetModule(kTypeSystemMonitoring)->CustomData(ToInt(a[kSysOSD]) != 0 ? L"GameOsdOn" : L"GameOsdOff", settings);
    }
    if (differs(kWinLock)) {
        LogInfo(L"ModuleVoyant Profile Changed - WinLock");
        SendWinLock(ToInt(a[kWinLock]) != 0);
    }
    if (differs(kCrossHair)) {
        LogInfo(L"ModuleVoyant Profile Changed - CrossHair");
        SetCrossHair(ToInt(a[kCrossHair]) != 0);
    }
}

void ModuleVoyant::ApplySetting(const std::wstring& name, const std::wstring& input)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const int value = ToInt(input);
    // GameBeastSound is tested before GameBeast because the longer name contains the shorter;
    // names carry the profile digit, so matching is by substring. An OSDSettings change matches no
    // branch, so it is only stored and takes effect with the next SysOSD change or profile switch.
    if (Contains(name, L"GameBeastSound")) {
        SettingsDataBase::Set(kSection, L"BeastSound", input);
        PlayBeastSound();
    } else if (Contains(name, L"GameBeast")) {
        SwitchBeast(OnAcPower() && value != 0);
    } else if (Contains(name, L"BlackEqualizerLevel")) {
        std::wstring level = input;
        GetModule(kTypeDisplayColor)->CustomData(L"SetBlackEqLevel", level);
    } else if (Contains(name, L"DisplayColor")) {
        GetModule(kTypeDisplayColor)->SetValue(value);
    } else if (Contains(name, L"DolbyAtmos")) {
        GetModule(kTypeDolbyAtmos)->SetOnOff(value != 0 ? 1 : 0);
    } else if (Contains(name, L"WinLock")) {
        SendWinLock(value != 0);
    } else if (Contains(name, L"SysOSD")) {
        // The settings text comes from the selected profile, which is the changed one, since
        // ApplySetting is only reached for the selected profile.
        std::wstring settings = ReadProfile(GetValue())[kOSDSettings];
        GetModule(kTypeSystemMonitoring)->CustomData(value != 0 ? L"GameOsdOn" : L"GameOsdOff", settings);
    } else if (Contains(name, L"CrossHair")) {
        SetCrossHair(value != 0);
    }
}

void ModuleVoyant::OnCustomData(std::wstring key, std::wstring& value)
{
    int profile = 0;
    if (key == L"SystemInfo") {
        std::lock_guard<std::mutex> lock(summaryMutex_);
        // Built once and cached for the life of the instance, under its own mutex so it does not
        // wait on lock_.
        if (summary_.empty()) {
            summary_ = SystemInfoData::Build().ToJson();
        }
        value = summary_;
    } else if (key == L"FnKey") {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        const int next = (GetValue() + 1) % kProfiles;
        EventHelper::Instance().ShowOSD(L"OSD_VOYANTMODE" + std::to_wstring(next));
        if (Stored(kModeSection, L"FirstRun") != L"1") {
            SettingsDataBase::Set(kModeSection, L"FirstRun", L"1");
            EventHelper::Instance().ShowToast(L"TOAST_VOYANTMODE_FIRST");
        }
        SetValue(next);
        if (const auto companion = platform::RemoteWindow::FindByClass(kCompanionClass)) {
            companion->Post(kMsgCompanion, 0, 0);
        }
    } else if (key == L"ShowOSD") {
        EventHelper::Instance().ShowOSD(L"OSD_VOYANTMODE" + value);
    } else if (key == L"GetBeastMode") {
        value = ToInt(Stored(kSection, L"Beast")) != 0 ? L"1" : L"0";
    } else if (key.rfind(L"Set_", 0) == 0 && IsProfileKey(key.substr(4), profile)) {
        const std::wstring name = key.substr(4);
        std::lock_guard<std::recursive_mutex> lock(lock_);
        SettingsDataBase::Set(kModeSection, name, value);
        // A setting of another profile waits until that profile is selected.
        if (profile == GetValue()) {
            ApplySetting(name, value);
        }
    } else if (key.rfind(L"Get_", 0) == 0 && IsProfileKey(key.substr(4), profile)) {
        const std::wstring name = key.substr(4);
        value = HasStored(kModeSection, name) ? Stored(kModeSection, name) : DefaultFor(name);
    } else {
        // Set_ and Get_ keys with an unknown name or profile digit also end up here.
        LogError(L"ModuleVoyantMode::OnCustomData - Invalid Key:" + key);
        RefuseCustomData(key);
    }
}
