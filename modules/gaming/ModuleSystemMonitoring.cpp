/*
 * Runs the overlay's live monitoring and handles its commands. StartMonitoring opens the shared
 * record, starts the frame source (whose callback feeds frames_ only while collecting_ is set) and
 * starts the repeating timer. Each Tick writes the record through UpdateRecord and switches
 * monitoring off once neither the companion nor the overlay process runs. StopMonitoring clears
 * the flags, stops timer and source and empties the frame table, with runMutex_ ordering starts
 * and stops. OnCustomData turns overlay on, off, preview, the function key and the overclock mode
 * into stored settings, window messages, process launches and GPU clock offsets.
 */
#include "modules/gaming/ModuleSystemMonitoring.h"

#include "foundation/Logger.h"
#include "foundation/RegistryKey.h"
#include "foundation/RepeatTimer.h"
#include "foundation/SettingsDataBase.h"
#include "foundation/SysUtil.h"
#include "messaging/EventHelper.h"
#include "modules/framework/ModuleRegistry.h"
#include "modules/gaming/SettingsInfoOSD.h"
#include "modules/power/FirmwareRequest.h"
#include "platform/FanSensors.h"
#include "platform/ForegroundApp.h"
#include "platform/GpuClockOffset.h"
#include "platform/GpuStatus.h"
#include "platform/HardwareSummary.h"
#include "platform/ProcFs.h"
#include "platform/RemoteWindow.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <cwctype>
#include <vector>

using platform::MonitorRecord;

namespace {

constexpr int kTypeVoyant = 33;
constexpr int kFanClock = 245760;
constexpr int kClockOffsetBase = 2100;
constexpr const wchar_t* kSupportKey = L"SYSTEM\\CurrentControlSet\\Services\\NorvaneVoyantControl";

std::wstring Lower(std::wstring text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

std::optional<platform::RemoteWindow> OsdWindow()
{
    // Empty when no window of the overlay's class and title exists, which callers take to mean the
    // overlay is not running.
    return platform::RemoteWindow::Find(ModuleSystemMonitoring::kOsdClass, ModuleSystemMonitoring::kOsdTitle);
}

}  // namespace

ModuleSystemMonitoring::ModuleSystemMonitoring() : timer_(std::make_unique<RepeatTimer>()) {}

ModuleSystemMonitoring::~ModuleSystemMonitoring() { OnServiceStop(); }

bool ModuleSystemMonitoring::OnSupport() { return GetModule(kTypeVoyant)->Support(); }

void ModuleSystemMonitoring::OnFirmwareInit() { SetAABB(0x7A); }

void ModuleSystemMonitoring::OnServiceStop()
{
    // The timer is replaced rather than only stopped, so timer_ is never null: a later
    // StartMonitoring and the destructor's second call still find one.
    std::unique_ptr<RepeatTimer> stopped;
    {
        std::lock_guard<std::recursive_mutex> lock(runMutex_);
        StopMonitoring();
        stopped = std::exchange(timer_, std::make_unique<RepeatTimer>());
    }
    // Waits for the worker outside the lock: a tick in progress only tries the lock, and ends.
    stopped.reset();
}

void ModuleSystemMonitoring::OnSetOnOff(int onOff)
{
    std::lock_guard<std::recursive_mutex> lock(runMutex_);
    if (onOff == 1) {
        StartMonitoring();
    } else {
        StopMonitoring();
    }
}

void ModuleSystemMonitoring::StartMonitoring()
{
    // A second start while running leaves the timer, the source and the record as they are.
    if (running_) {
        return;
    }
    if (!record_.IsOpen()) {
        // A record that cannot be created is only logged; monitoring still runs, and UpdateRecord
        // then writes nothing because the record is not open.
        if (const uint32_t code = record_.Create(); code != platform::SystemError::kSuccess) {
            LogErrorErr(L"ModuleSystemMonitoring::CreateFileMapping Fail", code);
        }
    }
    running_ = true;
    if (source_.IsRunning()) {
        LogInfo(L"ModuleSystemMonitoring::FpsTraceStart - Already running");
    } else {
        platform::FrameSource::Stage stage = platform::FrameSource::Stage::Session;
        const uint32_t code = source_.Start(
            [this](pid_t pid, uint64_t ns) {
                if (collecting_.load()) {
                    frames_.Add(pid, ns);
                }
            },
            [this](platform::FrameSource::Stage failed, uint32_t err) { OnFrameSourceFailed(failed, err); }, stage);
        if (code != platform::SystemError::kSuccess) {
            OnFrameSourceFailed(stage, code);
        }
    }
    // Set only after the source has started, so frames delivered before this point are not
    // counted.
    collecting_ = true;
    // Writes the figures at once with every part, fans and frame rate included, instead of waiting
    // for the first tick.
    UpdateRecord(true, true);
    timer_->Start([this] { Tick(); }, 1);
}

void ModuleSystemMonitoring::StopMonitoring()
{
    // The flags go first so a frame callback already running stops adding; clearing the table last
    // means a later start never computes a rate from frames of the previous run.
    running_ = false;
    collecting_ = false;
    timer_->Stop();
    source_.Stop();
    frames_.Clear();
}

void ModuleSystemMonitoring::OnFrameSourceFailed(platform::FrameSource::Stage stage, uint32_t code)
{
    switch (stage) {
    case platform::FrameSource::Stage::Session:
        LogError(L"Error in trace session " + std::to_wstring(code));
        break;
    case platform::FrameSource::Stage::Open:
        LogError(L"Error in opening trace " + std::to_wstring(code));
        break;
    case platform::FrameSource::Stage::Processing:
        LogError(L"Error in processing " + std::to_wstring(code));
        break;
    }
}

void ModuleSystemMonitoring::Tick()
{
    std::unique_lock<std::recursive_mutex> lock(runMutex_, std::try_to_lock);
    // A tick that finds running_ false met a stop that ran in the meantime and does nothing.
    if (!lock.owns_lock() || !running_) {
        return;
    }
    const bool companion = SysUtil::IsAtoRunning(kCompanionProgram);
    const bool osd = SysUtil::IsAtoRunning(kOsdProgram);
    // With neither program running, monitoring turns itself off through SetOnOff; runMutex_ is
    // recursive, so taking it again on this thread does not block.
    if (!companion && !osd) {
        SetOnOff(0);
        return;
    }
    UpdateRecord(companion, osd);
}

int ModuleSystemMonitoring::FanSpeed(int divisor)
{
    // A divisor of 0 would divide by zero; 255 and above also read as 0.
    if (divisor < 1 || divisor > 254) {
        return 0;
    }
    // Rounds up: divisor 100 gives (245760 + 99) / 100 = 2458, and divisor 1 gives 245760.
    return (kFanClock + divisor - 1) / divisor;
}

int ModuleSystemMonitoring::OverClockOffsetKHz(int mode, int boostMHz, int maxOffsetKHz)
{
    if (mode != 1) {
        return 0;
    }
    const int wanted = boostMHz * 1000;
    // Example: a boost of 150 MHz wants 150000 kHz; an allowed maximum of 200000 gives 150000, and
    // one of 100000 gives 50000.
    return maxOffsetKHz < wanted ? maxOffsetKHz / 2 : wanted;
}

void ModuleSystemMonitoring::UpdateFans()
{
    FirmwareRequest fw;
    if (!fw.IsOpened()) {
        // No firmware device: the kernel's hardware monitors stand in.
        std::vector<platform::FanSensors::Fan> fans;
        platform::FanSensors::Read(fans);
        // Pads a short list with default-constructed fans and drops any beyond two, so indexes 0
        // and 1 are always valid.
        fans.resize(2);
        record_.Set(MonitorRecord::Fan1Speed, fans[0].rpm);
        record_.Set(MonitorRecord::Fan1Max, fans[0].maxRpm);
        record_.Set(MonitorRecord::Fan2Speed, fans[1].rpm);
        record_.Set(MonitorRecord::Fan2Max, fans[1].maxRpm);
        return;
    }
    // The maxima are read at most once per instance; if either check fails the lambda still
    // completes, so fanMax_ stays 0 for good and is never retried.
    std::call_once(fanMaxOnce_, [&] {
        if (fw.Call(0x7A, {0x82, 0xBA, 0xA1}) && fw.Done() && fw.D(2) == 0xAA &&
            fw.Call(0x7A, {0x82, 0xA6, 0x17}) && fw.Done() && fw.D(2) == 2) {
            fanMax_[0] = FanSpeed(fw.D(3));
            fanMax_[1] = FanSpeed(fw.D(4));
        }
    });
    for (int i = 0; i < 2; ++i) {
        int speed = 0;
        // A failed call, or a zero first reply byte, reports the fan as 0.
        if (fw.Call(0x60, {static_cast<uint8_t>(i)}) && fw.Done() && fw.D(0) != 0) {
            speed = FanSpeed(fw.D(1));
        }
        record_.Set(i == 0 ? MonitorRecord::Fan1Speed : MonitorRecord::Fan2Speed, speed);
    }
    record_.Set(MonitorRecord::Fan1Max, fanMax_[0]);
    record_.Set(MonitorRecord::Fan2Max, fanMax_[1]);
}

int ModuleSystemMonitoring::ForegroundFrameRate()
{
    // The process in front; without a desktop to ask, the one that presented last.
    pid_t pid = 0;
    platform::ForegroundApp::Info info;
    if (platform::ForegroundApp::Get(info) == platform::SystemError::kSuccess && info.pid > 0) {
        pid = info.pid;
    } else {
        pid = frames_.Latest();
    }
    // Taken once so every Rate call of this tick trims against the same time.
    const uint64_t now = platform::FrameSource::Now();
    // No process at all reads -1, the same as a process without enough frames.
    if (pid <= 0) {
        return -1;
    }
    const std::wstring name = Lower(platform::StringConv::Utf8ToWide(platform::ProcFs::ExecutableName(pid)));
    // Any foreground process other than the frame host gets its own rate, including -1 or -2 from
    // the table.
    if (name.find(L"applicationframehost.exe") == std::wstring::npos) {
        return frames_.Rate(pid, now);
    }
    // A hosted application's frames come from its own process.
    int rate = 0;
    for (pid_t traced : frames_.Processes()) {
        const std::wstring tracedName =
            Lower(platform::StringConv::Utf8ToWide(platform::ProcFs::ExecutableName(traced)));
        // When several traced processes match, the last one in ascending pid order gives the rate;
        // with none the result is 0, not -1.
        if (tracedName.find(L"video.ui.exe") != std::wstring::npos) {
            rate = frames_.Rate(traced, now);
        }
    }
    return rate;
}

void ModuleSystemMonitoring::UpdateRecord(bool companion, bool osd)
{
    if (!record_.IsOpen()) {
        // Before a record exists, or after its creation failed, an update writes nothing.
        return;
    }
    const platform::GpuStatus::Figures gpu = platform::GpuStatus::Read();
    record_.Set(MonitorRecord::GpuTemperature, gpu.temperature);
    record_.Set(MonitorRecord::GpuLoad, gpu.load);
    record_.Set(MonitorRecord::GpuClock, gpu.clockMHz);
    platform::GpuClockOffset::Table table;
    const bool haveTable = platform::GpuClockOffset::Read(table) == platform::SystemError::kSuccess;
    // Stored as whole MHz plus 2100, so an offset of 150000 kHz gives 2250; without a readable
    // clock table the field is 0.
    record_.Set(MonitorRecord::GpuClockOffset, haveTable ? table.offsetKHz / 1000 + kClockOffsetBase : 0);
    record_.Set(MonitorRecord::MemoryClock, gpu.memoryClockMHz);
    // Kilobytes become megabytes by division; the percentage is 0 when the total is unknown, which
    // also avoids dividing by zero.
    record_.Set(MonitorRecord::VramUsedMB, static_cast<int32_t>(gpu.vramUsedKB / 1024));
    record_.Set(MonitorRecord::VramUsedPercent,
                gpu.vramTotalKB != 0 ? static_cast<int32_t>(gpu.vramUsedKB * 100 / gpu.vramTotalKB) : 0);
    if (osd) {
        record_.Set(MonitorRecord::FrameRate, ForegroundFrameRate());
    }
    platform::SystemLoad::Memory memory;
    // When the memory figures cannot be read, the three memory fields keep their previous values.
    if (platform::SystemLoad::ReadMemory(memory) && memory.totalBytes != 0) {
        const uint64_t used = memory.totalBytes - memory.availableBytes;
        record_.Set(MonitorRecord::MemoryUsedMB, static_cast<int32_t>(used >> 20));
        record_.Set(MonitorRecord::MemoryUsedPercent, static_cast<int32_t>(used * 100 / memory.totalBytes));
        record_.Set(MonitorRecord::MemoryTotalMB, static_cast<int32_t>(memory.totalBytes >> 20));
    }
    if (osd) {
        FirmwareRequest fw;
        const bool read = fw.Call(0x29, {}) && fw.Done();
        record_.Set(MonitorRecord::FirmwareReading, read ? fw.D(0) : 0);
    }
    record_.Set(MonitorRecord::CpuLoad, cpu_.SampleCpuLoad());
    if (companion) {
        UpdateFans();
    }
}

void ModuleSystemMonitoring::LoadClockLimits()
{
    // Runs at most once per instance: a missing SupportDevice value or no matching device leaves
    // boostClock_ at 0, so later overclock requests set a 0 offset.
    std::call_once(limitsOnce_, [this] {
        RegistryKey key;
        key.SetRoot(RegistryKey::Root::LocalMachine, kSupportKey);
        std::wstring list;
        if (!key.ReadString(L"SupportDevice", list)) {
            return;
        }
        std::vector<std::wstring> present;
        for (const auto& device : platform::HardwareSummary::PciDevices()) {
            present.push_back(platform::HardwareSummary::PciInstanceId(device));
        }
        size_t at = 0;
        // Entries are separated by '|' and read as id,max,boost. For example,
        // "A1,1800,150|B2,2000,200" with a device whose instance id contains "B2" sets deviceId_
        // to B2, maxClock_ to 2000 and boostClock_ to 200.
        while (at <= list.size()) {
            const size_t bar = list.find(L'|', at);
            const std::wstring entry = list.substr(at, bar == std::wstring::npos ? std::wstring::npos : bar - at);
            // When no '|' follows, at moves past the end, so the last entry is read once and the
            // loop ends; an empty list gives one empty entry, which is skipped.
            at = bar == std::wstring::npos ? list.size() + 1 : bar + 1;
            const size_t c1 = entry.find(L',');
            const size_t c2 = c1 == std::wstring::npos ? std::wstring::npos : entry.find(L',', c1 + 1);
            // Entries with fewer than two commas are skipped; everything after the second comma
            // goes to the boost field.
            if (c2 == std::wstring::npos) {
                continue;
            }
            const std::wstring id = entry.substr(0, c1);
            if (id.empty()) {
                continue;
            }
            for (const std::wstring& instance : present) {
                // The first listed entry whose id occurs in any present instance id wins; later
                // entries are not looked at.
                if (instance.find(id) != std::wstring::npos) {
                    LogInfo(L"ModuleSystemMonitoring::GetGfxInfo CheckDevice Succes ->" + id);
                    deviceId_ = id;
                    maxClock_ = EventHelper::TextToInt(entry.substr(c1 + 1, c2 - c1 - 1));
                    boostClock_ = EventHelper::TextToInt(entry.substr(c2 + 1));
                    return;
                }
            }
        }
    });
}

void ModuleSystemMonitoring::ApplyOverClock(int mode)
{
    LoadClockLimits();
    platform::GpuClockOffset::Table table;
    const uint32_t code = platform::GpuClockOffset::Read(table);
    if (code == platform::SystemError::kFileNotFound) {
        // No clock table at all: nothing to set (as without the GPU library).
        return;
    }
    if (code != platform::SystemError::kSuccess) {
        LogError(L"CheckPstates20e function call failed with error " + std::to_wstring(code));
        return;
    }
    if (!table.editable) {
        LogError(L"OC is not supported on this system !!!");
        return;
    }
    if (table.maxOffsetKHz <= 0) {
        LogError(L"Gpu Overclock does not supported on this system !!!");
        return;
    }
    const int offset = OverClockOffsetKHz(mode, boostClock_, table.maxOffsetKHz);
    if (const uint32_t set = platform::GpuClockOffset::SetOffset(offset); set != platform::SystemError::kSuccess) {
        LogError(L"SetGpuClockOffset function call failed with error " + std::to_wstring(set));
    }
}

void ModuleSystemMonitoring::StartOsd(const std::wstring& argument)
{
    // The overlay program is launched from the module's directory for the console user, with
    // "Preview" for previews and an empty argument otherwise.
    if (!StartProcessAsConsoleUser(GetModuleDir() + L"/" + kOsdProgram, argument)) {
        LogError(L"ModuleSystemMonitoring::StartOsd Fail");
    }
}

void ModuleSystemMonitoring::OnCustomData(std::wstring key, std::wstring& value)
{
    if (key == L"GameOsdOn" || key == L"GameOsdOff") {
        // The settings text and the show flag are stored before monitoring changes, so a later
        // FnKey sees the new state.
        const bool on = key == L"GameOsdOn";
        SettingsInfoOSD settings;
        settings.FromText(value);
        settings.Write();
        SettingsDataBase::Set(SettingsInfoOSD::kSection, SettingsInfoOSD::kShowKey, on ? L"1" : L"0");
        std::lock_guard<std::recursive_mutex> lock(runMutex_);
        SetOnOff(on ? 1 : 0);
        const auto window = OsdWindow();
        if (on) {
            if (window) {
                window->Post(kMsgOsdShow, 0, 0);
            } else {
                StartOsd(L"");
            }
        } else if (window) {
            window->Post(kMsgClose, 0, 0);
        }
    } else if (key == L"GameOsdPreview") {
        if (const auto window = OsdWindow()) {
            window->Post(kMsgOsdPreview, 0, 0);
        } else {
            StartOsd(L"Preview");
        }
    } else if (key == L"OverClock") {
        ApplyOverClock(EventHelper::TextToInt(value));
    } else if (key == L"FnKey") {
        // The stored show flag, not whether the overlay window exists, decides between turning the
        // overlay off and on.
        std::lock_guard<std::recursive_mutex> lock(runMutex_);
        std::wstring show;
        SettingsDataBase::Get(SettingsInfoOSD::kSection, SettingsInfoOSD::kShowKey, show);
        if (EventHelper::TextToInt(show) != 0) {
            if (const auto window = OsdWindow()) {
                window->Post(kMsgClose, 0, 0);
            }
            SettingsDataBase::Set(SettingsInfoOSD::kSection, SettingsInfoOSD::kShowKey, L"0");
            SetOnOff(0);
        } else {
            std::wstring firstRun;
            SettingsDataBase::Get(kSection, L"FirstRun", firstRun);
            if (firstRun != L"1") {
                SettingsDataBase::Set(kSection, L"FirstRun", L"1");
                EventHelper::Instance().ShowToast(L"TOAST_GAMEOSD_FIRST");
            }
            SetOnOff(1);
            SettingsDataBase::Set(SettingsInfoOSD::kSection, SettingsInfoOSD::kShowKey, L"1");
            StartOsd(L"");
        }
    } else {
        RefuseCustomData(key);
    }
}
