/*
 * Turns logind's PrepareForSleep and session-unlock notifications into the two callbacks given at
 * construction, logging each.
 */
#include "service/LogindSignalReceiver.h"

#include "foundation/Logger.h"

LogindSignalReceiver::LogindSignalReceiver(std::function<void()> onResume, std::function<void()> onUnlock)
    : onResume_(std::move(onResume)), onUnlock_(std::move(onUnlock))
{
}

void LogindSignalReceiver::OnPrepareForSleep(bool start)
{
    LogInfo(std::wstring(L"NorvaneSystemSupportService logind PrepareForSleep ") + (start ? L"true" : L"false"));
    // logind sends false after waking, so only that value runs onResume_.
    if (!start) {
        onResume_();
    }
}

void LogindSignalReceiver::OnUnlock()
{
    LogInfo(L"NorvaneSystemSupportService logind session unlocked");
    onUnlock_();
}
