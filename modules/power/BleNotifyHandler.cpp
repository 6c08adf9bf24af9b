/*
 * Keeps the current notice state, maps state numbers to their single objects and names, and stores
 * each transition in the settings store. Each entry takes the recursive lock, so a state's
 * OnUpdate can call SetCurrent again on the same thread. The firmware is asked through the same
 * call, with a different final byte, either whether it counts AC days or for the count itself.
 */
#include "modules/power/BleNotifyHandler.h"

#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "modules/power/AbstractBleNotiState.h"
#include "modules/power/BleComplete.h"
#include "modules/power/BleDisable.h"
#include "modules/power/BleWaitStep1.h"
#include "modules/power/BleWaitStep2.h"
#include "modules/power/FirmwareRequest.h"

#include <cwchar>

namespace {

constexpr const wchar_t* kCurrentState = L"CurrentState";

// A stored state number: decimal digits only.
std::optional<int> ParseState(const std::wstring& text)
{
    // Nine digits at most keep n within int: 999999999 fits, so the loop cannot overflow.
    if (text.empty() || text.size() > 9) {
        return std::nullopt;
    }
    int n = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') {
            return std::nullopt;
        }
        n = n * 10 + (c - L'0');
    }
    return n;
}

}  // namespace

BleNotifyHandler& BleNotifyHandler::Instance()
{
    static BleNotifyHandler handler;
    return handler;
}

std::wstring BleNotifyHandler::StateName(int n)
{
    switch (n) {
    case kDisable: return L"BsDisable";
    case kWaitStep1: return L"BsWaitStep1";
    case kWaitStep2: return L"BsWaitStep2";
    case kComplete: return L"BsComplete";
    default: return L"NotDefined";
    }
}

AbstractBleNotiState* BleNotifyHandler::StateOf(int n)
{
    switch (n) {
    case kDisable: return &BleDisable::Instance();
    case kWaitStep1: return &BleWaitStep1::Instance();
    case kWaitStep2: return &BleWaitStep2::Instance();
    case kComplete: return &BleComplete::Instance();
    default: return nullptr;
    }
}

AbstractBleNotiState& BleNotifyHandler::Current()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (current_ == nullptr) {
        std::wstring stored;
        int n = kDisable;
        // A failed read leaves n at 0 with no log line; only a stored value that is not a known
        // state number is logged.
        if (SettingsDataBase::Get(kSection, kCurrentState, stored) == 0) {
            const auto parsed = ParseState(stored);
            if (parsed && StateOf(*parsed) != nullptr) {
                n = *parsed;
            } else {
                // Never run on a missing state: a damaged number starts over.
                LogError(L"BleNotifyHandler::GetStatue - Invalid State, CurrentState=" + stored + L", state 0");
            }
        }
        // Loaded once: later calls return the cached state without reading the store.
        current_ = StateOf(n);
    }
    return *current_;
}

void BleNotifyHandler::SetCurrent(int n)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    LogDebug(L"BleNotifyHandler::SetCurrent = " + std::to_wstring(n));
    AbstractBleNotiState* next = StateOf(n);
    if (next == nullptr) {
        LogError(L"BleNotifyHandler::GetStatue - Invalid State");
        return;
    }
    // Current() may load the stored state first; asking for the state that is already current does
    // nothing, which ends the self-call made by state 0's check.
    if (&Current() == next) {
        return;
    }
    current_ = next;
    // OnUpdate may call SetCurrent again. For example, 0 on AC with the extender off moves on to
    // 1, so the number stored below is read from current_ afterwards, not taken from n.
    current_->OnUpdate();
    SettingsDataBase::Set(kSection, kCurrentState, std::to_wstring(current_->Number()));
}

bool BleNotifyHandler::Support()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (supported_) {
        return *supported_;
    }
    FirmwareRequest fw;
    const bool reached = fw.Call(0x7A, {0x82, 0xA6, 0x39, 0x80});
    // The status byte is not looked at; a call that failed leaves d2 at 0x39.
    const bool supported = fw.D(2) == 0xAA;
    LogDebug(std::wstring(L"BleNotifyHandler::Support = ") + (supported ? L"1" : L"0"));
    if (reached) {
        supported_ = supported;
    }
    return supported;
}

int BleNotifyHandler::StageOf(int days)
{
    if (days <= 1) {
        return 1;
    }
    // For example, 3 days is above 1 and at most 4, so it gives stage 2; 5 days gives stage 3.
    return days <= 4 ? 2 : 3;
}

std::optional<int> BleNotifyHandler::GetAcInDays()
{
    LogDebug(L"BleNotifyHandler::GetAcInDays");
    FirmwareRequest fw;
    // A failed call would read back 0x39 (57 days): no stage at all is the honest answer.
    if (!fw.Call(0x7A, {0x82, 0xA6, 0x39, 0x81}) || !fw.Done()) {
        LogError(L"BleNotifyHandler::GetAcInDays - the firmware did not answer the day count");
        return std::nullopt;
    }
    const int days = fw.D(2);
    LogDebug(L"BleNotifyHandler::GetAcInDays Days=" + std::to_wstring(days));
    return StageOf(days);
}
