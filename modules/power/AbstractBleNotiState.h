#pragma once

#include <string>

// One state of the battery-protection notice machine (BleNotifyHandler). Each
// state is a process-wide single object holding its number; the handler's
// lock is held whenever an operation runs.
class AbstractBleNotiState {
public:
    explicit AbstractBleNotiState(int number) : number_(number) {}
    virtual ~AbstractBleNotiState() = default;
    AbstractBleNotiState(const AbstractBleNotiState&) = delete;
    AbstractBleNotiState& operator=(const AbstractBleNotiState&) = delete;

    int Number() const { return number_; }
    // The state's name in the log ("BsDisable", ...).
    std::wstring Name() const;

    virtual void OnUpdate() = 0;
    virtual void OnAC() = 0;
    virtual void OnDC() = 0;
    virtual void OnBleOn() = 0;
    virtual void OnBleOff() = 0;

protected:
    // False when the counter is supported, the machine is on AC and the
    // extender is off: the caller goes on. Otherwise sets state 0 and returns
    // true: the caller stops.
    bool CheckDisable();
    // On AC power as the system reports it (a status it cannot read is not AC).
    static bool OnAcPower();

private:
    const int number_;
};
