#include "service/TrayState.h"

#include "foundation/Logger.h"

void TrayState::Update(const std::wstring& key)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = key;
    }
    LogInfo(L"NorvaneSystemSupportService TrayUpdate: " + key);
}

std::wstring TrayState::Current() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
}
