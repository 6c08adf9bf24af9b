#pragma once

#include "modules/framework/IModule.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace platform {
class AudioEndpoints;
}

// Module type 19 ("VoluemLED"): keeps the keyboard's mute LED in step with the
// default playback device: lit while it is muted or its volume is exactly 0.
// The LED is the firmware's (function 0x79) or, where the firmware has none,
// the kernel's <root>/sys/class/leds/*::mute (platform::MuteLed).
//
// In the service a watcher thread follows the default output
// (platform::AudioEndpoints): its volume notices update the LED, a new default
// output or a resume makes it re-attach. The module owns the one watcher:
// OnServiceStart starts it once, OnServiceStop stops and joins it.
class ModuleVolumeLED : public IModule {
public:
    static constexpr int kType = 19;
    // The watcher's requests.
    static constexpr int kIdle = 0;
    static constexpr int kStop = 1;
    static constexpr int kReattach = 2;
    // Longest round of the watcher.
    static constexpr int kRoundMs = 100;

    ModuleVolumeLED();
    ~ModuleVolumeLED() override;

    int GetType() override { return kType; }
    void OnServiceStart() override;
    void OnServiceResume() override;
    void OnServiceStop() override;
    bool OnSupport() override;
    // v 1: the sound is audible, the LED off; anything else lights it.
    void OnSetOnOff(int onOff) override;

    bool IsWatching() const;

private:
    // The audio notices reach the module through the process-wide pointer.
    static ModuleVolumeLED* Instance();
    static bool FirmwareSupports();

    void RunWatcher();
    // Attaches to the default output and sends its state (force: even when unchanged).
    bool Attach(platform::AudioEndpoints& endpoints, bool force);
    // When forced or the state differs from the last one: remembers it, logs and sets the LED.
    void UpdateMute(bool muted, bool force);
    void OnVolumeNotify(bool mute, double volume);
    void OnDefaultDeviceChanged(const std::string& id);

    // The request flag: written by the notices and the service's thread, read by the watcher.
    std::atomic<int> request_ {kStop};
    // The last state sent and the endpoint it belongs to.
    std::mutex stateMutex_;
    bool haveState_ = false;
    bool lastMuted_ = false;
    std::string endpointId_;
    // Starting and stopping the watcher.
    mutable std::mutex watcherMutex_;
    std::thread watcher_;
};
