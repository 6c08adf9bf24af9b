#pragma once

#include "modules/framework/IModule.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

// Module type 27: outdoor mode. On raises the panel to full brightness on AC
// and on battery (the user's values kept as "BRAC"/"BRDC") and selects the
// firmware's outdoor enhancement; off puts the kept brightness back, empties
// the keys, deselects it and brings video HDR back when LACE is on. Service
// start, resume and any display on/off event switch it off.
//
// The Fn key ("FnKey") toggles it on the module's one worker thread; a press
// while a toggle runs is dropped. Every on/off path (SetOnOff, the toggle,
// OnMonitor, start and resume) runs under one lock of the module, so a
// toggle never interleaves with a display event; OnServiceStop waits for the
// worker, and no toggle starts after it.
class ModuleOutdoorModePlus : public IModule {
public:
    static constexpr int kType = 27;
    static constexpr const wchar_t* kSection = L"ModuleOutdoorModePlus";
    static constexpr const wchar_t* kOnOff = L"OnOff";
    static constexpr const wchar_t* kBrightnessAC = L"BRAC";
    static constexpr const wchar_t* kBrightnessDC = L"BRDC";
    static constexpr uint32_t kMsgOutdoor = 0x522A;
    static constexpr int kFullBrightness = 100;

    ~ModuleOutdoorModePlus() override;

    int GetType() override { return kType; }
    void OnServiceStart() override;
    void OnServiceResume() override;
    void OnMonitor(bool displayOn) override;
    void OnServiceStop() override;
    bool OnSupport() override;
    int OnGetOnOff() override;
    void OnSetOnOff(int onOff) override;
    void OnCustomData(std::wstring key, std::wstring& value) override;

private:
    void Toggle();
    void SwitchOn();
    void SwitchOff(int value);
    void StopWorker();

    std::recursive_mutex switchMutex_;  // every on/off path
    std::atomic<bool> toggling_ {false};
    std::mutex workerMutex_;
    std::thread worker_;
    bool stopped_ = false;
};
