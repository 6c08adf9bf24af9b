#pragma once

#include "modules/framework/IModule.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// Module type 5: the keyboard backlight's level (0 off to 3 brightest), set
// in the firmware and remembered in the settings file; an idle watcher thread
// turns the light off while the user leaves keyboard and pointer alone and
// puts the stored level back at the next input; the Fn key steps the level
// with an on-screen display.
class ModuleKeyboardBacklightLevel : public IModule {
public:
    static constexpr int kType = 5;
    static constexpr const wchar_t* kSection = L"ModuleKeyboardBacklightLevel";
    static constexpr int kLevels = 4;
    static constexpr int kDefaultLevel = 3;
    static constexpr int kDefaultIdleIndex = 1;
    // While idle, input is looked for this often.
    static constexpr uint32_t kIdlePollMs = 300;
    // Longest single wait of the watcher.
    static constexpr uint32_t kStepMs = 100;
    // The idle times of the five choices in milliseconds: 30 s, 1, 3, 5 and 10 min.
    using IdleTimes = std::array<uint32_t, 5>;
    static constexpr IdleTimes kIdleTimes = {30000, 60000, 180000, 300000, 600000};

    ModuleKeyboardBacklightLevel();
    ~ModuleKeyboardBacklightLevel() override;

    int GetType() override { return kType; }
    void OnServiceStart() override;
    void OnServiceResume() override;
    void OnServiceStop() override;
    bool OnSupport() override;
    int OnGetValue() override;
    void OnSetValue(int value) override;
    void OnCustomData(std::wstring key, std::wstring& value) override;

    // The idle-time table (test hook; with test hooks on, NORVANE_TEST_IDLE_TIMES_MS sets it too).
    void SetIdleTimes(const IdleTimes& times);
    bool IsWatching() const;

private:
    void Apply();
    void StartIdleWatcher();
    void StopIdleWatcher();
    void RunWatcher(uint32_t periodMs);
    // Waits ms in steps of at most kStepMs; false when the stop flag was set.
    bool Wait(uint32_t ms);
    void OnIdle(bool idle);
    static void SendLevel(int level);
    uint32_t IdleTimeMs();

    // Starting and stopping the watcher (the module's lock); the watcher never takes it.
    mutable std::mutex watcherMutex_;
    std::thread watcher_;
    std::atomic<bool> stop_ {true};
    std::mutex waitMutex_;
    std::condition_variable stopped_;

    std::mutex timesMutex_;
    IdleTimes times_;
};
