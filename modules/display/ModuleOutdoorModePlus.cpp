/*
 * Switches outdoor mode. Switching on keeps and raises the AC and battery brightness, selects the
 * firmware's outdoor enhancement through ModuleEnhancedBrightness custom data, and tells the
 * colour engine. Switching off restores from the kept keys and clears them. The on/off state lives
 * in the settings store, not in members, so start and resume find a mode left on and switch it
 * off. switchMutex_ is recursive because start, resume, OnMonitor and Toggle hold it while calling
 * SetOnOff, and OnSetOnOff takes it as well. The Fn-key toggle runs on worker_, with toggling_
 * guarding against overlapping presses and workerMutex_ with stopped_ guarding against starting
 * after a stop.
 */
#include "modules/display/ModuleOutdoorModePlus.h"

#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "modules/display/ColorGPUCommon.h"
#include "modules/display/ModuleDisplayLace.h"
#include "modules/display/ModuleEnhancedBrightness.h"
#include "modules/framework/ModuleRegistry.h"
#include "modules/power/PowerPlan.h"

#include <algorithm>
#include <cwctype>

namespace {

constexpr int kVideoHdrPlus = 24;  // "VideoHDRPlus": no module in this program, the null module answers
constexpr const wchar_t* kOsdOn = L"OSD_OUTDOORPLUS_ON";
constexpr const wchar_t* kOsdOff = L"OSD_OUTDOORPLUS_OFF";

// A failed read gives the empty text, which callers treat as off or as no kept brightness.
std::wstring Stored(const wchar_t* key)
{
    std::wstring text;
    if (SettingsDataBase::Get(ModuleOutdoorModePlus::kSection, key, text) != 0) {
        text.clear();
    }
    return text;
}

void Store(const wchar_t* key, const std::wstring& text)
{
    SettingsDataBase::Set(ModuleOutdoorModePlus::kSection, key, text);
}

// If outdoor is unsupported, the enhanced-brightness module returns without sending anything.
void Outdoor(const wchar_t* onOff)
{
    std::wstring value = onOff;
    GetModule(ModuleEnhancedBrightness::kType)->CustomData(L"Outdoor Set", value);
}

// Puts a kept brightness back; a kept text that is no percentage is left alone.
void RestoreBrightness(bool ac, const std::wstring& kept)
{
    // Empty means nothing was kept, for example when off is set with no on before it.
    if (kept.empty()) {
        return;
    }
    // Up to three digits and at most 100: "80" restores 80, while "101", "-5" and "8a" are logged
    // and left alone.
    const bool digits = kept.size() <= 3 &&
                        std::all_of(kept.begin(), kept.end(), [](wchar_t c) { return std::iswdigit(c) != 0; });
    const int percent = EventHelper::TextToInt(kept);
    if (!digits || percent > 100) {
        LogError(std::wstring(L"ModuleOutdoorModePlus - kept brightness ") + (ac ? L"BRAC=" : L"BRDC=") + kept +
                 L" is no percentage, not restored");
        return;
    }
    PowerPlan::SetSourceBrightness(ac, percent);
}

}  // namespace

ModuleOutdoorModePlus::~ModuleOutdoorModePlus() { StopWorker(); }

bool ModuleOutdoorModePlus::OnSupport()
{
    if (!ColorGPUCommon::IsColorEngineInstalled()) {
        LogInfo(L"ModuleOutdoorModePlus ColorEngine is not installed");
        return false;
    }
    std::wstring answer;
    GetModule(ModuleEnhancedBrightness::kType)->CustomData(L"Outdoor Support", answer);
    return answer == L"1";
}

int ModuleOutdoorModePlus::OnGetOnOff()
{
    const std::wstring text = Stored(kOnOff);
    return text.empty() ? 0 : EventHelper::TextToInt(text);
}

void ModuleOutdoorModePlus::OnSetOnOff(int onOff)
{
    std::lock_guard<std::recursive_mutex> lock(switchMutex_);
    // Only 1 switches on. Any other value, such as 0, 2 or -1, switches off and is stored as
    // given.
    if (onOff == 1) {
        SwitchOn();
    } else {
        SwitchOff(onOff);
    }
}

void ModuleOutdoorModePlus::SwitchOn()
{
    Store(kOnOff, L"1");
    // The user's brightness is kept once: on again while on must not keep the raised one over it.
    if (Stored(kBrightnessAC).empty()) {
        Store(kBrightnessAC, std::to_wstring(PowerPlan::GetSourceBrightness(true)));
    }
    if (Stored(kBrightnessDC).empty()) {
        Store(kBrightnessDC, std::to_wstring(PowerPlan::GetSourceBrightness(false)));
    }
    PowerPlan::SetSourceBrightness(true, kFullBrightness);
    PowerPlan::SetSourceBrightness(false, kFullBrightness);
    Outdoor(L"1");
    ColorGPUCommon::NotifyColorEngine(kMsgOutdoor, 0, 1);
}

void ModuleOutdoorModePlus::SwitchOff(int value)
{
    Store(kOnOff, std::to_wstring(value));
    RestoreBrightness(true, Stored(kBrightnessAC));
    RestoreBrightness(false, Stored(kBrightnessDC));
    // The keys are emptied even when a restore was refused, so the next on keeps the brightness
    // current at that time.
    Store(kBrightnessAC, L"");
    Store(kBrightnessDC, L"");
    Outdoor(L"0");
    // The selector held outdoor: video HDR comes back where its feature is on.
    if (GetModule(kVideoHdrPlus)->GetOnOff() == 1 || GetModule(ModuleDisplayLace::kType)->GetOnOff() == 1) {
        std::wstring on = L"1";
        GetModule(ModuleEnhancedBrightness::kType)->CustomData(L"VideoHDR Set", on);
    }
    // The same number that was stored under OnOff goes to the colour engine.
    ColorGPUCommon::NotifyColorEngine(kMsgOutdoor, 0, value);
}

void ModuleOutdoorModePlus::OnServiceStart()
{
    std::lock_guard<std::recursive_mutex> lock(switchMutex_);
    {
        std::lock_guard<std::mutex> worker(workerMutex_);
        // stopped_ is reset so Fn-key toggles work again after a stop; a mode left on from an
        // earlier run is then switched off.
        stopped_ = false;
    }
    if (GetOnOff() == 1) {
        SetOnOff(0);
    }
}

void ModuleOutdoorModePlus::OnServiceResume()
{
    std::lock_guard<std::recursive_mutex> lock(switchMutex_);
    if (GetOnOff() == 1) {
        SetOnOff(0);
        EventHelper::Instance().ShowOSD(kOsdOff);
    }
}

// Any display event switches the mode off wherever it is supported, even if it is already off. In
// that case the kept keys are empty and no brightness is restored.
void ModuleOutdoorModePlus::OnMonitor(bool /*displayOn*/)
{
    std::lock_guard<std::recursive_mutex> lock(switchMutex_);
    if (Support()) {
        SetOnOff(0);
    }
}

void ModuleOutdoorModePlus::OnServiceStop() { StopWorker(); }

// stopped_ is set and the join done under workerMutex_, so OnCustomData cannot start a worker in
// between. The worker never takes this mutex, so the join can finish.
void ModuleOutdoorModePlus::StopWorker()
{
    std::lock_guard<std::mutex> lock(workerMutex_);
    stopped_ = true;
    if (worker_.joinable()) {
        worker_.join();
    }
}

// The compare-exchange lets one press through until the worker clears toggling_. A press that
// arrives after a stop clears the flag again at once, so a later start is not blocked.
void ModuleOutdoorModePlus::OnCustomData(std::wstring key, std::wstring& /*value*/)
{
    if (key != L"FnKey") {
        RefuseCustomData(key);
        return;
    }
    bool idle = false;
    if (!toggling_.compare_exchange_strong(idle, true)) {
        LogInfo(L"ModuleOutdoorModePlus FnKey - a toggle is running, this press is dropped");
        return;
    }
    std::lock_guard<std::mutex> lock(workerMutex_);
    if (stopped_) {
        toggling_ = false;
        return;
    }
    if (worker_.joinable()) {
        worker_.join();  // the last toggle is done (it let go of toggling_); only its thread remains
    }
    // The lambda captures this; the destructor's StopWorker joins the thread before the object
    // goes away.
    worker_ = std::thread([this] {
        Toggle();
        toggling_ = false;
    });
}

// The lock is released before the OSD and the refresh, so a display event waits only for the
// switch itself. An unsupported module returns with nothing shown.
void ModuleOutdoorModePlus::Toggle()
{
    int next = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(switchMutex_);
        if (!Support()) {
            return;
        }
        next = GetOnOff() == 0 ? 1 : 0;
        SetOnOff(next);
    }
    EventHelper::Instance().ShowOSD(next == 1 ? kOsdOn : kOsdOff);
    EventHelper::Instance().RefreshClient();
}
