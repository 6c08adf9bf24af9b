/*
 * Answers system-support requests from in-memory tables that tests fill through the setters, and
 * records each request as one text line in arrival order. The constructor starts a MsgReceiver on
 * its own thread, and Handle runs there: it decodes the message, appends the record, writes the
 * reply back into the same text buffer and notifies changed_. mutex_ guards every table and the
 * request list. changed_ wakes both WaitForCount and a Handle blocked by Hold. The destructor
 * releases any hold before stopping the receiver, so a blocked Handle can return and the thread
 * can be joined.
 */
#include "tests/quickmenu/FakeSystemSupportService.h"

#include "messaging/EventHelper.h"
#include "messaging/MsgApp.h"
#include "messaging/MsgEngine.h"
#include "messaging/SerializeUtil.h"

namespace testsupport {

FakeSystemSupportService::FakeSystemSupportService()
{
    // Handle answers in place by overwriting text with the reply. The lambda captures this, so the
    // receiver has to be stopped before the object goes away, which the destructor does.
    receiver_ = std::make_unique<MsgReceiver>(EventHelper::kServiceReceiver, [this](std::wstring& text) { Handle(text); });
    thread_ = std::thread([this] { receiver_->Run(); });
    // Stays false if the receiver is not listening within ten seconds. Tests check IsListening
    // before they send anything.
    listening_ = receiver_->WaitListening(std::chrono::seconds(10));
}

FakeSystemSupportService::~FakeSystemSupportService()
{
    // Release has to come before Stop. A Handle waiting on a held request would otherwise keep the
    // receiver thread blocked, and join would never return.
    Release();
    receiver_->Stop();
    thread_.join();
}

void FakeSystemSupportService::SetSupported(const std::wstring& module, bool supported)
{
    std::lock_guard<std::mutex> lock(mutex_);
    supported_[module] = supported;
}

void FakeSystemSupportService::SetValue(const std::wstring& module, int value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    values_[module] = value;
}

int FakeSystemSupportService::Value(const std::wstring& module) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = values_.find(module);
    // An unknown module reads as 0, and find adds no entry for it.
    return it == values_.end() ? 0 : it->second;
}

void FakeSystemSupportService::SetRefusing(const std::wstring& module, bool refusing)
{
    std::lock_guard<std::mutex> lock(mutex_);
    refusing_[module] = refusing;
}

void FakeSystemSupportService::Hold(const std::wstring& prefix)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Only one prefix is held at a time, so a second Hold replaces the first.
    held_ = prefix;
    holding_ = true;
}

void FakeSystemSupportService::Release()
{
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = false;
    // Wakes a Handle that is blocked on a held request as well as any WaitForCount.
    changed_.notify_all();
}

void FakeSystemSupportService::SetTileList(const std::wstring& json)
{
    std::lock_guard<std::mutex> lock(mutex_);
    tileList_ = json;
}

std::vector<std::wstring> FakeSystemSupportService::Requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy taken under the lock, so callers can iterate it while Handle keeps appending.
    return requests_;
}

std::vector<std::wstring> FakeSystemSupportService::RequestsOf(const std::wstring& prefix) const
{
    std::vector<std::wstring> found;
    for (const std::wstring& request : Requests()) {
        // rfind with position 0 matches only at the start, so this is a starts-with test, and an
        // empty prefix matches every request.
        if (request.rfind(prefix, 0) == 0) {
            found.push_back(request);
        }
    }
    return found;
}

bool FakeSystemSupportService::WaitForCount(const std::wstring& prefix, size_t count,
                                            std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate recounts under the lock on each wake and is false on timeout if the count is
    // still short. A count of 0 returns true at once.
    return changed_.wait_for(lock, timeout, [&] {
        size_t n = 0;
        for (const std::wstring& request : requests_) {
            n += request.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return n >= count;
    });
}

void FakeSystemSupportService::Handle(std::wstring& text)
{
    // The text is parsed before the lock is taken.
    const Json::Value json = SerializeUtil::ToJson(text);
    std::unique_lock<std::mutex> lock(mutex_);
    // A message with an "Action" member is an app message. It is recorded as "App:action:data" and
    // marked received, and neither Hold nor the tables apply to it.
    if (json.isMember("Action")) {
        MsgApp message;
        message.FromJson(json);
        requests_.push_back(L"App:" + message.action + L":" + message.data);
        message.received = L"1";
        text = SerializeUtil::ToText(message.ToJson());
        changed_.notify_all();
        return;
    }
    MsgEngine request;
    request.FromJson(json);
    requests_.push_back(request.module + L":" + request.function + L":" + request.dataKey + L":" + request.dataValue);
    // The held request is recorded first, and the notify lets WaitForCount see it. wait releases
    // mutex_, so setters and Release can run while this reply stays unsent.
    if (holding_ && requests_.back().rfind(held_, 0) == 0) {
        changed_.notify_all();
        changed_.wait(lock, [this] { return !holding_; });
    }
    // operator[] creates a 0 entry for a module not seen before, so GetOnOff answers "0" and
    // GetValue answers "0" for it.
    int& value = values_[request.module];
    bool served = true;
    if (request.function == L"Support") {
        // supported_ defaults to false in the same way, so an unset module answers "0".
        request.dataValue = supported_[request.module] ? L"1" : L"0";
    } else if (request.function == L"GetOnOff") {
        request.dataValue = value != 0 ? L"1" : L"0";
    } else if (request.function == L"SetOnOff" || request.function == L"SetValue") {
        // A refused setter leaves the value unchanged and is answered with received "0". Every
        // other function counts as served.
        served = !refusing_[request.module];
        if (served) {
            // SetOnOff and SetValue store into the same per-module value that GetOnOff and
            // GetValue read.
            value = EventHelper::TextToInt(request.dataValue);
        }
    } else if (request.function == L"GetValue") {
        request.dataValue = std::to_wstring(value);
    } else if (request.function == L"CustomData") {
        if (request.module == L"QuickSettings" && request.dataKey == L"Load") {
            request.dataValue = tileList_;
        } else if (request.module == L"DisplayColor" && request.dataKey == L"IsQuantixDisplay") {
            request.dataValue = L"0";
        } else if (request.module == L"DisplayColor" && request.dataKey == L"SupportAuto") {
            request.dataValue = L"1";
        } else if (request.module == L"DisplayColor" && request.dataKey == L"NextColorMode") {
            // The mode wraps modulo 7. A sent "6" gives 0 and a sent "2" gives 3. The result is
            // also stored as the module's value, so a later GetValue sees it.
            value = (EventHelper::TextToInt(request.dataValue) + 1) % 7;
            request.dataValue = std::to_wstring(value);
        }
    }
    // An unknown function or key echoes the request's dataValue unchanged, with received "1".
    request.received = served ? L"1" : L"0";
    text = SerializeUtil::ToText(request.ToJson());
    changed_.notify_all();
}

}  // namespace testsupport
