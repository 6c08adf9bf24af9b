/*
 * Maps module values 0 to 4 onto the sound driver's effect engine through two interfaces, A for
 * enabled and mode and B for sub-mode, and keeps the automatic flag in the settings store. Each
 * operation creates both interfaces afresh. OnGetValue reads enabled, then mode, then sub-mode,
 * stopping at the first step that decides the value or fails; ApplyEffect writes them in the same
 * order. Automatic mode is the stored flag together with the colour engine's
 * SetAudioFromColorengine calls, which apply a fixed effect without touching the flag.
 */
#include "modules/display/ModuleTonara.h"

#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "modules/display/ColorGPUCommon.h"
#include "platform/AudioEffectEngine.h"

using platform::AudioEffectEngine;

namespace {

// Interface A: 11 set enabled, 12 enabled, 13 set mode, 14 mode. Interface B: 3 set sub-mode, 4 sub-mode.
constexpr int kSetEnabled = 11;
constexpr int kGetEnabled = 12;
constexpr int kSetMode = 13;
constexpr int kGetMode = 14;
constexpr int kSetSubMode = 3;
constexpr int kGetSubMode = 4;
// The read-back value for anything that cannot be told, including every failed call.
constexpr int kNotIdentified = 6;

// Log names. Any value outside 1 to 3 gets the game name, and ApplyEffect only receives such a
// value as 4.
const wchar_t* EffectName(int value)
{
    switch (value) {
    case 1: return L"ModuleTonara::SetStandard";
    case 2: return L"ModuleTonara::SetMusic";
    case 3: return L"ModuleTonara::SetMovie";
    default: return L"ModuleTonara::SetGame";
    }
}

}  // namespace

bool ModuleTonara::OnSupport()
{
    return AudioEffectEngine::Create(AudioEffectEngine::kInterfaceA) != nullptr &&
           AudioEffectEngine::Create(AudioEffectEngine::kInterfaceB) != nullptr;
}

// Only an exact "1" counts; a missing key or "0" means off.
bool ModuleTonara::IsAutoStored()
{
    std::wstring stored;
    return SettingsDataBase::Get(kSection, kAutoKey, stored) == 0 && stored == L"1";
}

int ModuleTonara::OnGetValue()
{
    // Automatic mode reads 0 only where the colour engine is installed; otherwise the stored flag
    // is ignored and the driver state decides.
    if (ColorGPUCommon::IsColorEngineInstalled() && IsAutoStored()) {
        return 0;
    }
    auto a = AudioEffectEngine::Create(AudioEffectEngine::kInterfaceA);
    auto b = AudioEffectEngine::Create(AudioEffectEngine::kInterfaceB);
    if (!a || !b) {
        LogError(L"ModuleTonara::GetValue - the effect engine cannot be created");
        return kNotIdentified;
    }
    int enabled = 0;
    if (const uint32_t hr = a->Call(kGetEnabled, 0, &enabled); hr != 0) {
        LogErrorHr(L"ModuleTonara::GetValue - enabled", hr);
        return kNotIdentified;
    }
    // Disabled reads as standard, whatever mode is set.
    if (enabled == 0) {
        return 1;
    }
    int mode = 0;
    if (const uint32_t hr = a->Call(kGetMode, 0, &mode); hr != 0) {
        LogErrorHr(L"ModuleTonara::GetValue - mode", hr);
        return kNotIdentified;
    }
    if (mode == kModeMusic) {
        return 2;
    }
    // Enabled in an unknown mode, such as 52, reads 5.
    if (mode != kModeMovieGame) {
        return 5;
    }
    int subMode = 0;
    if (const uint32_t hr = b->Call(kGetSubMode, 0, &subMode); hr != 0) {
        LogErrorHr(L"ModuleTonara::GetValue - sub-mode", hr);
        return kNotIdentified;
    }
    // Sub-mode 0 is movie and 1 is game; 2, for example, reads 6.
    return subMode == 0 ? 3 : subMode == 1 ? 4 : kNotIdentified;
}

void ModuleTonara::ApplyEffect(int value)
{
    LogInfo(EffectName(value));
    auto a = AudioEffectEngine::Create(AudioEffectEngine::kInterfaceA);
    auto b = AudioEffectEngine::Create(AudioEffectEngine::kInterfaceB);
    if (!a || !b) {
        LogError(std::wstring(EffectName(value)) + L" - the effect engine cannot be created");
        return;
    }
    // Each step runs only if the previous one returned 0, so a failure stops the sequence and is
    // logged once with its hr. Standard only disables. Music sets mode 50 and leaves the sub-mode
    // alone. Movie and game set mode 55, then sub-mode 0 or 1.
    uint32_t hr = 0;
    if (value == 1) {
        hr = a->Call(kSetEnabled, 0);
    } else {
        hr = a->Call(kSetEnabled, 1);
        if (hr == 0) {
            hr = a->Call(kSetMode, value == 2 ? kModeMusic : kModeMovieGame);
        }
        if (hr == 0 && value != 2) {
            hr = b->Call(kSetSubMode, value == 3 ? 0 : 1);
        }
    }
    if (hr != 0) {
        LogErrorHr(std::wstring(EffectName(value)) + L" Fail", hr);
    }
}

// Turning on applies standard first, so no fixed effect is left before the colour engine chooses
// one; turning off keeps the current effect.
void ModuleTonara::SetAuto(bool on)
{
    LogInfo(std::wstring(L"ModuleTonara::SetAuto:") + (on ? L"1" : L"0"));
    SettingsDataBase::Set(kSection, kAutoKey, on ? L"1" : L"0");
    if (on) {
        ApplyEffect(1);
    }
    ColorGPUCommon::NotifyColorEngine(kMsgAudioAuto, 0, on ? 1 : 0);
}

void ModuleTonara::OnSetValue(int value)
{
    // 0 selects automatic mode; negatives and values above 4 are refused.
    if (value == 0) {
        SetAuto(true);
        return;
    }
    if (value < 1 || value > 4) {
        RefuseValue(L"SetValue", value);
        return;
    }
    // A fixed mode ends automatic mode, else the page and the colour engine would take it back.
    if (IsAutoStored()) {
        SetAuto(false);
    }
    ApplyEffect(value);
}

void ModuleTonara::OnCustomData(std::wstring key, std::wstring& value)
{
    if (key == L"SupportAuto") {
        value = ColorGPUCommon::IsColorEngineInstalled() ? L"1" : L"0";
    } else if (key == L"IsAutoMode") {
        std::wstring stored;
        if (SettingsDataBase::Get(kSection, kAutoKey, stored) == 0) {
            value = stored;
        }
    } else if (key == L"SetAudioFromColorengine") {
        // The colour engine's choice while automatic mode is on: the flag stays.
        const int effect = EventHelper::TextToInt(value);
        // Only text that is exactly the decimal form of 1 to 4 passes: "3" is applied, while "03",
        // "+3" and "3x" are refused even if TextToInt reads them as 3.
        if (effect < 1 || effect > 4 || value != std::to_wstring(effect)) {
            RefuseCustomData(key);
            return;
        }
        ApplyEffect(effect);
    } else {
        RefuseCustomData(key);
    }
}
