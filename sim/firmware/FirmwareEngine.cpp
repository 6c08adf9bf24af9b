/*
 * Handle validates the control code and sizes, may fail with an injected error, then runs the
 * feature table on a copy of the input inside FirmwareState::Update. It then applies any status
 * and short faults to the output and logs the exchange. Faults live in a map under faultMutex_,
 * each with a remaining count. The log is a bounded deque under logMutex_, which Record also feeds
 * with entries from other devices. Every entry takes its number from the single seq_ counter, and
 * Log sorts by it.
 */
#include "sim/firmware/FirmwareEngine.h"

#include "platform/SystemError.h"
#include "sim/firmware/FeatureTable.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

using platform::DeviceFrame;
using platform::SystemError;

namespace {

constexpr uint32_t kInvalidFunction = 1;

// Lower-case bytes separated by spaces: {0x01, 0xAB} gives "01 ab"; buf fits two digits and the
// terminator.
std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string out;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof(buf), "%02x", bytes[i]);
        if (i != 0) {
            out += ' ';
        }
        out += buf;
    }
    return out;
}

// Eight upper-case digits, so kControlCall21 shows as "0x82774004".
std::string HexCode(uint32_t code)
{
    char buf[16];
    std::snprintf(buf, sizeof(buf), "0x%08X", code);
    return buf;
}

// Monotonic time, so startUs and endUs can be compared within one run but are not wall-clock
// times.
int64_t NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool FirmwareEngine::IsFaultKind(const std::string& kind)
{
    return kind == kFaultAbsent || kind == kFaultError || kind == kFaultShort || kind == kFaultStatus ||
           kind == kFaultLock;
}

FirmwareEngine::FirmwareEngine(const MachineProfile& profile, FirmwareState& state)
    : profile_(profile), state_(state), table_(FeatureTable::Build(profile))
{
}

DeviceFrame::Answer FirmwareEngine::Handle(const DeviceFrame::Request& request, const Caller& caller)
{
    // seq is taken on entry, so numbers follow arrival order, not completion order. inside counts
    // concurrent Handle calls including this one, and any value above 1 counts as an overlap.
    const uint64_t seq = ++seq_;
    const int inside = ++inside_;
    if (inside > 1) {
        ++overlaps_;
    }
    const int64_t start = NowUs();
    if (const uint32_t us = latencyUs_; us > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(us));
    }

    DeviceFrame::Answer answer;
    std::string fault;
    size_t size = 0;
    if (request.controlCode == kControlCall21) {
        size = 21;
    } else if (request.controlCode == kControlCall256) {
        size = 256;
    }
    int64_t value = 0;
    // Size 0 means the control code matched neither call.
    if (size == 0) {
        answer.result = kInvalidFunction;
    } else if (request.input.size() != size || request.outputSize < size) {
        answer.result = SystemError::kInvalidParameter;
    } else if (TakeFault(kFaultError, value)) {
        fault = kFaultError;
        answer.result = value >= 0 ? static_cast<uint32_t>(value) : SystemError::kGenFailure;
    } else {
        std::vector<uint8_t> bytes = request.input;
        state_.Update([&](Json::Value& state) {
            FunctionCall call {bytes, state, profile_};
            if (!table_.Dispatch(call)) {
                // A firmware that does not know the request leaves it as it was.
                bytes = request.input;
                bytes[4] = 0;
            }
        });
        // Status and short faults can hit the same request; the entry's fault then reads
        // "status,short".
        if (TakeFault(kFaultStatus, value)) {
            fault = kFaultStatus;
            bytes[4] = static_cast<uint8_t>(value >= 0 ? value : 0x55);
        }
        if (TakeFault(kFaultShort, value)) {
            fault = fault.empty() ? kFaultShort : fault + "," + kFaultShort;
            // value 5 gives 5 bytes, value 300 on a 256-byte call gives 256, and no value gives
            // size - 1, e.g. 20 of 21.
            const size_t keep = value >= 0 ? std::min<size_t>(static_cast<size_t>(value), size) : size - 1;
            bytes.resize(keep);
        }
        answer.output = std::move(bytes);
    }
    const int64_t end = NowUs();
    // Decremented before logging, so time spent waiting for the log lock does not count as
    // overlap.
    --inside_;

    Json::Value entry;
    entry["seq"] = static_cast<Json::UInt64>(seq);
    entry["pid"] = static_cast<Json::Int>(caller.pid);
    entry["uid"] = static_cast<Json::UInt>(caller.uid);
    entry["control"] = HexCode(request.controlCode);
    entry["input"] = Hex(request.input);
    entry["result"] = answer.result;
    entry["returned"] = static_cast<Json::UInt>(answer.output.size());
    entry["output"] = Hex(answer.output);
    entry["inside"] = inside;
    entry["startUs"] = static_cast<Json::Int64>(start);
    entry["endUs"] = static_cast<Json::Int64>(end);
    if (!fault.empty()) {
        entry["fault"] = fault;
    }
    {
        std::lock_guard<std::mutex> lock(logMutex_);
        log_.push_back(std::move(entry));
        // Oldest entries go first once kMaxLogEntries is passed.
        while (log_.size() > kMaxLogEntries) {
            log_.pop_front();
        }
    }
    return answer;
}

bool FirmwareEngine::TakeFault(const std::string& kind, int64_t& value)
{
    std::lock_guard<std::mutex> lock(faultMutex_);
    auto it = faults_.find(kind);
    if (it == faults_.end()) {
        return false;
    }
    value = it->second.value;
    // remaining -1 never runs out; a positive count drops by one per use and erases the fault at
    // 0, so count 2 fires twice.
    if (it->second.remaining > 0 && --it->second.remaining == 0) {
        faults_.erase(it);
    }
    return true;
}

void FirmwareEngine::SetFault(const std::string& kind, int64_t value, int count)
{
    std::lock_guard<std::mutex> lock(faultMutex_);
    // Count 0 removes the fault, and any negative count becomes -1 (until cleared).
    if (count == 0) {
        faults_.erase(kind);
        return;
    }
    faults_[kind] = Fault {value, count < 0 ? -1 : count};
}

void FirmwareEngine::ClearFault(const std::string& kind)
{
    std::lock_guard<std::mutex> lock(faultMutex_);
    if (kind.empty()) {
        faults_.clear();
    } else {
        faults_.erase(kind);
    }
}

bool FirmwareEngine::HasFault(const std::string& kind) const
{
    std::lock_guard<std::mutex> lock(faultMutex_);
    return faults_.count(kind) != 0;
}

Json::Value FirmwareEngine::Faults() const
{
    std::lock_guard<std::mutex> lock(faultMutex_);
    Json::Value out(Json::objectValue);
    for (const auto& [kind, fault] : faults_) {
        Json::Value f;
        f["value"] = static_cast<Json::Int64>(fault.value);
        f["remaining"] = fault.remaining;
        out[kind] = f;
    }
    return out;
}

void FirmwareEngine::Record(Json::Value entry)
{
    // seq is taken before the lock, so concurrent pushes may land out of order; Log sorts them
    // again.
    entry["seq"] = static_cast<Json::UInt64>(++seq_);
    std::lock_guard<std::mutex> lock(logMutex_);
    log_.push_back(std::move(entry));
    while (log_.size() > kMaxLogEntries) {
        log_.pop_front();
    }
}

Json::Value FirmwareEngine::Log(uint64_t since, bool withLibraries) const
{
    // Matching entries are copied under the lock and sorted after it is released.
    std::vector<Json::Value> entries;
    {
        std::lock_guard<std::mutex> lock(logMutex_);
        for (const auto& e : log_) {
            if (e["seq"].asUInt64() > since && (withLibraries || !e.isMember("library"))) {
                entries.push_back(e);
            }
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const Json::Value& a, const Json::Value& b) { return a["seq"].asUInt64() < b["seq"].asUInt64(); });
    Json::Value out(Json::arrayValue);
    for (auto& e : entries) {
        out.append(std::move(e));
    }
    return out;
}

void FirmwareEngine::ClearLog()
{
    std::lock_guard<std::mutex> lock(logMutex_);
    log_.clear();
}
