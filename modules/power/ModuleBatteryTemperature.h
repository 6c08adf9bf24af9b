#pragma once

#include "foundation/RepeatTimer.h"
#include "modules/framework/IModule.h"

#include <chrono>
#include <cstdint>
#include <mutex>

// Module type 21: warns while the battery is too cold (0 °C and below) or
// too hot (above 45.1 °C) to charge, repeating the toast every minute until
// it is switched off, the machine resumes, or the display comes on on a
// modern-standby machine. One repeating worker at most.
class ModuleBatteryTemperature : public IModule {
public:
    static constexpr int kType = 21;
    // Tenths of a kelvin, as the firmware counts.
    static constexpr int kLowLimit = 2730;
    static constexpr int kHighLimit = 3181;
    static constexpr std::chrono::milliseconds kRepeatPeriod{60000};

    ModuleBatteryTemperature() = default;
    ~ModuleBatteryTemperature() override;

    int GetType() override { return kType; }
    void OnServiceResume() override;
    void OnMonitor(bool displayOn) override;
    bool OnSupport() override { return true; }
    void OnSetOnOff(int onOff) override;

    // The toast for a temperature in tenths of a kelvin; nullptr when it is in range.
    static const wchar_t* ToastFor(int tenthsKelvin);
    // Tests run the repetition faster.
    void SetRepeatPeriod(std::chrono::milliseconds period);

private:
    // Switching from several threads (pipe workers, service events) must not leave two workers.
    std::mutex mutex_;
    std::chrono::milliseconds period_ = kRepeatPeriod;
    RepeatTimer timer_;
};
