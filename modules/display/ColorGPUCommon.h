#pragma once

#include "platform/ColorLibrary.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The one way of the display features to the panel's colour processing. Each
// graphics vendor has an adapter (ColorIntel, ColorNvidia, ColorAMD) over the
// vendor's colour library; GetInstance chooses one per process. The user's
// colour choices live in the settings database, section "ModuleDisplayColor":
// "DisplayColor" (mode, 2), "Colortone" (0 warm to 4 cool, 2), "DPST" (0),
// "GameOffColor" (the last ordinary mode to return to after a game mode), and
// "ModuleBlackEqualizerLevel"/"Value" (5).
//
// Colour modes: 0 automatic (the colour engine's), 1 to 6 the panel's modes
// (dynamic, standard, photo, reading, natural, pro), 10 to 13 the game modes.
//
// The colour engine is a process of the desktop user whose window is titled
// "-ColorEngine-"; it does what the libraries do not and hears of every change
// through NotifyColorEngine.
class ColorGPUCommon {
public:
    static constexpr const wchar_t* kSection = L"ModuleDisplayColor";
    static constexpr const wchar_t* kDisplayColor = L"DisplayColor";
    static constexpr const wchar_t* kColortone = L"Colortone";
    static constexpr const wchar_t* kDPST = L"DPST";
    static constexpr const wchar_t* kGameOffColor = L"GameOffColor";
    static constexpr const wchar_t* kBlackEqSection = L"ModuleBlackEqualizerLevel";
    static constexpr const wchar_t* kBlackEqKey = L"Value";
    static constexpr const wchar_t* kBatteryPlusSection = L"ModuleBatteryPlus";
    static constexpr const wchar_t* kIntelDPSTRecord = L"IntelDPSTRecord";
    static constexpr int kDefaultMode = 2;
    static constexpr int kDefaultTone = 2;
    static constexpr int kDefaultBlackEq = 5;

    // The colour engine: its window, where its path is registered, the oldest version that counts.
    static constexpr const wchar_t* kEngineClass = L"NorvaneColorEngine";
    static constexpr const wchar_t* kEngineTitle = L"-ColorEngine-";
    static constexpr const wchar_t* kEngineKey = L"SOFTWARE\\Norvane\\CurrentPath";
    static constexpr const wchar_t* kEngineValue = L"90000";
    static constexpr uint32_t kMsgColorMode = 0x5221;
    static constexpr uint32_t kMsgDPST = 0x5222;
    static constexpr uint32_t kMsgICCProfile = 0x522F;

    virtual ~ColorGPUCommon();
    ColorGPUCommon(const ColorGPUCommon&) = delete;
    ColorGPUCommon& operator=(const ColorGPUCommon&) = delete;

    // The adapter operations in their slot order; the base answers false.
    virtual bool Support();
    virtual bool OnIsColortoneSupport();
    virtual bool OnIsDPSTSupport();
    virtual bool OnIsGameModeSupport();
    // Keeps in modes only those the library reports supported, in their order;
    // the library's result (0 without the export).
    virtual int OnSupportColorMode(std::vector<int>& modes);
    virtual bool OnSetColorMode(int mode);
    virtual bool OnSetColortoneLevel(int level);
    virtual bool OnEnhancedDPSTOn();
    virtual bool OnEnhancedDPSTRestore();
    virtual bool OnReserved();
    virtual bool OnIsAmoledPhotoSupport();
    virtual bool OnSupportBlackEqualizer();
    virtual bool OnSetBlackEqualizerLevel(int level);
    virtual bool OnIsQuantixDisplay();
    virtual bool OnIsDisplayLaceSupport();
    virtual bool OnIsICCProfileSupport(int mode);

    const std::wstring& AdapterName() const { return name_; }

    // The adapter of this machine's graphics vendor (see the .cpp); never null.
    static ColorGPUCommon* GetInstance();
    // Forgets the vendor choice (tests only).
    static void ResetChoiceForTesting();

    static int GetColorMode();
    static int GetColortoneLevel();
    static int GetDPSTMode();
    static int GetBlackEQLevel();
    // The mode to return to after a game mode: "GameOffColor" when it holds 0 to 6,
    // else 2 (an error line when it holds something else).
    static int GetGameOffColor();
    // Posts 0x5221, runs the colour action as the console user; with record
    // stores "DisplayColor" and, for 0 to 6, "GameOffColor".
    static void SetColorMode(int mode, bool record);
    static void SetDPSTMode(int mode);
    static void SetBatteryPlusDPSTLev(int flag);
    static bool IsColorEngineInstalled();
    // The engine's path from the registry, double quotes removed; empty when not registered.
    static std::wstring ColorEnginePath();
    // "MAJOR.MINOR.BUILD[.REVISION]" compared as numbers: 4.4.0 or later.
    static bool IsColorEngineVersionSupported(const std::wstring& version);
    // Posts to the running engine (true); otherwise starts it for the console
    // user when it is installed, and the message is lost (false).
    static bool NotifyColorEngine(uint32_t message, int64_t wParam, int64_t lParam);

    // Mode numbers: ordinary (0 to 6), game (10 to 13), and what "DisplayColor" may hold.
    static bool IsOrdinaryMode(int mode) { return mode >= 0 && mode <= 6; }
    static bool IsGameMode(int mode) { return mode >= 10 && mode <= 13; }
    static bool IsColorMode(int mode) { return IsOrdinaryMode(mode) || IsGameMode(mode); }
    static bool IsTone(int level) { return level >= 0 && level <= 4; }
    // The state of the panel's 3D look-up table handed to the Intel library (0 or 1).
    static int Lut3DState();

protected:
    ColorGPUCommon(std::wstring name, const std::string& library);

    // One library call: logs "<adapter>::<operation>" at information level,
    // acquires the call's resources, calls the export and releases them on
    // every path. An error raised by the library is logged as the name
    // followed by " Exception" with its code. True when the export ran.
    // exceptionName replaces the operation's name in the exception line when given.
    bool Call(const std::wstring& operation, const char* exportName, const std::vector<int64_t>& args,
              platform::ColorLibrary::Answer& answer, const wchar_t* exceptionName = nullptr);
    // A yes/no export: true when it ran and answered non-zero.
    bool Ask(const std::wstring& operation, const char* exportName);
    // "SetColorMode" with the mode (0 becomes 2), tone and, where the library takes one, a third value.
    bool SetColor(const std::wstring& operation, int mode, int tone, const std::vector<int64_t>& third);

private:
    std::wstring name_;
    std::unique_ptr<platform::ColorLibrary> library_;
};
