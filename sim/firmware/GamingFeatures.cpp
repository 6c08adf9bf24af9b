/*
 * Simulates a gaming laptop's firmware and machine files. Register adds the handlers for function
 * codes 0x7A, 0x60 and 0x29 and one 256-byte feature, all reading and writing
 * state["features"]["gaming"]. The constructor writes the fixed files once from that state, such
 * as the processor, memory, GPU, disk and PCI name files, a registry value and the overclock
 * table. It then starts a clock thread that advances the /proc/stat counters every 100 ms and
 * presents frames at the set rate. Control applies "gaming" control requests: persistent values go
 * through FirmwareState::Update, while cpuLoad_, fps_ and framePid_ are shared with the thread
 * under mutex_, and changing fps wakes the thread. The destructor stops and joins the thread.
 */
#include "sim/firmware/GamingFeatures.h"

#include "platform/AtomicFile.h"
#include "platform/FrameSource.h"
#include "platform/MachinePaths.h"
#include "platform/RegistryStore.h"
#include "platform/StringConv.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using platform::AtomicFile;
using platform::MachinePaths;

namespace {

constexpr uint8_t kFeature = 0x82;
constexpr const wchar_t* kSupportKey = L"SYSTEM\\CurrentControlSet\\Services\\NorvaneVoyantControl";

// The non-const operator[] creates a missing member, so handlers can write through it without
// checking first.
Json::Value& Gaming(Json::Value& state) { return state["features"]["gaming"]; }

bool Is7A(const FunctionCall& call, uint8_t d1, uint8_t d2)
{
    // Every 0x7A request of this feature carries kFeature in d0. d1 and d2 select the sub-request.
    return call.D(0) == kFeature && call.D(1) == d1 && call.D(2) == d2;
}

void WriteFile(const std::string& machinePath, const std::string& text)
{
    const std::string path = MachinePaths::Resolve(machinePath);
    // The machine path is resolved under the root, and its parent directory is created first.
    MachinePaths::EnsureDirectory(path.substr(0, path.rfind('/')), 0755);
    AtomicFile::Replace(path, std::vector<uint8_t>(text.begin(), text.end()), 0644);
}

void Link(const std::string& target, const std::string& machinePath)
{
    const std::string path = MachinePaths::Resolve(machinePath);
    MachinePaths::EnsureDirectory(path.substr(0, path.rfind('/')), 0755);
    // Any existing entry is removed first, because symlink fails when the path already exists.
    unlink(path.c_str());
    if (symlink(target.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "NorvaneFirmwareSim: cannot link %s: %s\n", path.c_str(), std::strerror(errno));
    }
}

std::string Hex(unsigned value, int digits)
{
    char buf[16];
    // Lower-case hex, zero-padded to digits places. For example, Hex(0x73FF, 4) gives "0x73ff" and
    // Hex(0xC3, 2) gives "0xc3".
    std::snprintf(buf, sizeof(buf), "0x%0*x", digits, value);
    return buf;
}

std::string GpuDir(const Json::Value& gpu) { return "/sys/bus/pci/devices/" + gpu.get("slot", "0000:03:00.0").asString(); }

// An SMBIOS type 17 (memory device) structure: size in MB at 0x0C, type at
// 0x12, the manufacturer as string 1.
std::string MemoryDeviceRaw(const Json::Value& module, int handle)
{
    // 0x22 bytes of formatted data, with byte 1 holding that length and the handle stored low byte
    // first in bytes 2 and 3. A size of 8192 puts 0x00 at 0x0C and 0x20 at 0x0D.
    std::string raw(0x22, '\0');
    raw[0] = 17;
    raw[1] = 0x22;
    raw[2] = static_cast<char>(handle & 0xFF);
    raw[3] = static_cast<char>(handle >> 8);
    const unsigned size = module.get("sizeMB", 8192).asUInt();
    raw[0x0C] = static_cast<char>(size & 0xFF);
    raw[0x0D] = static_cast<char>((size >> 8) & 0xFF);
    raw[0x12] = static_cast<char>(module.get("type", 26).asUInt());
    const std::string manufacturer = module.get("manufacturer", "").asString();
    // String number 1 refers to the first string after the formatted data. With no manufacturer,
    // the index stays 0 and the string area is just the two closing NULs.
    raw[0x17] = manufacturer.empty() ? 0 : 1;
    if (!manufacturer.empty()) {
        raw += manufacturer;
        raw += '\0';
    } else {
        raw += '\0';
    }
    raw += '\0';
    return raw;
}

void WriteStaticFiles(const Json::Value& g)
{
    const int cores = g.get("cores", 8).asInt();
    std::string cpuinfo;
    // One block per core, each with the same model name and a fixed clock speed.
    for (int i = 0; i < cores; ++i) {
        cpuinfo += "processor\t: " + std::to_string(i) + "\nvendor_id\t: NorvaneSim\nmodel name\t: " +
                   g.get("cpu", "Norvane Simulated CPU").asString() + "\ncpu MHz\t\t: 3200.000\n\n";
    }
    WriteFile("/proc/cpuinfo", cpuinfo);

    const Json::Value& memory = g["memory"];
    const uint64_t totalKb = memory.get("totalMB", 16384).asUInt64() * 1024;
    const uint64_t availableKb = memory.get("availableMB", 10240).asUInt64() * 1024;
    // MemFree is half of MemAvailable. For example, 10240 MB available gives 10485760 kB available
    // and 5242880 kB free.
    WriteFile("/proc/meminfo", "MemTotal:       " + std::to_string(totalKb) + " kB\nMemFree:        " +
                                   std::to_string(availableKb / 2) + " kB\nMemAvailable:   " +
                                   std::to_string(availableKb) + " kB\nBuffers:        0 kB\nCached:         0 kB\n");
    int index = 0;
    for (const Json::Value& module : memory["modules"]) {
        // Entries are numbered from 0 and handles from 0x40, so the second module goes to 17-1
        // with handle 0x41.
        WriteFile("/sys/firmware/dmi/entries/17-" + std::to_string(index) + "/raw", MemoryDeviceRaw(module, 0x40 + index));
        ++index;
    }

    // The GPU's PCI device, its DRM card and its driver.
    const Json::Value& gpu = g["gpu"];
    const std::string dir = GpuDir(gpu);
    const unsigned vendor = gpu.get("vendor", 0x1002).asUInt();
    const unsigned device = gpu.get("device", 0x73FF).asUInt();
    WriteFile(dir + "/vendor", Hex(vendor, 4) + "\n");
    WriteFile(dir + "/device", Hex(device, 4) + "\n");
    WriteFile(dir + "/subsystem_vendor", Hex(gpu.get("subsystemVendor", 0x1043).asUInt(), 4) + "\n");
    WriteFile(dir + "/subsystem_device", Hex(gpu.get("subsystemDevice", 0x1E12).asUInt(), 4) + "\n");
    WriteFile(dir + "/revision", Hex(gpu.get("revision", 0xC3).asUInt(), 2) + "\n");
    WriteFile(dir + "/class", "0x030000\n");
    // The driver directory is created so the relative link below resolves. From devices/<slot>,
    // "../../drivers/amdgpu" leads to /sys/bus/pci/drivers/amdgpu.
    MachinePaths::EnsureDirectory(MachinePaths::Resolve("/sys/bus/pci/drivers/amdgpu"), 0755);
    Link("../../drivers/amdgpu", dir + "/driver");
    // From /sys/class/drm/card1, "../../.." leads back to /sys, so card1/device points at the same
    // PCI device directory as GpuDir.
    Link("../../../bus/pci/devices/" + gpu.get("slot", "0000:03:00.0").asString(), "/sys/class/drm/card1/device");
    WriteFile(dir + "/pp_dpm_mclk", "0: 96Mhz\n1: " + std::to_string(gpu.get("memClock", 1000).asInt()) + "Mhz *\n");
    // Megabytes shifted left by 20 give bytes, so 8192 becomes 8589934592.
    WriteFile(dir + "/mem_info_vram_total", std::to_string(gpu.get("vramTotalMB", 8192).asUInt64() << 20) + "\n");
    WriteFile(dir + "/mem_info_vram_used", std::to_string(gpu.get("vramUsedMB", 1024).asUInt64() << 20) + "\n");
    WriteFile(dir + "/hwmon/hwmon4/name", "amdgpu\n");
    // A host bridge beside it, which no display list shows.
    WriteFile("/sys/bus/pci/devices/0000:00:00.0/vendor", "0x1022\n");
    WriteFile("/sys/bus/pci/devices/0000:00:00.0/device", "0x14e8\n");
    WriteFile("/sys/bus/pci/devices/0000:00:00.0/class", "0x060000\n");

    // The system's PCI name list, as small as the machine needs.
    char line[256];
    // A vendor line followed by a tab-indented device line. Names that push the pair past 255
    // characters are cut off.
    std::snprintf(line, sizeof(line), "%04x  %s\n\t%04x  %s\n", vendor,
                  gpu.get("vendorName", "Advanced Micro Devices, Inc. [AMD/ATI]").asCString(), device,
                  gpu.get("name", "Navi 23M [Radeon RX 6600M]").asCString());
    WriteFile("/usr/share/misc/pci.ids", std::string("# pci.ids of the simulated machine\n") + line);

    for (const Json::Value& disk : g["disks"]) {
        const std::string d = "/sys/block/" + disk.get("name", "nvme0n1").asString();
        WriteFile(d + "/queue/rotational", disk.get("rotational", false).asBool() ? "1\n" : "0\n");
        WriteFile(d + "/device/model", disk.get("model", "").asString() + "\n");
        // The size is counted in 512-byte sectors, so 512 GB gives 1073741824.
        WriteFile(d + "/size", std::to_string(disk.get("sizeGB", 512).asUInt64() * (1ULL << 30) / 512) + "\n");
    }
    WriteFile("/sys/block/loop0/size", "2048\n");
    WriteFile("/sys/block/loop0/queue/rotational", "0\n");
    // The profile's mWh times 1000, matching the microwatt-hours the power_supply class reports.
    WriteFile("/sys/class/power_supply/BAT0/energy_full_design",
              std::to_string(g.get("batteryDesignMWh", 90000).asUInt64() * 1000) + "\n");

    // The maker's list of GPUs whose clock may be raised, with their limits.
    std::string keyDir;
    // The value is written only if the key could be created; otherwise it is left out without a
    // message.
    if (platform::RegistryStore::CreateKey(platform::RegistryHive::LocalMachine, 0, kSupportKey, keyDir) == 0) {
        platform::RegistryStore::Value value;
        value.type = platform::RegistryStore::ValueType::String;
        value.text = platform::StringConv::Utf8ToWide(g.get("supportDevice", "PCI\\VEN_1002&DEV_73FF,2500,150").asString());
        platform::RegistryStore::SetValue(keyDir, L"SupportDevice", value);
    }

    const Json::Value& oc = g["overclock"];
    Json::Value table;
    table["editable"] = oc.get("editable", true).asBool();
    table["maxOffsetKHz"] = oc.get("maxOffsetKHz", 100000).asInt();
    // The offset starts at 0 each time the simulator starts, whatever was set before.
    table["offsetKHz"] = 0;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    WriteFile("/run/norvane/gpu/pstates.json", Json::writeString(builder, table) + "\n");
}

}  // namespace

uint8_t GamingFeatures::DivisorForRpm(int rpm)
{
    // 0 only for a fan that stands still or has a negative speed.
    if (rpm <= 0) {
        return 0;
    }
    // Adding rpm/2 before the division rounds to the nearest whole divisor. The result is clamped
    // to 1..255, so any rpm above twice kFanClock still gives 1.
    const long divisor = (static_cast<long>(kFanClock) + rpm / 2) / rpm;
    return static_cast<uint8_t>(divisor < 1 ? 1 : (divisor > 255 ? 255 : divisor));
}

void GamingFeatures::Register(const MachineProfile& profile, FunctionTable& table)
{
    // Machines without the "gaming" feature get none of these handlers, so such requests get the
    // default answer.
    if (!profile.HasFeature("gaming")) {
        return;
    }
    table.Add21(0x7A, [](FunctionCall& call) {
        // The two BA sub-requests are answered with 0xAA in d2. A6/10 stores d3 == 1 as winLock.
        // A6/17 answers 2 in d2 and the divisors for fans 0 and 1 at their "max" speeds in d3 and
        // d4. Any other sub-request is left to other handlers or the default answer.
        if (Is7A(call, 0xBA, 0xA3) || Is7A(call, 0xBA, 0xA1)) {
            call.SetD(2, 0xAA);
        } else if (Is7A(call, 0xA6, 0x10)) {
            Gaming(call.state)["winLock"] = call.D(3) == 1;
        } else if (Is7A(call, 0xA6, 0x17)) {
            const Json::Value& fans = Gaming(call.state)["fans"];
            call.SetD(2, 2);
            for (Json::ArrayIndex i = 0; i < 2; ++i) {
                call.SetD(3 + i, DivisorForRpm(fans[i].get("max", 0).asInt()));
            }
        } else {
            return false;
        }
        call.Done();
        return true;
    });
    table.Add256(FunctionTable::ParseFeatureId(kBeastFeatureId), [](FunctionCall& call) {
        // Byte 21 is the first byte after the 16-byte identifier and must be 0x50. Byte 22 is 1 to
        // switch on and 2 to switch off; any other value is not handled.
        if (call.bytes[21] != 0x50 || (call.bytes[22] != 1 && call.bytes[22] != 2)) {
            return false;
        }
        Gaming(call.state)["beast"] = call.bytes[22] == 1;
        call.Done();
        return true;
    });
    table.Add21(0x60, [](FunctionCall& call) {
        const Json::Value& fans = Gaming(call.state)["fans"];
        // d0 selects the fan. An index past the configured fans is left unhandled.
        if (call.D(0) >= fans.size()) {
            return false;
        }
        const Json::Value& fan = fans[call.D(0)];
        // A divisor stored by Control takes precedence. Otherwise one is derived from "rpm", and 0
        // is used if that is missing or 0.
        call.SetD(1, fan.isMember("divisor") ? static_cast<uint8_t>(fan["divisor"].asUInt())
                                             : DivisorForRpm(fan.get("rpm", 0).asInt()));
        // The answer puts 1 in d0, overwriting the fan index.
        call.SetD(0, 1);
        call.Done();
        return true;
    });
    table.Add21(0x29, [](FunctionCall& call) {
        // Only the low byte of "reading" fits in d0.
        call.SetD(0, static_cast<uint8_t>(Gaming(call.state).get("reading", 0).asUInt() & 0xFF));
        call.Done();
        return true;
    });
}

GamingFeatures::GamingFeatures(FirmwareState& state, const MachineProfile& profile)
    : state_(state), profile_(profile)
{
    const Json::Value g = state_.Snapshot()["features"]["gaming"];
    // The files and first counters are written before the thread starts, so these calls don't race
    // with Tick.
    WriteStaticFiles(g);
    cpuLoad_ = g.get("cpuLoad", 10).asInt();
    WriteStat();
    WriteGpu();
    clock_ = std::thread([this] { Tick(); });
}

GamingFeatures::~GamingFeatures()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // stop_ is set under mutex_, so the thread's wait predicate can't miss it between its
        // check and its sleep.
        stop_ = true;
    }
    wake_.notify_all();
    if (clock_.joinable()) {
        clock_.join();
    }
}

void GamingFeatures::WriteStat()
{
    // One line for the machine and one per CPU, as the kernel writes them (USER_HZ counts).
    char line[160];
    // The machine line and the cpu0 line carry the same counters, and no other cpu lines are
    // written, whatever the core count in cpuinfo. This is called with mutex_ held from Tick, or
    // before the thread exists.
    std::snprintf(line, sizeof(line), "cpu  %llu 0 0 %llu 0 0 0 0 0 0\n", static_cast<unsigned long long>(busy_),
                  static_cast<unsigned long long>(idle_));
    std::string text = line;
    std::snprintf(line, sizeof(line), "cpu0 %llu 0 0 %llu 0 0 0 0 0 0\n", static_cast<unsigned long long>(busy_),
                  static_cast<unsigned long long>(idle_));
    text += line;
    text += "intr 0\nctxt 0\nbtime 0\nprocesses 1\nprocs_running 1\nprocs_blocked 0\n";
    WriteFile("/proc/stat", text);
}

void GamingFeatures::WriteGpu()
{
    const Json::Value gpu = state_.Snapshot()["features"]["gaming"]["gpu"];
    const std::string dir = GpuDir(gpu);
    WriteFile(dir + "/gpu_busy_percent", std::to_string(gpu.get("load", 0).asInt()) + "\n");
    // The file takes millidegrees, so 50 °C is written as 50000.
    WriteFile(dir + "/hwmon/hwmon4/temp1_input", std::to_string(gpu.get("temp", 50).asInt() * 1000) + "\n");
    WriteFile(dir + "/pp_dpm_sclk",
              "0: 500Mhz\n1: " + std::to_string(gpu.get("clock", 1200).asInt()) + "Mhz *\n2: 2500Mhz\n");
}

void GamingFeatures::SendFrame()
{
    // Nobody listening is a machine without a monitoring program: the frame is lost.
    (void)platform::FrameSource::Present(framePid_, platform::FrameSource::Now());
}

void GamingFeatures::Tick()
{
    using Clock = std::chrono::steady_clock;
    auto nextStat = Clock::now() + std::chrono::milliseconds(100);
    auto nextFrame = Clock::time_point::max();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        // nextFrame equal to max means no frame is scheduled. When frames are switched on, the
        // first one is due immediately. When they are switched off, the schedule is cleared.
        if (fps_ > 0 && nextFrame == Clock::time_point::max()) {
            nextFrame = Clock::now();
        } else if (fps_ <= 0) {
            nextFrame = Clock::time_point::max();
        }
        const auto next = std::min(nextStat, nextFrame);
        // A notify wakes the thread early only to stop or to start frames from a stopped state.
        // Any other change to fps_, including to 0, takes effect at the next deadline, which is at
        // most 100 ms away while stat updates run.
        if (wake_.wait_until(lock, next, [&] { return stop_ || (fps_ > 0 && nextFrame == Clock::time_point::max()); })) {
            continue;
        }
        const auto now = Clock::now();
        if (now >= nextStat) {
            // 100 counts per step, busy at the set load.
            busy_ += static_cast<uint64_t>(cpuLoad_);
            idle_ += static_cast<uint64_t>(100 - cpuLoad_);
            WriteStat();
            // Deadlines advance on a fixed 100 ms grid from the previous deadline. If the thread
            // falls behind, the missed steps run back to back, since waiting for a past time
            // returns at once.
            nextStat += std::chrono::milliseconds(100);
        }
        if (fps_ > 0 && now >= nextFrame) {
            SendFrame();
            // At 60 fps the interval is 16666666 ns. If the thread is already past the new
            // deadline, the next frame is due now, so a delay adds one prompt frame rather than a
            // burst of missed ones.
            nextFrame += std::chrono::nanoseconds(1000000000LL / fps_);
            if (nextFrame < now) {
                nextFrame = now;
            }
        }
    }
}

bool GamingFeatures::Control(const Json::Value& request, Json::Value& answer)
{
    // Returns false for anything that is not a gaming request, so the caller can pass it
    // elsewhere.
    if (!request.isObject() || request.get("cmd", "").asString() != "gaming") {
        return false;
    }
    answer = Json::Value(Json::objectValue);
    auto fail = [&](const std::string& error) {
        answer["ok"] = false;
        answer["error"] = error;
        return true;
    };
    // Unknown members are rejected before anything changes. After that, members are applied in the
    // order cpuLoad, gpu, fan, frames, so a member rejected later leaves the earlier ones already
    // applied.
    for (const std::string& member : request.getMemberNames()) {
        if (member != "cmd" && member != "cpuLoad" && member != "gpu" && member != "fan" && member != "frames") {
            return fail("unknown member \"" + member + "\"");
        }
    }
    if (request.isMember("cpuLoad")) {
        const Json::Value& v = request["cpuLoad"];
        if (!v.isInt() || v.asInt() < 0 || v.asInt() > 100) {
            return fail("cpuLoad takes 0 to 100");
        }
        // mutex_ is held across state_.Update, so here mutex_ is taken before the state's lock.
        // Tick holds only mutex_ and never touches the state.
        std::lock_guard<std::mutex> lock(mutex_);
        cpuLoad_ = v.asInt();
        state_.Update([&](Json::Value& state) { Gaming(state)["cpuLoad"] = cpuLoad_; });
    }
    if (request.isMember("gpu")) {
        const Json::Value& gpu = request["gpu"];
        if (!gpu.isObject()) {
            return fail("gpu takes an object");
        }
        for (const std::string& key : gpu.getMemberNames()) {
            if ((key != "load" && key != "temp" && key != "clock") || !gpu[key].isInt() || gpu[key].asInt() < 0 ||
                gpu[key].asInt() > 100000) {
                return fail("gpu takes load, temp or clock, each a number");
            }
        }
        // The state is saved first. WriteGpu then rereads it to refresh the load, temperature and
        // clock files.
        state_.Update([&](Json::Value& state) {
            for (const std::string& key : gpu.getMemberNames()) {
                Gaming(state)["gpu"][key] = gpu[key].asInt();
            }
        });
        WriteGpu();
    }
    if (request.isMember("fan")) {
        const Json::Value& fan = request["fan"];
        if (!fan.isObject() || !fan["index"].isUInt() || fan["index"].asUInt() > 1 || !fan["rpm"].isInt() ||
            fan["rpm"].asInt() < 0 || fan["rpm"].asInt() > 245760) {
            return fail("fan takes {\"index\": 0 or 1, \"rpm\": N}");
        }
        state_.Update([&](Json::Value& state) {
            // The non-const array index grows the array, so setting fan 1 on an empty list also
            // creates a null entry 0.
            Json::Value& entry = Gaming(state)["fans"][fan["index"].asUInt()];
            entry["rpm"] = fan["rpm"].asInt();
            // The divisor is stored beside the rpm so that function 0x60 answers with it directly.
            entry["divisor"] = static_cast<Json::UInt>(DivisorForRpm(fan["rpm"].asInt()));
        });
    }
    if (request.isMember("frames")) {
        const Json::Value& frames = request["frames"];
        // A pid is required only when fps is above 0. fps 0 stops frames and clears framePid_.
        if (!frames.isObject() || !frames["fps"].isInt() || frames["fps"].asInt() < 0 || frames["fps"].asInt() > 1000 ||
            (frames["fps"].asInt() > 0 && (!frames["pid"].isInt() || frames["pid"].asInt() <= 0))) {
            return fail("frames takes {\"pid\": N, \"fps\": N} (fps 0 stops)");
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            fps_ = frames["fps"].asInt();
            framePid_ = fps_ > 0 ? static_cast<pid_t>(frames["pid"].asInt()) : 0;
        }
        // Wakes Tick so a start from a stopped state sends its first frame without waiting for the
        // next stat step.
        wake_.notify_all();
    }
    answer["ok"] = true;
    return true;
}
