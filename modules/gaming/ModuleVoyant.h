#pragma once

#include "modules/framework/IModule.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class RepeatTimer;

// Module type 33: the three gaming profiles of the maker's gaming laptops.
// A profile says whether beast mode is on (firmware, High performance scheme,
// GPU clock offset) and with which sound, the panel's colour mode and black
// equaliser level, Dolby Atmos, the Windows key lock, the game overlay and
// its settings, and the crosshair. Selecting a profile applies what differs
// from the current one (everything at a service start, 5 seconds late, and at
// a resume) to the firmware and the other modules, reached only through the
// registry.
//
// Settings: "ModuleVoyantMode" holds "Value" (the current profile 0 to 2; a
// stored value outside reads 0), each profile key followed by its profile
// digit ("GameBeast1"), and "FirstRun"; "ModuleVoyant" holds "Beast" and
// "BeastSound"; "ModuleGameBeast"/"PowerPlanBackup" the scheme from before
// beast mode.
//
// Custom data keys: "SystemInfo", "FnKey", "ShowOSD", "GetBeastMode",
// "Set_<key><0-2>" (stored; applied when it is the current profile's) and
// "Get_<key><0-2>"; any other key, or a profile key that is not one, is
// refused with nothing stored.
//
// Beast mode and the application of profiles run under one module lock, and
// every power scheme change under PowerPlan::SchemeLock(): the start timer and
// a client never switch beast mode on together, and a backup is made only on
// a real switch from off to on, never over one still stored.
class ModuleVoyant : public IModule {
public:
    static constexpr int kType = 33;
    static constexpr const wchar_t* kModeSection = L"ModuleVoyantMode";
    static constexpr const wchar_t* kSection = L"ModuleVoyant";
    static constexpr const wchar_t* kBackupSection = L"ModuleGameBeast";
    static constexpr const wchar_t* kFeatureId = L"{CB923A9E-87E4-407A-A84E-94D993EDAACC}";
    static constexpr int kProfiles = 3;
    static constexpr uint32_t kMsgCompanion = 8000;
    static constexpr const wchar_t* kCompanionClass = L"VoyantControl";
    static constexpr const wchar_t* kCrossHairProgram = L"VoyantCrossHair.exe";

    // The profile keys in their order, and the default of each.
    static constexpr std::array<const wchar_t*, 9> kKeys = {L"GameBeast", L"GameBeastSound", L"BlackEqualizerLevel",
                                                            L"DisplayColor", L"DolbyAtmos", L"WinLock",
                                                            L"SysOSD", L"OSDSettings", L"CrossHair"};
    // The default of a key, chosen by the profile key name it contains.
    static std::wstring DefaultFor(const std::wstring& key);
    // True for a profile key followed by one digit 0 to 2 ("DolbyAtmos2"); profile receives the digit.
    static bool IsProfileKey(const std::wstring& key, int& profile);

    ModuleVoyant();
    ~ModuleVoyant() override;

    int GetType() override { return kType; }
    void OnServiceStart() override;
    void OnServiceResume() override;
    void OnFirmwareInit() override;
    void OnACDCChange(bool acPower) override;
    void OnServiceStop() override;
    bool OnSupport() override;
    int OnGetValue() override;
    void OnSetValue(int value) override;
    void OnCustomData(std::wstring key, std::wstring& value) override;

private:
    using Profile = std::array<std::wstring, kKeys.size()>;

    Profile ReadProfile(int index);
    void ApplyProfile(int to, bool full);
    void ApplySetting(const std::wstring& name, const std::wstring& input);
    void SwitchBeast(bool on);
    void PlayBeastSound();
    void SetCrossHair(bool on);
    void SendWinLock(bool lock);
    static bool OnAcPower();

    std::array<uint8_t, 16> featureId_ {};
    std::once_flag probed_;
    bool supported_ = false;
    std::recursive_mutex lock_;
    std::unique_ptr<RepeatTimer> startTimer_;
    std::mutex summaryMutex_;
    std::wstring summary_;
};
