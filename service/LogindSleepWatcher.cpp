/*
 * Follows logind on the system bus. Start connects, subscribes to the Manager's PrepareForSleep
 * and to every session's Unlock, then lets the D-Bus client deliver the signals. The signals
 * arrive in OnPrepareForSleep and OnUnlock and end in the two callbacks given to the constructor.
 * Start's return value tells the caller whether resumes will come from here. Stop, which the
 * destructor also runs, ends the client.
 */
#include "service/LogindSleepWatcher.h"

#include "foundation/Logger.h"

#include <chrono>

namespace {

const char* const kLogind = "org.freedesktop.login1";
// A system bus that takes the connection but does not answer delays nothing
// longer than this (the service already serves requests meanwhile).
constexpr std::chrono::seconds kBusWait{5};

}  // namespace

LogindSleepWatcher::LogindSleepWatcher(std::function<void()> onResume, std::function<void()> onUnlock)
    : onResume_(std::move(onResume)), onUnlock_(std::move(onUnlock))
{
}

LogindSleepWatcher::~LogindSleepWatcher() { Stop(); }

bool LogindSleepWatcher::Start()
{
    // One deadline covers the connect and both subscriptions, so together they wait about kBusWait
    // rather than five seconds each.
    const auto deadline = std::chrono::steady_clock::now() + kBusWait;
    auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    if (!bus_.Connect(platform::DBusClient::SystemBusAddress(), left())) {
        LogDebugUtf8("NorvaneSystemSupportService system bus: " + bus_.Failure());
        return false;
    }
    const bool sleep = bus_.Subscribe({kLogind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                       "PrepareForSleep"},
                                      [this](platform::DBusSignal& signal) { OnPrepareForSleep(signal); }, left());
    // Every session's Unlock; the path differs per session.
    const bool unlock = sleep && bus_.Subscribe({kLogind, "", "org.freedesktop.login1.Session", "Unlock"},
                                                [this](platform::DBusSignal&) { OnUnlock(); }, left());
    // A failed Unlock subscription is only logged: the client still starts, and Start returns true
    // as long as PrepareForSleep is subscribed.
    if (!sleep || !unlock) {
        LogErrorUtf8("NorvaneSystemSupportService logind signals: " + bus_.Failure());
    }
    bus_.Start([](const std::string& reason) {
        LogErrorUtf8("NorvaneSystemSupportService system bus lost, no more logind signals: " + reason);
    });
    return sleep;
}

void LogindSleepWatcher::Stop() { bus_.Stop(); }

void LogindSleepWatcher::OnPrepareForSleep(platform::DBusSignal& signal)
{
    bool start = false;
    if (!signal.ReadBool(start)) {
        LogError(L"NorvaneSystemSupportService logind PrepareForSleep without its argument, ignored");
        return;
    }
    LogInfo(std::wstring(L"NorvaneSystemSupportService logind PrepareForSleep ") + (start ? L"true" : L"false"));
    // true announces a sleep that is about to begin, so only false, sent after wake-up, raises the
    // resume.
    if (!start) {
        onResume_();
    }
}

void LogindSleepWatcher::OnUnlock()
{
    LogInfo(L"NorvaneSystemSupportService logind session unlocked");
    onUnlock_();
}
