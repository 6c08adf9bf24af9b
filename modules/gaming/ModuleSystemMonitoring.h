#pragma once

#include "modules/framework/IModule.h"
#include "modules/gaming/FrameRateTable.h"
#include "platform/FrameSource.h"
#include "platform/MonitorRecord.h"
#include "platform/SystemLoad.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class RepeatTimer;

// Module type 35: the live figures of the game overlay and the gaming
// companion, published once a second in the shared record
// (platform::MonitorRecord) while monitoring runs: GPU temperature, load,
// clocks, video memory and clock offset, frame rate of the foreground game,
// memory, the firmware's temperature reading, CPU load, fan speeds. It starts,
// stops and previews the overlay ("VoyantPerfAnalyzerOSD"), sets the GPU
// clock offset of beast mode, and exists where the gaming module (33) does.
//
// Threads: the caller's (start, stop, custom data), the frame source's (fills
// the frame table) and the timer's (reads it and writes the record). Start and
// stop, from a caller, a tick or "FnKey", run under one lock; a tick only
// tries it (a caller busy starting or stopping costs one tick, never a wait
// for the timer from inside it). Stopping cancels the frame source and joins
// its thread; OnServiceStop and the destructor also wait for the timer.
class ModuleSystemMonitoring : public IModule {
public:
    static constexpr int kType = 35;
    static constexpr const wchar_t* kSection = L"ModuleSystemMonitoring";
    static constexpr const wchar_t* kOsdClass = L"VoyantPerfAnalyzerOSD";
    static constexpr const wchar_t* kOsdTitle = L"Global\\{EB8387FA-E0AF-4FA0-949E-C756C278EF8B}";
    static constexpr const wchar_t* kOsdProgram = L"VoyantPerfAnalyzerOSD.exe";
    static constexpr const wchar_t* kCompanionProgram = L"Voyant.exe";
    static constexpr uint32_t kMsgOsdShow = 0x9DE;
    static constexpr uint32_t kMsgOsdPreview = 0x9DD;
    static constexpr uint32_t kMsgClose = 16;  // WM_CLOSE

    ModuleSystemMonitoring();
    ~ModuleSystemMonitoring() override;

    int GetType() override { return kType; }
    void OnFirmwareInit() override;
    void OnServiceStop() override;
    bool OnSupport() override;
    void OnSetOnOff(int onOff) override;
    void OnCustomData(std::wstring key, std::wstring& value) override;

    // Fan speed from the firmware's divisor: rounded-up 245760 / divisor for 1 to 254, else 0.
    static int FanSpeed(int divisor);
    // The offset "OverClock" sets: boostMHz x 1000 kHz for mode 1 (half the
    // allowed maximum when that is smaller), 0 for any other mode.
    static int OverClockOffsetKHz(int mode, int boostMHz, int maxOffsetKHz);

    // A tick's work: the record's figures now, the fans only for the
    // companion, the frame rate and the firmware's reading only for the
    // overlay. Nothing before monitoring first started (no record yet).
    void UpdateRecord(bool companion, bool osd);

private:
    void StartMonitoring();
    void StopMonitoring();
    void Tick();
    void UpdateFans();
    int ForegroundFrameRate();
    void ApplyOverClock(int mode);
    void LoadClockLimits();
    static void StartOsd(const std::wstring& argument);
    void OnFrameSourceFailed(platform::FrameSource::Stage stage, uint32_t code);

    std::recursive_mutex runMutex_;
    bool running_ = false;
    // Read by the frame source's thread: frames count only while monitoring runs.
    std::atomic<bool> collecting_ {false};
    std::unique_ptr<RepeatTimer> timer_;
    platform::FrameSource source_;
    FrameRateTable frames_;
    platform::MonitorRecord record_;
    platform::SystemLoad cpu_;

    std::once_flag fanMaxOnce_;
    int fanMax_[2] = {};

    std::once_flag limitsOnce_;
    std::wstring deviceId_;
    int maxClock_ = 0;
    int boostClock_ = 0;
};
