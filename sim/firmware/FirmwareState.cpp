/*
 * Holds the simulated firmware's JSON state behind one mutex: Init loads it or builds a fresh one
 * from the profile, Snapshot hands out copies, and Update runs a caller's change in place. After a
 * change that alters the state, the whole file is rewritten, the power mirror files are refreshed
 * if the "power" object differed, and each queued event is appended to the events file as one JSON
 * line. The helpers ending in Locked expect mutex_ to be held by their caller. Events carry an
 * increasing "seq" kept in the state, and the in-state list keeps only the newest kMaxEvents.
 */
#include "sim/firmware/FirmwareState.h"

#include "platform/AtomicFile.h"
#include "platform/MachinePaths.h"
#include "sim/firmware/BacklightDevice.h"
#include "sim/firmware/PowerFeatures.h"
#include "sim/firmware/SchemeStore.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

using platform::AtomicFile;
using platform::MachinePaths;

namespace {

std::string OneLine(const Json::Value& value)
{
    // An empty indentation makes the writer emit the whole value on one line, which the
    // one-event-per-line events file relies on.
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

std::string Pretty(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = " ";
    return Json::writeString(builder, value) + "\n";
}

// Fails when the file can't be read, doesn't parse, or holds something other than a JSON object at
// the top level, so callers can treat all three the same way.
bool ReadJson(const std::string& path, Json::Value& out)
{
    std::vector<uint8_t> bytes;
    if (AtomicFile::ReadAll(path, bytes) != 0) {
        return false;
    }
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const char* begin = reinterpret_cast<const char*>(bytes.data());
    std::string errs;
    return reader->parse(begin, begin + bytes.size(), &out, &errs) && out.isObject();
}

void WriteText(const std::string& path, const std::string& text)
{
    // The whole file is replaced in one call with mode 0644. The result is not checked, so callers
    // get no signal that the write failed.
    AtomicFile::Replace(path, std::vector<uint8_t>(text.begin(), text.end()), 0644);
}

}  // namespace

// Resolved under the machine root, so each simulated machine keeps its own state file.
std::string FirmwareState::StatePath() { return MachinePaths::Resolve("/var/lib/norvane/firmware/state.json"); }

std::string FirmwareState::PowerSupplyDir() { return MachinePaths::Resolve("/sys/class/power_supply"); }

std::string FirmwareState::EventsPath() { return MachinePaths::RuntimeDir() + "/firmware/events.jsonl"; }

std::string FirmwareState::SavedProfileName()
{
    Json::Value saved;
    // Empty when the file is missing, unreadable or not an object, and also when it has no
    // "profile" member.
    return ReadJson(StatePath(), saved) ? saved.get("profile", "").asString() : std::string();
}

void FirmwareState::Init(const MachineProfile& profile)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Json::Value saved;
    // A damaged or foreign state file is replaced by a fresh machine, not fatal.
    const bool fresh = !(ReadJson(StatePath(), saved) && saved.get("profile", "").asString() == profile.name &&
                         saved["power"].isObject());
    if (!fresh) {
        state_ = saved;
    } else {
        state_ = Json::Value(Json::objectValue);
        state_["profile"] = profile.name;
        state_["power"]["ac"] = profile.ac;
        state_["power"]["batteryPercent"] = profile.batteryPercent;
        state_["power"]["batteryTemperature"] = profile.batteryTemperature;
        state_["power"]["modernStandby"] = profile.modernStandby;
        state_["enabled"] = Json::Value(Json::objectValue);
        state_["features"] = profile.features;
        state_["events"] = Json::Value(Json::arrayValue);
        state_["eventSeq"] = 0;
        // A fresh state is written out at once, so the file exists even if no Update follows.
        SaveLocked();
    }
    // The power schemes and the panel's brightness are the operating system's:
    // a machine that keeps its state keeps them as they are.
    if (fresh || SchemeStore::Unseeded()) {
        // A failed seed is only reported, and startup continues without it.
        if (const std::string error = SchemeStore::Seed(profile); !error.empty()) {
            std::fprintf(stderr, "NorvaneFirmwareSim: %s\n", error.c_str());
        }
    }
    // The fresh flag is passed on so the panel's brightness is reset only for a new machine.
    BacklightDevice::Init(profile, fresh);
    // Creates the directory that WriteEventLine opens its file in, so Init must run before any
    // event is written.
    MachinePaths::EnsureDirectory(MachinePaths::RuntimeDir() + "/firmware", 0755);
    MirrorPowerLocked();
    // The enclosure is the model's, not state: every start writes it as the kernel shows it.
    const std::string dmi = MachinePaths::Resolve("/sys/class/dmi/id");
    MachinePaths::EnsureDirectory(dmi, 0755);
    WriteText(dmi + "/chassis_type", std::to_string(profile.chassisType) + "\n");
}

Json::Value FirmwareState::Snapshot() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy taken under the lock, so callers read a consistent state without holding mutex_ while
    // they use it.
    return state_;
}

void FirmwareState::Update(const std::function<void(Json::Value&)>& change)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy taken before the change, so the compare below can tell whether the change did
    // anything.
    const Json::Value before = state_;
    change(state_);
    Json::Value raised;
    // The queued codes are taken out before the compare and never reach the saved file. Each one
    // raised appends an event and bumps eventSeq, so the early return below happens only when
    // nothing was raised.
    state_.removeMember(kRaise, &raised);
    std::vector<Json::Value> events;
    for (const auto& code : raised) {
        // Queued codes are raised in array order, each with data 0.
        events.push_back(AppendEventLocked(code.asUInt(), 0));
    }
    if (state_ == before) {
        return;
    }
    SaveLocked();
    if (state_["power"] != before["power"]) {
        MirrorPowerLocked();
    }
    for (const auto& event : events) {
        // Event lines are appended only after the state file and power files are written.
        WriteEventLine(event);
    }
}

bool FirmwareState::IsEnabled(uint8_t code) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Keys are the decimal code, for example code 0x7A is looked up as "122". The FunctionTable
    // enable request sets these keys.
    return state_["enabled"].get(std::to_string(code), false).asBool();
}

Json::Value FirmwareState::RaiseEvent(uint32_t code, uint32_t data)
{
    Json::Value event;
    // The change lambda appends the event itself and queues nothing under kRaise, so Update saves
    // the state but writes no event line. The line is written here, after Update has released the
    // lock.
    Update([&](Json::Value&) { event = AppendEventLocked(code, data); });
    WriteEventLine(event);
    return event;
}

Json::Value FirmwareState::AppendEventLocked(uint32_t code, uint32_t data)
{
    Json::Value event;
    // A missing eventSeq counts from 0, so the first event gets seq 1. With eventSeq 5, the event
    // gets 6 and eventSeq becomes 6.
    const auto seq = state_.get("eventSeq", 0).asUInt() + 1;
    state_["eventSeq"] = seq;
    event["seq"] = seq;
    event["code"] = code;
    event["data"] = data;
    // Wall-clock milliseconds since the Unix epoch.
    event["time"] = static_cast<Json::Int64>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    Json::Value& events = state_["events"];
    events.append(event);
    // With kMaxEvents at 64, appending the 65th event drops index 0, the oldest. The seq numbers
    // keep increasing after that.
    while (events.size() > kMaxEvents) {
        Json::Value removed;
        events.removeIndex(0, &removed);
    }
    return event;
}

void FirmwareState::WriteEventLine(const Json::Value& event)
{
    const std::string line = OneLine(event) + "\n";
    // The file is opened and closed for each event. O_APPEND puts every line at the current end,
    // and a failed open or short write drops the line without notice.
    int fd = open(EventsPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t n = write(fd, line.data(), line.size());
        (void)n;
        close(fd);
    }
}

void FirmwareState::SaveLocked()
{
    const std::string path = StatePath();
    // Creates the parent directory, everything before the last '/', in case it was removed after
    // Init.
    MachinePaths::EnsureDirectory(path.substr(0, path.rfind('/')), 0755);
    const std::string text = Pretty(state_);
    if (AtomicFile::Replace(path, std::vector<uint8_t>(text.begin(), text.end()), 0644) != 0) {
        // A failed save is only logged. The in-memory state keeps the change and is written again
        // at the next change.
        std::fprintf(stderr, "NorvaneFirmwareSim: cannot save %s\n", path.c_str());
    }
}

void FirmwareState::MirrorPowerLocked()
{
    const std::string dir = PowerSupplyDir();
    MachinePaths::EnsureDirectory(dir + "/AC", 0755);
    MachinePaths::EnsureDirectory(dir + "/BAT0", 0755);
    const Json::Value& power = state_["power"];
    const bool ac = power["ac"].asBool();
    const int percent = power["batteryPercent"].asInt();
    WriteText(dir + "/AC/type", "Mains\n");
    WriteText(dir + "/AC/online", ac ? "1\n" : "0\n");
    WriteText(dir + "/BAT0/type", "Battery\n");
    WriteText(dir + "/BAT0/capacity", std::to_string(percent) + "\n");
    WriteText(dir + "/BAT0/temp", std::to_string(PowerFeatures::TemperatureTenthsCelsius(power)) + "\n");
    // For example, AC with 100 % reads "Full", AC with 80 % reads "Charging", and without AC it
    // reads "Discharging" at any percentage.
    WriteText(dir + "/BAT0/status", !ac ? "Discharging\n" : (percent >= 100 ? "Full\n" : "Charging\n"));
    const std::string sleepDir = MachinePaths::Resolve("/sys/power");
    MachinePaths::EnsureDirectory(sleepDir, 0755);
    // The bracketed entry marks the selected sleep mode, so a modern-standby machine shows s2idle
    // as chosen and only offers it.
    WriteText(sleepDir + "/mem_sleep", power.get("modernStandby", false).asBool() ? "[s2idle]\n" : "s2idle [deep]\n");
}
