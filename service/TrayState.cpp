/*
 * Keeps the latest tray key and pushes it to the tray from a thread started on first use. pending_
 * collapses several updates into a single send of the newest key.
 */
#include "service/TrayState.h"

#include "foundation/Logger.h"
#include "messaging/MsgApp.h"
#include "messaging/MsgSender.h"
#include "messaging/PipeName.h"

TrayState::~TrayState()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (forwarder_.joinable()) {
        forwarder_.join();
    }
}

void TrayState::Update(const std::wstring& key)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = key;
        pending_ = true;
        // The forwarder starts on the first Update and is never started once destruction has
        // begun.
        if (!forwarder_.joinable() && !stopping_) {
            forwarder_ = std::thread([this] { Forward(); });
        }
    }
    changed_.notify_all();
    LogInfo(L"NorvaneSystemSupportService TrayUpdate: " + key);
}

std::wstring TrayState::Current() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
}

void TrayState::Forward()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_ || stopping_; });
        // stopping_ wins over pending_, so an update not yet sent at destruction is dropped.
        if (stopping_) {
            return;
        }
        pending_ = false;
        MsgApp message;
        message.action = L"TrayUpdate";
        message.data = current_;
        // The send runs unlocked, so Update and Current never wait for the tray.
        lock.unlock();
        const uint32_t status = MsgSender::SendJson(PipeName::FromReceiver(kTrayReceiver), message);
        LogDebugErr(L"NorvaneSystemSupportService TrayUpdate to the tray: " + message.data, status);
        lock.lock();
    }
}
