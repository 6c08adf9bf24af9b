#pragma once

#include "messaging/MsgReceiver.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Serves "NorSysSupSvc" from a feature table kept in memory: Support, the
// on/off and value operations per module name, the quick settings tile list,
// the display colour questions; keeps every request in the order it came.
class FakeSystemSupportService {
public:
    FakeSystemSupportService();
    ~FakeSystemSupportService();

    bool IsListening() const { return listening_; }

    void SetSupported(const std::wstring& module, bool supported);
    void SetValue(const std::wstring& module, int value);
    int Value(const std::wstring& module) const;
    // A module whose setters are refused: SetOnOff and SetValue are answered
    // not served (Received "0") and change nothing.
    void SetRefusing(const std::wstring& module, bool refusing);
    // The answer of QuickSettings "Load".
    void SetTileList(const std::wstring& json);

    // Requests "Module:Function:DataKey:DataValue" (engine) or "App:Action:Data".
    std::vector<std::wstring> Requests() const;
    std::vector<std::wstring> RequestsOf(const std::wstring& prefix) const;
    bool WaitForCount(const std::wstring& prefix, size_t count, std::chrono::milliseconds timeout) const;
    // A hung service: requests starting with prefix are recorded but not
    // answered until Release (or the end of the object).
    void Hold(const std::wstring& prefix);
    void Release();

private:
    void Handle(std::wstring& text);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::wstring, bool> supported_;
    std::map<std::wstring, int> values_;
    std::map<std::wstring, bool> refusing_;
    std::wstring tileList_ = L"[]";
    std::vector<std::wstring> requests_;
    std::wstring held_;
    bool holding_ = false;
    std::unique_ptr<MsgReceiver> receiver_;
    std::thread thread_;
    bool listening_ = false;
};

}  // namespace testsupport
