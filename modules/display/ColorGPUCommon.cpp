/*
 * Base for the vendor colour adapters: each one wraps a colour library loaded by name, and Call
 * logs, invokes an export and turns an error answer into a logged false. GetInstance asks the
 * adapters in a fixed order and caches the first vendor that answers yes for the whole process;
 * all three adapters live in one Adapters object that is never freed. The static helpers read and
 * write the colour settings, find the colour engine through the registry and post messages to its
 * window, starting the engine when no window exists. The setters run the vendor call through
 * FakeLogin::Action and then record the settings.
 */
#include "modules/display/ColorGPUCommon.h"

#include "foundation/FakeLogin.h"
#include "foundation/Logger.h"
#include "foundation/RegistryKey.h"
#include "foundation/SettingsDataBase.h"
#include "foundation/SysUtil.h"
#include "messaging/EventHelper.h"
#include "modules/display/ColorAMD.h"
#include "modules/display/ColorIntel.h"
#include "modules/display/ColorNvidia.h"
#include "modules/display/Lut3D.h"
#include "platform/RemoteWindow.h"
#include "platform/StringConv.h"

#include <atomic>
#include <cwctype>
#include <sys/stat.h>

namespace {

// The vendor choice of this process: undecided until a vendor answers.
enum Choice : int { kUndecided = -1, kIntel = 0, kNvidia = 1, kAMD = 2 };
// GetInstance reads this on every call, and ResetChoiceForTesting sets it back to kUndecided.
std::atomic<int> g_choice {kUndecided};

// Each adapter's ColorGPUCommon constructor loads its library, so creating Adapters loads all
// three.
struct Adapters {
    ColorIntel intel;
    ColorNvidia nvidia;
    ColorAMD amd;
};

// A function-local static is initialised once even under concurrent first calls, so every caller
// shares one Adapters.
Adapters& TheAdapters()
{
    // Created on first use, kept until the process ends.
    static auto* adapters = new Adapters();
    return *adapters;
}

int ReadInt(const std::wstring& section, const std::wstring& key, int fallback, bool* missing = nullptr)
{
    std::wstring text;
    // An empty stored text counts as absent just like a failed read, so it too yields fallback.
    const bool absent = SettingsDataBase::Get(section, key, text) != 0 || text.empty();
    if (missing != nullptr) {
        *missing = absent;
    }
    return absent ? fallback : EventHelper::TextToInt(text);
}

std::wstring Hex(uint32_t code)
{
    wchar_t buf[16];
    // Example: 255 gives "0x000000FF"; ten characters and the terminator fit in the buffer.
    swprintf(buf, 16, L"0x%08X", code);
    return buf;
}

}  // namespace

// library_ can be empty when loading fails; every Call then returns false without calling
// anything.
ColorGPUCommon::ColorGPUCommon(std::wstring name, const std::string& library)
    : name_(std::move(name)), library_(platform::ColorLibrary::Load(library))
{
}

ColorGPUCommon::~ColorGPUCommon() = default;

// The result is false without a library, false after logging an Error answer (under exceptionName
// if given, else operation), and true only for a Result answer; any other kind returns false
// unlogged.
bool ColorGPUCommon::Call(const std::wstring& operation, const char* exportName, const std::vector<int64_t>& args,
                          platform::ColorLibrary::Answer& answer, const wchar_t* exceptionName)
{
    LogInfo(name_ + L"::" + operation);
    if (!library_) {
        return false;
    }
    // The call holds its connection (or display) only while it runs; ColorLibrary releases it on every path.
    answer = library_->Call(exportName, args);
    if (answer.kind == platform::ColorLibrary::Answer::Kind::Error) {
        LogErrorHr(name_ + L"::" + (exceptionName != nullptr ? exceptionName : operation.c_str()) + L" Exception " +
                       Hex(answer.code),
                   answer.code);
        return false;
    }
    return answer.kind == platform::ColorLibrary::Answer::Kind::Result;
}

bool ColorGPUCommon::Ask(const std::wstring& operation, const char* exportName)
{
    platform::ColorLibrary::Answer answer;
    // True only when the call succeeded and the export returned a nonzero result.
    return Call(operation, exportName, {}, answer) && answer.result != 0;
}

bool ColorGPUCommon::SetColor(const std::wstring& operation, int mode, int tone, const std::vector<int64_t>& third)
{
    // Mode 0 is sent as 2: SetColor(op, 0, 5, {}) sends {2, 5}, followed by any extra arguments.
    std::vector<int64_t> args = {mode == 0 ? 2 : mode, tone};
    args.insert(args.end(), third.begin(), third.end());
    platform::ColorLibrary::Answer answer;
    return Call(operation, "SetColorMode", args, answer) && answer.result != 0;
}

// The base answers false to every query and setter, so an adapter overrides only what its vendor
// offers.
bool ColorGPUCommon::Support() { return false; }
bool ColorGPUCommon::OnIsColortoneSupport() { return false; }
bool ColorGPUCommon::OnIsDPSTSupport() { return false; }
bool ColorGPUCommon::OnIsGameModeSupport() { return false; }

int ColorGPUCommon::OnSupportColorMode(std::vector<int>& modes)
{
    // Arguments are (mode, 0) pairs followed by the count: modes {1, 3} send {1, 0, 3, 0, 2}.
    std::vector<int64_t> args;
    for (int m : modes) {
        args.push_back(m);
        args.push_back(0);
    }
    args.push_back(static_cast<int64_t>(modes.size()));
    platform::ColorLibrary::Answer answer;
    if (!Call(L"OnSupportColorMode", "IsColorModeSupportArray", args, answer)) {
        modes.clear();
        return 0;
    }
    std::vector<int> kept;
    for (size_t i = 0; i < modes.size(); ++i) {
        // The flag for mode i sits at out[2i+1]; with out {1, 1, 3, 0, 2} only mode 1 is kept, and
        // a too-short out drops the mode.
        if (2 * i + 1 < answer.out.size() && answer.out[2 * i + 1] != 0) {
            kept.push_back(modes[i]);
        }
    }
    modes = kept;
    return static_cast<int>(answer.result);
}

bool ColorGPUCommon::OnSetColorMode(int /*mode*/) { return false; }
bool ColorGPUCommon::OnSetColortoneLevel(int /*level*/) { return false; }
bool ColorGPUCommon::OnEnhancedDPSTOn() { return false; }
bool ColorGPUCommon::OnEnhancedDPSTRestore() { return false; }
bool ColorGPUCommon::OnReserved() { return false; }
bool ColorGPUCommon::OnIsAmoledPhotoSupport() { return false; }
bool ColorGPUCommon::OnSupportBlackEqualizer() { return false; }
bool ColorGPUCommon::OnSetBlackEqualizerLevel(int /*level*/) { return false; }
bool ColorGPUCommon::OnIsQuantixDisplay() { return false; }
bool ColorGPUCommon::OnIsDisplayLaceSupport() { return false; }
bool ColorGPUCommon::OnIsICCProfileSupport(int /*mode*/) { return false; }

ColorGPUCommon* ColorGPUCommon::GetInstance()
{
    Adapters& adapters = TheAdapters();
    // Once a vendor is decided, the cached adapter is returned without asking again.
    switch (g_choice.load()) {
    case kIntel: return &adapters.intel;
    case kNvidia: return &adapters.nvidia;
    case kAMD: return &adapters.amd;
    default: break;
    }
    // Two first calls at once may both ask; they find the same vendor.
    if (adapters.intel.Support()) {
        LogInfo(L"ColorGPUCommon - ColorIntel Support");
        g_choice = kIntel;
        return &adapters.intel;
    }
    if (adapters.nvidia.Support()) {
        LogInfo(L"ColorGPUCommon - ColorNvidia Support");
        g_choice = kNvidia;
        return &adapters.nvidia;
    }
    if (adapters.amd.Support()) {
        LogInfo(L"ColorGPUCommon - ColorAMD Support");
        g_choice = kAMD;
        return &adapters.amd;
    }
    return &adapters.intel;  // undecided: the next call asks again
}

void ColorGPUCommon::ResetChoiceForTesting() { g_choice = kUndecided; }

int ColorGPUCommon::GetColorMode()
{
    LogInfo(L"ColorGPUCommon::GetColorMode");
    bool missing = false;
    // A missing value returns the default silently, while a stored value that fails IsColorMode is
    // logged and replaced.
    const int mode = ReadInt(kSection, kDisplayColor, kDefaultMode, &missing);
    if (!missing && !IsColorMode(mode)) {
        LogError(L"ColorGPUCommon::GetColorMode - stored mode " + std::to_wstring(mode) + L" is no colour mode, 2 used");
        return kDefaultMode;
    }
    return mode;
}

int ColorGPUCommon::GetColortoneLevel()
{
    LogInfo(L"ColorGPUCommon::GetColortoneLevel");
    // The tone is returned unchecked.
    return ReadInt(kSection, kColortone, kDefaultTone);
}

int ColorGPUCommon::GetDPSTMode()
{
    LogInfo(L"ColorGPUCommon::GetDPSTMode");
    return ReadInt(kSection, kDPST, 0);
}

int ColorGPUCommon::GetBlackEQLevel()
{
    LogInfo(L"ColorGPUCommon::GetBlackEQLevel");
    return ReadInt(kBlackEqSection, kBlackEqKey, kDefaultBlackEq);
}

int ColorGPUCommon::GetGameOffColor()
{
    bool missing = false;
    const int mode = ReadInt(kSection, kGameOffColor, kDefaultMode, &missing);
    // Same rule as GetColorMode, but the value must pass IsOrdinaryMode.
    if (!missing && !IsOrdinaryMode(mode)) {
        LogError(L"ColorGPUCommon::GetGameOffColor - stored mode " + std::to_wstring(mode) +
                 L" is no ordinary colour mode, 2 used");
        return kDefaultMode;
    }
    return mode;
}

int ColorGPUCommon::Lut3DState() { return Lut3D::GetState(); }

void ColorGPUCommon::SetColorMode(int mode, bool record)
{
    LogInfo(L"ColorGPUCommon::SetColorMode:" + std::to_wstring(mode));
    // The engine receives only whether mode is 0 (lParam 1) or not (lParam 0), and this happens
    // before the vendor call.
    NotifyColorEngine(kMsgColorMode, 0, mode == 0 ? 1 : 0);
    const auto colorAction = [mode] {
        LogInfo(L"ColorGPUCommon::SetColor:" + std::to_wstring(mode));
        int applied = mode;
        // Mode 0 stores tone "2" and then applies mode 2, so the AMD adapter reads that tone back
        // and sends {2, 2}.
        if (applied == 0) {
            SettingsDataBase::Set(kSection, kColortone, L"2");
            applied = 2;
        }
        // GetInstance runs inside the action, so the vendor is chosen when it runs.
        GetInstance()->OnSetColorMode(applied);
    };
    FakeLogin::Action(colorAction, colorAction);
    if (record) {
        // The requested mode is stored, 0 included, not the 2 that was applied; with record false
        // nothing is saved.
        SettingsDataBase::Set(kSection, kDisplayColor, std::to_wstring(mode));
        // Only ordinary modes update the game-off colour, so it keeps the last ordinary mode
        // chosen.
        if (IsOrdinaryMode(mode)) {
            SettingsDataBase::Set(kSection, kGameOffColor, std::to_wstring(mode));
        }
    }
}

void ColorGPUCommon::SetDPSTMode(int mode)
{
    LogInfo(L"ColorGPUCommon::SetDPSTMode:" + std::to_wstring(mode));
    // DPST makes no vendor call; the engine gets the value as lParam and it is stored.
    NotifyColorEngine(kMsgDPST, 0, mode);
    SettingsDataBase::Set(kSection, kDPST, std::to_wstring(mode));
}

void ColorGPUCommon::SetBatteryPlusDPSTLev(int flag)
{
    LogInfo(L"ColorGPUCommon::SetBatteryPlusDPSTLev:" + std::to_wstring(flag));
    const auto action = [flag] {
        // Any flag other than 1 restores.
        if (flag == 1) {
            GetInstance()->OnEnhancedDPSTOn();
        } else {
            GetInstance()->OnEnhancedDPSTRestore();
        }
    };
    FakeLogin::Action(action, action);
}

std::wstring ColorGPUCommon::ColorEnginePath()
{
    RegistryKey key;
    key.SetRoot(RegistryKey::Root::LocalMachine, kEngineKey);
    std::wstring path;
    if (!key.ReadString(kEngineValue, path)) {
        return std::wstring();
    }
    std::wstring out;
    // Every double quote is removed, so a quoted path comes back bare; the result is empty when
    // the value cannot be read.
    for (wchar_t c : path) {
        if (c != L'"') {
            out.push_back(c);
        }
    }
    return out;
}

bool ColorGPUCommon::IsColorEngineVersionSupported(const std::wstring& version)
{
    // Numbers, not text: 4.10.0 is later than 4.4.0.
    static const unsigned long kOldest[3] = {4, 4, 0};
    size_t at = 0;
    for (int part = 0; part < 3; ++part) {
        size_t end = at;
        while (end < version.size() && std::iswdigit(version[end])) {
            ++end;
        }
        // A part must have 1 to 9 digits, which keeps std::stoul within the range of unsigned
        // long.
        if (end == at || end - at > 9) {
            return false;
        }
        const unsigned long n = std::stoul(version.substr(at, end - at));
        if (n != kOldest[part]) {
            return n > kOldest[part];
        }
        if (part < 2 && (end >= version.size() || version[end] != L'.')) {
            return false;
        }
        at = end + 1;
    }
    return true;
}

bool ColorGPUCommon::IsColorEngineInstalled()
{
    const std::wstring path = ColorEnginePath();
    struct stat st {};
    // The engine must exist as a regular file before its version is read.
    if (path.empty() || stat(platform::StringConv::WideToUtf8(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    return IsColorEngineVersionSupported(GetFileVersion(path));
}

bool ColorGPUCommon::NotifyColorEngine(uint32_t message, int64_t wParam, int64_t lParam)
{
    // With the engine's window present, the message is posted and the call returns true.
    if (auto window = platform::RemoteWindow::Find(kEngineClass, kEngineTitle)) {
        window->Post(message, wParam, lParam);
        return true;
    }
    const std::wstring path = ColorEnginePath();
    struct stat st {};
    // Launching requires only that stat succeeds, and the result stays false even when the engine
    // is started.
    if (!path.empty() && stat(platform::StringConv::WideToUtf8(path).c_str(), &st) == 0) {
        // It reads the current settings itself once it runs; this message is lost.
        StartProcessAsConsoleUser(path, L"");
    }
    return false;
}
