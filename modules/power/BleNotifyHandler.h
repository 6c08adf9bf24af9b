#pragma once

#include <mutex>
#include <optional>
#include <string>

class AbstractBleNotiState;

// The battery-protection notice machine of machines whose firmware counts
// the days in a row spent on AC power: it warns after a few days, switches
// the battery life extender on when the count grows, and starts over when
// the machine runs on battery. Process-wide; the current state survives
// restarts under "BleNotifyHandler" / "CurrentState".
//
// The service drives it from several threads (pipe workers, power events,
// notice ticks): every entry holds Lock(), a recursive lock, because a
// transition switches the extender through the module, which passes the
// switch back to the current state on the same thread.
class BleNotifyHandler {
public:
    static constexpr const wchar_t* kSection = L"BleNotifyHandler";
    static constexpr int kDisable = 0;
    static constexpr int kWaitStep1 = 1;
    static constexpr int kWaitStep2 = 2;
    static constexpr int kComplete = 3;

    static BleNotifyHandler& Instance();

    std::recursive_mutex& Lock() { return mutex_; }

    // The current state; at first use the stored one (missing reads 0; a
    // number outside 0 to 3 is logged and reads 0).
    AbstractBleNotiState& Current();
    // Makes state n current, runs its OnUpdate at once (it may move on) and
    // stores the number that is current afterwards.
    void SetCurrent(int n);

    // The firmware counts days on AC. Probed once per process when the
    // firmware answers; a call that did not reach it is asked again next time.
    bool Support();
    // The stage of the day count: 1 for 0 or 1 day, 2 for 2 to 4, 3 for 5
    // and more; nullopt when the count could not be read.
    std::optional<int> GetAcInDays();
    static int StageOf(int days);

    // "BsDisable", "BsWaitStep1", "BsWaitStep2", "BsComplete", else "NotDefined".
    static std::wstring StateName(int n);
    static AbstractBleNotiState* StateOf(int n);

private:
    BleNotifyHandler() = default;

    std::recursive_mutex mutex_;
    AbstractBleNotiState* current_ = nullptr;
    std::optional<bool> supported_;
};
