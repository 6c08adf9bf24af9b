/*
 * Maps the modem's data classes to the three mode codes and back. Support needs a readable, ready
 * modem whose class set is one of two exact values, and wide_ records which one for OnSetValue and
 * the SupportedDataClass answer. OnGetValue reconciles the mode read now with the stored choice.
 * OnSetValue stores a mode only after the modem has accepted its classes.
 */
#include "modules/network/ModuleMbnNetwork.h"

#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "platform/Modem.h"
#include "platform/SystemError.h"

using platform::Modem;
using platform::SystemError;

namespace {

constexpr uint32_t kLteAnd5g = 96;
constexpr uint32_t kAll = 124;

// Opens the modem, logging where it failed as the mobile-broadband interfaces would.
bool OpenModem(Modem::Info& info)
{
    Modem::Failure failure = Modem::Failure::None;
    const uint32_t code = Modem::Open(info, failure);
    if (code == SystemError::kSuccess) {
        return true;
    }
    // The failure value tells which step of Open failed, and each step gets its own log text. Any
    // other value falls to the last text.
    switch (failure) {
    case Modem::Failure::ServiceAbsent: LogDebugHr(L"ModuleMbnNetwork::CoCreateInstance Fail", code); break;
    case Modem::Failure::ListFailed: LogDebugHr(L"ModuleMbnNetwork::GetInterfaces Fail", code); break;
    default: LogDebugHr(L"ModuleMbnNetwork::SafeArrayGetElement Fail", code); break;
    }
    LogDebug(L"ModuleMbnNetwork::Init Fail");
    return false;
}

}  // namespace

int ModuleMbnNetwork::ModeOfClass(uint32_t dataClass)
{
    switch (dataClass) {
    case 4:
    case 8:
    case 16:
    case 28: return 2;
    case 32: return 1;
    case 64:
    case 124: return 0;
    default: return -1;
    }
}

bool ModuleMbnNetwork::OnSupport()
{
    Modem::Info info;
    if (!OpenModem(info)) {
        return false;
    }
    if (!info.hasModes) {
        LogDebugHr(L"ModuleMbnNetwork::GetInterfaceCapability Fail", SystemError::kGenFailure);
        return false;
    }
    if (!Modem::Ready(info)) {
        return false;
    }
    if (info.dataClasses != kLteAnd5g && info.dataClasses != kAll) {
        return false;
    }
    // When support fails at an earlier step, wide_ keeps its old value.
    wide_ = info.dataClasses == kAll ? 1 : 0;
    return true;
}

int ModuleMbnNetwork::OnGetValue()
{
    int current = -1;
    Modem::Info info;
    if (OpenModem(info)) {
        const uint32_t dataClass = info.hasAccess ? info.currentClass : 0;
        LogDebug(L"ModuleMbnNetwork::GetCurrentDataClass : " + std::to_wstring(dataClass));
        if (!info.hasAccess) {
            LogDebugHr(L"ModuleMbnNetwork::GetCurrentDataClass Fail", SystemError::kGenFailure);
        } else {
            current = ModeOfClass(dataClass);
            if (current < 0) {
                LogDebug(L"ModuleMbnNetwork::GetCurrentDataClass-No Define");
            }
        }
    }
    std::wstring text;
    const bool stored = SettingsDataBase::Get(kSection, L"NetStatus", text) == SystemError::kSuccess;
    // A setting that cannot be read counts as -1, meaning no choice.
    const int saved = stored ? EventHelper::TextToInt(text) : -1;
    // A mode that could not be read is not a choice: -1 is never stored, and a stored -1 is none.
    if (saved < 0) {
        if (current >= 0) {
            SettingsDataBase::Set(kSection, L"NetStatus", std::to_wstring(current));
        }
        return current;
    }
    // Example: stored "2" with a current 0 stores and returns 0. Stored "0" with a current 2
    // returns 0 unchanged, as does a current of -1. The stored value only moves down to a lower
    // current mode.
    if (current > -1 && current < saved) {
        SettingsDataBase::Set(kSection, L"NetStatus", std::to_wstring(current));
        return current;
    }
    return saved;
}

void ModuleMbnNetwork::OnSetValue(int value)
{
    Modem::Info info;
    if (!OpenModem(info)) {
        return;
    }
    uint32_t classes = 0;
    switch (value) {
    // With wide_ set, modes 0 and 1 ask for the larger class sets. Mode 2 is the same either way.
    case 0: classes = wide_ != 0 ? kAll : kLteAnd5g; break;
    case 1: classes = wide_ != 0 ? 60 : 32; break;
    case 2: classes = 28; break;
    // Any other value is logged, and nothing is sent or stored.
    default: LogDebug(L"ModuleMbnNetwork::settClassData Fail"); return;
    }
    const uint32_t code = Modem::Register(info, classes);
    if (code != SystemError::kSuccess) {
        LogDebugHr(L"ModuleMbnNetwork::settClassData FAILED", code);
        return;
    }
    LogDebugHr(L"ModuleMbnNetwork::settClassData_AUTOMATIC OK", code);
    // Stored only after Register succeeds, so a refused change leaves the old choice in place.
    SettingsDataBase::Set(kSection, L"NetStatus", std::to_wstring(value));
}

void ModuleMbnNetwork::OnCustomData(std::wstring key, std::wstring& value)
{
    // Other keys leave value as it was and are not refused.
    if (key == L"SupportedDataClass") {
        value = wide_ != 0 ? L"1" : L"0";
    }
}
