#pragma once

#include "platform/BluezClient.h"
#include "platform/WindowMailbox.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

// The pen remote's companion: finds our pen on Bluetooth (the device that
// offers platform::PenService), pairs and connects it, follows its battery and
// connection, and turns its gestures into key presses in the front
// application. Its window mailbox ("NorvanePenMotion",
// "{17D9D29F-8F49-4A03-9C77-70F8DC10010F}") answers the pen module:
//   1225 (sent)  the connection state: 0 disconnected, 1 connected, 2 connecting
//   1226 (sent)  the battery level, -1 when unknown
//   1227         reset: forget the pen and pair it again
//   1228, 1229   the pen went into its garage / came out
//   1230 (sent)  forget the pen
//   WM_CLOSE     end
// The answers come from what the companion knows; the Bluetooth work runs on
// its own thread, never inside the mailbox, so the module never waits on it.
// It tells the module "STYLO_CONNECTION" (CONNECTION_STARTED, _CONNECTED,
// _DISCONNECTED, _FAILED) and "STYLO_BATTNOTI" through the service.
class PenCompanion {
public:
    static constexpr const wchar_t* kClass = L"NorvanePenMotion";
    static constexpr const wchar_t* kTitle = L"{17D9D29F-8F49-4A03-9C77-70F8DC10010F}";
    static constexpr int kRetrySeconds = 2;

    // The settings key of the application of a window class ("GLOBAL" when none).
    static std::wstring AppKeyOfClass(const std::string& windowClass);

    // Opens the mailbox and serves until WM_CLOSE or stop; returns the exit code
    // (1 when another companion answers already).
    int Run(const std::wstring& argument, const volatile int& stop);

private:
    enum class Job { Connect, Unpair, Reset, Close, Changed, Gesture };

    bool OnLetter(const platform::WindowMailbox::Letter& letter);
    void Post(Job job);
    // A signal of the stack: a notification of the gesture characteristic is one gesture.
    void OnStackChange(const platform::BluezClient::Change& change);
    void Connect();
    void Forget();
    void Refresh();
    void OnGesture(int code);
    void Report(const std::wstring& key, const std::wstring& value);
    void SetState(int state, const std::wstring& notice);

    platform::BluezClient bluez_;
    platform::WindowMailbox mailbox_;
    std::atomic<int> state_ {0};
    std::atomic<int> battery_ {-1};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::string device_;
    std::string adapter_;
    std::string characteristic_;
    // The gesture characteristic's path for the stack's thread (under mutex_).
    std::string gesturePath_;
    // The characteristic's last value: the gesture a notification brings.
    uint8_t lastGesture_ = 0;
    bool wantConnected_ = true;
};
