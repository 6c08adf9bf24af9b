#pragma once

#include "platform/DeviceFrame.h"
#include "sim/firmware/FirmwareState.h"
#include "sim/firmware/FunctionTable.h"
#include "sim/firmware/MachineProfile.h"

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>

// Answers device control calls as the firmware does, with injectable faults,
// and records every request and answer with the calling process.
//
// Control codes: 0x82774004 carries 21 bytes, 0x82774008 256 bytes; other
// codes or sizes fail with "invalid function" / "invalid parameter" as a
// driver does. A request nothing carries is echoed with status 0.
class FirmwareEngine {
public:
    static constexpr uint32_t kControlCall21 = 0x82774004u;
    static constexpr uint32_t kControlCall256 = 0x82774008u;
    static constexpr size_t kMaxLogEntries = 100000;

    // Fault kinds. "absent" is served by the server (the device disappears);
    // "lock" by the server too (the machine-wide lock is held).
    static constexpr const char* kFaultAbsent = "absent";
    static constexpr const char* kFaultError = "error";    // the call fails with value (a system error code)
    static constexpr const char* kFaultShort = "short";    // value bytes come back (default: one short)
    static constexpr const char* kFaultStatus = "status";  // status byte = value (default 0x55)
    static constexpr const char* kFaultLock = "lock";
    static bool IsFaultKind(const std::string& kind);

    struct Caller {
        pid_t pid = 0;
        uid_t uid = 0;
    };

    FirmwareEngine(const MachineProfile& profile, FirmwareState& state);

    platform::DeviceFrame::Answer Handle(const platform::DeviceFrame::Request& request, const Caller& caller);

    // count < 0: until cleared; otherwise the next count requests.
    void SetFault(const std::string& kind, int64_t value, int count);
    void ClearFault(const std::string& kind);  // "" clears all
    bool HasFault(const std::string& kind) const;
    Json::Value Faults() const;

    void SetLatencyUs(uint32_t us) { latencyUs_ = us; }
    uint32_t LatencyUs() const { return latencyUs_; }

    // Entries with seq > since, in request order; the colour libraries' entries
    // (member "library") only with withLibraries.
    Json::Value Log(uint64_t since, bool withLibraries = false) const;
    // Appends an entry of another device of the machine (the colour libraries) with the next seq.
    void Record(Json::Value entry);
    void ClearLog();
    uint64_t Overlaps() const { return overlaps_; }

private:
    struct Fault {
        int64_t value = -1;
        int remaining = -1;
    };
    // Takes one use of a fault; false when it is not set.
    bool TakeFault(const std::string& kind, int64_t& value);

    const MachineProfile& profile_;
    FirmwareState& state_;
    FunctionTable table_;

    mutable std::mutex faultMutex_;
    std::map<std::string, Fault> faults_;

    std::atomic<uint32_t> latencyUs_ {0};
    std::atomic<uint64_t> seq_ {0};
    std::atomic<int> inside_ {0};
    std::atomic<uint64_t> overlaps_ {0};

    mutable std::mutex logMutex_;
    std::deque<Json::Value> log_;
};
