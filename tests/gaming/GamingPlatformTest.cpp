// The platform facilities of the gaming features on fake proc and sys trees
// (the real back-ends read the same files under "/"), the frame source and the
// shared record, and the gaming modules' own arithmetic.
#include "modules/gaming/FrameRateTable.h"
#include "modules/gaming/ModuleSystemMonitoring.h"
#include "modules/gaming/ModuleVoyant.h"
#include "modules/gaming/SettingsInfoOSD.h"
#include "modules/gaming/SystemInfoData.h"
#include "platform/FanSensors.h"
#include "platform/FrameSource.h"
#include "platform/GpuClockOffset.h"
#include "platform/GpuStatus.h"
#include "platform/HardwareSummary.h"
#include "platform/MachinePaths.h"
#include "platform/MonitorRecord.h"
#include "platform/SoundPlayer.h"
#include "platform/SystemError.h"
#include "platform/SystemLoad.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using platform::MonitorRecord;
using testsupport::ReadFileBytes;
using testsupport::TestMachineRoot;
using testsupport::WriteFileBytes;

namespace fs = std::filesystem;

namespace {

// Resolves the machine path into the fake tree and creates every missing parent directory first,
// so a deep sysfs path such as "/sys/class/hwmon/hwmon2/fan1_input" can be written in one call.
void Write(const TestMachineRoot& root, const std::string& machinePath, const std::string& text)
{
    const std::string path = root.Resolve(machinePath);
    fs::create_directories(fs::path(path).parent_path());
    WriteFileBytes(path, text);
}

// The target is used exactly as given and is not resolved against the root. A relative target
// therefore resolves from the link's own place inside the fake tree: "../../drivers/i915", set at
// devices/0000:00:02.0/driver, lands on sys/bus/pci/drivers/i915.
void Link(const TestMachineRoot& root, const std::string& target, const std::string& machinePath)
{
    const std::string path = root.Resolve(machinePath);
    fs::create_directories(fs::path(path).parent_path());
    fs::create_directory_symlink(target, path);
}

// Builds a /proc/stat aggregate "cpu" line with the fields user, nice, system, idle, iowait and so
// on. busy goes in the user field, idle in the fourth field and iowait in the fifth. The trailing
// "cpu0" and "intr" lines make the parser pick the aggregate line. Stat(100, 50, 850) totals 1000.
std::string Stat(uint64_t busy, uint64_t iowait, uint64_t idle)
{
    return "cpu  " + std::to_string(busy) + " 0 0 " + std::to_string(idle) + " " + std::to_string(iowait) +
           " 0 0 0 0 0\ncpu0 1 0 0 1 0 0 0 0 0 0\nintr 0\n";
}

// An SMBIOS type 17 structure: size (MB) at 0x0C, type at 0x12, manufacturer string 1.
std::string MemoryDevice(const std::string& manufacturer, int type, unsigned sizeMb)
{
    // The buffer is sized to the structure's formatted length 0x22 and is zero-filled, so every
    // field not set below reads as 0. Byte 0 is the type and byte 1 is the length.
    std::string raw(0x22, '\0');
    raw[0] = 17;
    raw[1] = 0x22;
    // The size is stored little-endian over two bytes. For 8192 (0x2000), offset 0x0C gets 0x00
    // and offset 0x0D gets 0x20.
    raw[0x0C] = static_cast<char>(sizeMb & 0xFF);
    raw[0x0D] = static_cast<char>(sizeMb >> 8);
    raw[0x12] = static_cast<char>(type);
    // This is the string number of the manufacturer: 1 names the first string after the formatted
    // area, and 0 means there is none.
    raw[0x17] = manufacturer.empty() ? 0 : 1;
    // The string set follows the formatted area, and the NUL bytes appended after it end both the
    // string and the set.
    raw += manufacturer;
    raw += std::string(manufacturer.empty() ? 2 : 2, '\0');
    return raw;
}

// Runs fn in a child process as the unprivileged account "nobody"; its exit code.
int AsNobody(const std::function<int()>& fn)
{
    // Dropping privileges in a forked child leaves the test process itself unchanged.
    const pid_t pid = fork();
    if (pid == 0) {
        // The group is changed before the user, because after setuid the child could no longer
        // change its group. Exit code 99 reports that the switch failed, which the callers'
        // expected 0 rejects.
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(99);
        }
        // _exit skips atexit handlers and stdio flushing, so the child does not flush output it
        // inherited from the test process a second time.
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal rather than an exit yields -1, which matches no expected code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(GamingPlatformTest, CpuLoadCountsIdleAndIowaitAgainstTheTotalSinceTheLastSample)
{
    TestMachineRoot root;
    platform::SystemLoad load;
    EXPECT_EQ(load.SampleCpuLoad(), -1);  // no proc/stat
    Write(root, "/proc/stat", Stat(100, 50, 850));
    // The first sample is taken against zero counters: Stat(100, 50, 850) totals 1000, and 100 of
    // it is busy, giving 10.
    EXPECT_EQ(load.SampleCpuLoad(), 10);  // since boot: 100 busy of 1000
    struct Case {
        uint64_t busy, iowait, idle;
        int expected;
    };
    // Cumulative counters, each sample against the previous one.
    const Case cases[] = {{140, 50, 910, 40},    // 40 busy of 100
                          {140, 110, 950, 0},    // waiting for the disk is idle too
                          {140, 110, 950, -1},   // no time passed
                          {10, 0, 10, 50}};      // counters went back: a new count from zero
    // Each expected value is a delta from the previous row. Row 1: busy +40, idle +60 gives 40 of
    // 100. Row 2: iowait +60 and idle +40 with busy +0 gives 0. Row 3: a zero total gives -1. Row
    // 4: the counters are lower than before, so they count from zero: 10 busy of 20 gives 50.
    for (const Case& c : cases) {
        Write(root, "/proc/stat", Stat(c.busy, c.iowait, c.idle));
        EXPECT_EQ(load.SampleCpuLoad(), c.expected) << c.busy << " " << c.iowait << " " << c.idle;
    }
    // Without an aggregate cpu line there is nothing to sample.
    Write(root, "/proc/stat", "intr 0\n");
    EXPECT_EQ(load.SampleCpuLoad(), -1);
}

TEST(GamingPlatformTest, MemoryIsTotalLessAvailable)
{
    TestMachineRoot root;
    platform::SystemLoad::Memory memory;
    // Without /proc/meminfo the read fails.
    EXPECT_FALSE(platform::SystemLoad::ReadMemory(memory));
    // Values are in kB and are scaled by 1024 to bytes. MemFree is ignored.
    Write(root, "/proc/meminfo", "MemTotal:       16384000 kB\nMemFree:  1000 kB\nMemAvailable:   4096000 kB\n");
    ASSERT_TRUE(platform::SystemLoad::ReadMemory(memory));
    EXPECT_EQ(memory.totalBytes, 16384000ull * 1024);
    EXPECT_EQ(memory.availableBytes, 4096000ull * 1024);
    // With MemAvailable missing, the read fails instead of falling back to MemFree.
    Write(root, "/proc/meminfo", "MemTotal:       16384000 kB\nMemFree:  1000 kB\n");
    EXPECT_FALSE(platform::SystemLoad::ReadMemory(memory));
}

TEST(GamingPlatformTest, GpuFiguresFromAmdgpuElseI915ElseZero)
{
    TestMachineRoot root;
    // An empty tree has no PCI device bound to either driver.
    EXPECT_FALSE(platform::GpuStatus::Read().found);

    // An i915 card: only its clock.
    Write(root, "/sys/bus/pci/drivers/i915/.keep", "");
    Write(root, "/sys/bus/pci/devices/0000:00:02.0/vendor", "0x8086\n");
    Link(root, "../../drivers/i915", "/sys/bus/pci/devices/0000:00:02.0/driver");
    // The drm card links back to the PCI device, which is how a card is tied to its bound driver.
    // gt_act_freq_mhz, read from the card directory, gives the clock.
    Link(root, "../../../bus/pci/devices/0000:00:02.0", "/sys/class/drm/card0/device");
    Write(root, "/sys/class/drm/card0/gt_act_freq_mhz", "1150\n");
    Write(root, "/sys/class/drm/card0-eDP-1/status", "connected\n");
    platform::GpuStatus::Figures gpu = platform::GpuStatus::Read();
    EXPECT_TRUE(gpu.found);
    EXPECT_EQ(gpu.clockMHz, 1150);
    // This card offers no busy figure, so load stays 0.
    EXPECT_EQ(gpu.load, 0);

    // An amdgpu card beside it wins.
    const std::string dev = "/sys/bus/pci/devices/0000:03:00.0";
    Write(root, "/sys/bus/pci/drivers/amdgpu/.keep", "");
    Link(root, "../../drivers/amdgpu", dev + "/driver");
    Link(root, "../../../bus/pci/devices/0000:03:00.0", "/sys/class/drm/card1/device");
    Write(root, dev + "/gpu_busy_percent", "42\n");
    // The current DPM level is the one marked with '*': 1800 for the shader clock and 96 for the
    // memory clock.
    Write(root, dev + "/pp_dpm_sclk", "0: 500Mhz\n1: 1800Mhz *\n2: 2500Mhz\n");
    Write(root, dev + "/pp_dpm_mclk", "0: 96Mhz *\n1: 1000Mhz\n");
    // VRAM sizes are given in bytes and compared in KB: 8 << 30 bytes is 8 << 20 KB.
    Write(root, dev + "/mem_info_vram_total", std::to_string(8ull << 30) + "\n");
    Write(root, dev + "/mem_info_vram_used", std::to_string(1ull << 30) + "\n");
    // The temperature is in millidegrees: 61500 becomes 61, truncated.
    Write(root, dev + "/hwmon/hwmon5/temp1_input", "61500\n");
    gpu = platform::GpuStatus::Read();
    EXPECT_EQ(gpu.load, 42);
    EXPECT_EQ(gpu.clockMHz, 1800);
    EXPECT_EQ(gpu.memoryClockMHz, 96);
    EXPECT_EQ(gpu.vramTotalKB, 8ull << 20);
    EXPECT_EQ(gpu.vramUsedKB, 1ull << 20);
    EXPECT_EQ(gpu.temperature, 61);
    // When no level carries the '*' mark, the current level is 0.
    EXPECT_EQ(platform::GpuStatus::CurrentLevelMHz("0: 500Mhz\n1: 900Mhz\n"), 0);
}

TEST(GamingPlatformTest, FansFromTheFirstHardwareMonitorWithAFan)
{
    TestMachineRoot root;
    std::vector<platform::FanSensors::Fan> fans;
    // With no hwmon directory there are no fans and the read fails.
    EXPECT_FALSE(platform::FanSensors::Read(fans));
    // hwmon0 has only a temperature input, so hwmon2 is the first monitor with a fan. fan2 has no
    // fan2_max, so its max reads 0.
    Write(root, "/sys/class/hwmon/hwmon0/temp1_input", "40000\n");
    Write(root, "/sys/class/hwmon/hwmon2/fan1_input", "2400\n");
    Write(root, "/sys/class/hwmon/hwmon2/fan1_max", "5000\n");
    Write(root, "/sys/class/hwmon/hwmon2/fan2_input", "2600\n");
    ASSERT_TRUE(platform::FanSensors::Read(fans));
    ASSERT_EQ(fans.size(), 2u);
    EXPECT_EQ(fans[0].rpm, 2400);
    EXPECT_EQ(fans[0].maxRpm, 5000);
    EXPECT_EQ(fans[1].rpm, 2600);
    EXPECT_EQ(fans[1].maxRpm, 0);
}

TEST(GamingPlatformTest, SummaryOfProcessorMemoryAdaptersDisksAndBattery)
{
    TestMachineRoot root;
    // With no power_supply class at all the capacity is -1, which differs from the 0 returned when
    // the class holds no battery.
    EXPECT_EQ(platform::HardwareSummary::BatteryDesignCapacity(), -1);  // no power supply class
    // Two processors report the same model, and the model is reported once.
    Write(root, "/proc/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU 9000\n\nprocessor\t: 1\nmodel name\t: Test CPU 9000\n");
    // Identical modules are merged with a count ("X 2"). Type 26 names DDR4 and type 24 names
    // DDR3. The size-0 slot is left out, and the type 16 entry is skipped.
    Write(root, "/sys/firmware/dmi/entries/17-0/raw", MemoryDevice("Samsung", 26, 8192));
    Write(root, "/sys/firmware/dmi/entries/17-1/raw", MemoryDevice("Samsung", 26, 8192));
    Write(root, "/sys/firmware/dmi/entries/17-2/raw", MemoryDevice("Micron", 24, 4096));
    Write(root, "/sys/firmware/dmi/entries/17-3/raw", MemoryDevice("", 2, 0));  // an empty slot says nothing
    Write(root, "/sys/firmware/dmi/entries/16-0/raw", "not a memory device");
    Write(root, "/sys/bus/pci/devices/0000:03:00.0/vendor", "0x1002\n");
    Write(root, "/sys/bus/pci/devices/0000:03:00.0/device", "0x73ff\n");
    // Devices with class 0x03xxxx are listed as adapters. The 0x060000 device at 00:00.0, which
    // also has no device file, is not.
    Write(root, "/sys/bus/pci/devices/0000:03:00.0/class", "0x030000\n");
    Write(root, "/sys/bus/pci/devices/0000:01:00.0/vendor", "0x10de\n");
    Write(root, "/sys/bus/pci/devices/0000:01:00.0/device", "0x2560\n");
    Write(root, "/sys/bus/pci/devices/0000:01:00.0/class", "0x030200\n");
    Write(root, "/sys/bus/pci/devices/0000:00:00.0/vendor", "0x1022\n");
    Write(root, "/sys/bus/pci/devices/0000:00:00.0/class", "0x060000\n");
    // A vendor line is followed by tab-indented device lines. 1002:73ff resolves to its vendor and
    // device names. 10de has no 2560 entry, so that adapter falls back to its hex ids "10de:2560".
    Write(root, "/usr/share/hwdata/pci.ids", "# ids\n1002  Advanced Micro Devices, Inc. [AMD/ATI]\n\t73df  Other\n"
                                             "\t73ff  Navi 23 [Radeon RX 6650M]\n\t\t1043 1e12  Sub\n10de  NVIDIA\n");
    for (const auto& [name, model, gb, rotational] :
         std::vector<std::tuple<std::string, std::string, int, bool>> {{"nvme0n1", "Fast SSD", 512, false},
                                                                      {"sda", "Big HDD", 2000, true},
                                                                      {"loop0", "", 1, false},
                                                                      {"zram0", "", 4, false},
                                                                      {"dm-0", "", 500, false},
                                                                      {"ram0", "", 1, false}}) {
        // The model gets trailing spaces that must be trimmed. The size is in 512-byte sectors: gb
        // << 21 sectors times 512 is gb << 30 bytes, which is reported as e.g. "512GB". rotational
        // decides ssd versus hdd. The loop, zram, dm and ram devices appear in neither list.
        Write(root, "/sys/block/" + name + "/device/model", model + "  \n");
        Write(root, "/sys/block/" + name + "/size", std::to_string(uint64_t(gb) << 21) + "\n");
        Write(root, "/sys/block/" + name + "/queue/rotational", rotational ? "1\n" : "0\n");
    }
    Write(root, "/sys/class/power_supply/AC/type", "Mains\n");
    // A power supply class with only mains power gives 0, not -1.
    EXPECT_EQ(platform::HardwareSummary::BatteryDesignCapacity(), 0);
    Write(root, "/sys/class/power_supply/BAT0/type", "Battery\n");
    // 57000000 becomes the 57000 expected below, a division by 1000.
    Write(root, "/sys/class/power_supply/BAT0/energy_full_design", "57000000\n");

    const SystemInfoData data = SystemInfoData::Build();
    EXPECT_EQ(data.cpu, L"Test CPU 9000");
    EXPECT_EQ(data.memory, L"Micron DDR3, 4GB\nSamsung DDR4, 8GB X 2\n");
    EXPECT_EQ(data.gpu, (std::vector<std::wstring> {L"10de:2560", L"Advanced Micro Devices, Inc. [AMD/ATI] Navi 23 [Radeon RX 6650M]"}));
    EXPECT_EQ(data.ssd, std::vector<std::wstring> {L"Fast SSD 512GB"});
    EXPECT_EQ(data.hdd, std::vector<std::wstring> {L"Big HDD 2000GB"});
    EXPECT_EQ(data.battery, 57000);
    // The battery is emitted as a quoted string, and the hdd list as an escaped string holding a
    // bracketed list.
    const std::wstring json = data.ToJson();
    EXPECT_NE(json.find(L"\"battery\" : \"57000\""), std::wstring::npos) << json;
    EXPECT_NE(json.find(L"\"hdd\" : \"[  \\\"Big HDD 2000GB\\\" ]\""), std::wstring::npos) << json;

    platform::HardwareSummary::PciDevice device;
    device.slot = "0000:03:00.0";
    device.vendor = 0x1002;
    device.device = 0x73FF;
    device.subsystemVendor = 0x1043;
    device.subsystemDevice = 0x1E12;
    device.revision = 0xC3;
    // The instance id puts the subsystem device before the subsystem vendor, the revision as two
    // hex digits, and then the slot.
    EXPECT_EQ(platform::HardwareSummary::PciInstanceId(device), L"PCI\\VEN_1002&DEV_73FF&SUBSYS_1E121043&REV_C3\\0000:03:00.0");
    // Codes with no name (21) or out of range (200) yield an empty name.
    EXPECT_EQ(platform::HardwareSummary::MemoryTypeName(25), L"FBD2");
    EXPECT_EQ(platform::HardwareSummary::MemoryTypeName(21), L"");
    EXPECT_EQ(platform::HardwareSummary::MemoryTypeName(200), L"");
}

TEST(GamingPlatformTest, ClockOffsetTableOfTheSimulatedMachineAndNoneOnAnInstalledOne)
{
    TestMachineRoot root;
    platform::GpuClockOffset::Table table;
    // Without the table file, reading fails with kFileNotFound.
    EXPECT_EQ(platform::GpuClockOffset::Read(table), platform::SystemError::kFileNotFound);
    Write(root, "/run/norvane/gpu/pstates.json", R"({"editable":true,"maxOffsetKHz":100000,"offsetKHz":0})");
    ASSERT_EQ(platform::GpuClockOffset::Read(table), 0u);
    EXPECT_TRUE(table.editable);
    EXPECT_EQ(platform::GpuClockOffset::SetOffset(50000), 0u);
    // 100001 exceeds maxOffsetKHz 100000 and is refused. The read below still shows 50000, so the
    // refused call wrote nothing.
    EXPECT_EQ(platform::GpuClockOffset::SetOffset(100001), platform::SystemError::kInvalidParameter);
    ASSERT_EQ(platform::GpuClockOffset::Read(table), 0u);
    EXPECT_EQ(table.offsetKHz, 50000);
    Write(root, "/run/norvane/gpu/pstates.json", R"({"editable":false,"maxOffsetKHz":100000,"offsetKHz":0})");
    // A table that is not editable refuses even a zero offset.
    EXPECT_EQ(platform::GpuClockOffset::SetOffset(0), platform::SystemError::kNotSupported);

    // An installed machine: no table is editable and nothing is written anywhere.
    platform::MachinePaths::SetRootOverride("/");
    EXPECT_EQ(platform::GpuClockOffset::Read(table), 0u);
    EXPECT_FALSE(table.editable);
    EXPECT_EQ(platform::GpuClockOffset::SetOffset(1000), platform::SystemError::kNotSupported);
    platform::MachinePaths::SetRootOverride(std::string());
}

TEST(GamingPlatformTest, RecordIsNewOwnerOnlyAndReadersMapItReadOnly)
{
    TestMachineRoot root;
    // Whatever holds the name is replaced, a link never followed.
    Write(root, "/run/norvane/victim", "keep");
    // A symlink is planted at the record's path to show that Create replaces the name instead of
    // writing through it.
    fs::create_symlink(root.Resolve("/run/norvane/victim"), MonitorRecord::Path());
    MonitorRecord writer;
    ASSERT_EQ(writer.Create(), 0u);
    EXPECT_EQ(ReadFileBytes(root.Resolve("/run/norvane/victim")), "keep");
    struct stat st {};
    // lstat, unlike stat, reports the name itself, so a surviving link would fail S_ISREG.
    ASSERT_EQ(lstat(MonitorRecord::Path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // a private root: the owner only
    // The record is 68 bytes. Fan2Max's slot starts at offset 64, as the byte checks below show.
    EXPECT_EQ(st.st_size, 68);
    // A negative value is stored to show that the sign survives the round trip.
    writer.Set(MonitorRecord::FrameRate, -1);
    writer.Set(MonitorRecord::Fan2Max, 5229);

    MonitorRecord reader;
    ASSERT_EQ(reader.OpenReadOnly(), 0u);
    EXPECT_EQ(reader.Get(MonitorRecord::FrameRate), -1);
    EXPECT_EQ(reader.Get(MonitorRecord::Fan2Max), 5229);
    // The reader's mapping is read-only: Set leaves the stored value unchanged, as the next Get
    // shows.
    reader.Set(MonitorRecord::Fan2Max, 1);  // a reader cannot write
    EXPECT_EQ(reader.Get(MonitorRecord::Fan2Max), 5229);
    const std::string bytes = ReadFileBytes(MonitorRecord::Path());
    EXPECT_EQ(static_cast<uint8_t>(bytes[64]), 5229 & 0xFF);  // little-endian at offset 64
    EXPECT_EQ(static_cast<uint8_t>(bytes[65]), 5229 >> 8);

    // Another user can neither write nor read it.
    if (geteuid() == 0) {
        const std::string path = MonitorRecord::Path();
        // The fake root directory is opened to others, so the EACCES checked below comes from the
        // file's own 0600 mode and not from the directory.
        chmod(root.Path().c_str(), 0755);
        EXPECT_EQ(AsNobody([&] { return open(path.c_str(), O_RDWR) < 0 && errno == EACCES ? 0 : 1; }), 0);
        EXPECT_EQ(AsNobody([&] { return open(path.c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 1; }), 0);
    }
}

TEST(GamingPlatformTest, FrameSourceTakesFramesFromUsAndStopsAtOnce)
{
    TestMachineRoot root;
    // The socket's directory must exist before Start can bind the socket in it.
    platform::MachinePaths::EnsureDirectory(platform::MachinePaths::RuntimeDir(), 0755);
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::pair<pid_t, uint64_t>> frames;
    platform::FrameSource source;
    platform::FrameSource::Stage stage {};
    ASSERT_EQ(source.Start(
                  [&](pid_t pid, uint64_t ns) {
                      std::lock_guard<std::mutex> lock(mutex);
                      frames.emplace_back(pid, ns);
                      arrived.notify_all();
                  },
                  [](platform::FrameSource::Stage, uint32_t) {}, stage),
              0u);
    EXPECT_TRUE(source.IsRunning());
    struct stat st {};
    ASSERT_EQ(stat(platform::FrameSource::SocketPath().c_str(), &st), 0);
    // The socket is open to every user, so the sender of each frame has to be checked per frame.
    EXPECT_EQ(st.st_mode & 0777, 0666u);

    if (geteuid() == 0) {
        // Another user's frames do not count.
        chmod(root.Path().c_str(), 0755);
        // Present succeeds from the sender's side, yet only one frame arrives below: another
        // user's frame is dropped by the source.
        EXPECT_EQ(AsNobody([] { return static_cast<int>(platform::FrameSource::Present(777, 1)); }), 0);
    }
    ASSERT_EQ(platform::FrameSource::Present(4242, 123456789), 0u);
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The test waits up to five seconds for the frame, so a lost frame fails the assertion
        // instead of hanging the test.
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(5), [&] { return !frames.empty(); }));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].first, 4242);
        EXPECT_EQ(frames[0].second, 123456789u);
    }
    const auto before = std::chrono::steady_clock::now();
    source.Stop();
    // Stop has to end within a second rather than wait out a blocking receive.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    EXPECT_FALSE(source.IsRunning());
    // Stop removes the socket file as well.
    EXPECT_NE(access(platform::FrameSource::SocketPath().c_str(), F_OK), 0);
    EXPECT_NE(platform::FrameSource::Present(4242, 1), 0u);  // nobody listens any more
    // And again, as after a restart of monitoring.
    ASSERT_EQ(source.Start([](pid_t, uint64_t) {}, [](platform::FrameSource::Stage, uint32_t) {}, stage), 0u);
    EXPECT_TRUE(source.IsRunning());
}

TEST(GamingPlatformTest, FrameRatesOfTheLastThreeSecondsAgainstThePresentTime)
{
    // Times are in nanoseconds; kMs is one millisecond.
    constexpr uint64_t kMs = 1000000;
    FrameRateTable table;
    const uint64_t t0 = 10000 * kMs;
    EXPECT_EQ(table.Rate(1, t0), -1);
    table.Add(1, t0);
    EXPECT_EQ(table.Rate(1, t0), -1);  // one frame
    table.Add(1, t0 + 100 * kMs);
    // Two frames 100 ms apart are one interval, i.e. 10 per second. With 0.9 added this gives
    // 10.9, truncated to 10.
    EXPECT_EQ(table.Rate(1, t0 + 100 * kMs), 10);  // 10.9 truncated
    table.Add(2, t0);
    table.Add(2, t0);
    // Two frames with no time between them give -2, a value distinct from the -1 for too few
    // frames.
    EXPECT_EQ(table.Rate(2, t0), -2);  // no time between them
    EXPECT_EQ(table.Latest(), 1);
    EXPECT_EQ(table.Processes(), (std::vector<pid_t> {1, 2}));

    // A process that stops presenting falls to -1 within 3 seconds, and leaves the table.
    EXPECT_EQ(table.Rate(1, t0 + 3000 * kMs), 10);
    EXPECT_EQ(table.Rate(1, t0 + 3101 * kMs), -1);
    EXPECT_EQ(table.Processes(), std::vector<pid_t> {2});

    // 60 frames at most: 120 frames 1 ms apart count as the last 60.
    for (uint64_t i = 0; i < 120; ++i) {
        table.Add(3, t0 + i * kMs);
    }
    // The 60 frames kept are t0 + 60 ms to t0 + 119 ms: 59 intervals over 59 ms gives 1000, and
    // with 0.9 added this is 1000.9, truncated to 1000.
    EXPECT_EQ(table.Rate(3, t0 + 119 * kMs), static_cast<int>(59.0 * 1000 / 59 + 0.9));
    table.Clear();
    EXPECT_EQ(table.Latest(), 0);
}

TEST(GamingPlatformTest, FanSpeedAndClockOffsetArithmetic)
{
    // The rpm is 245760 divided by the value, rounded up: 64 gives 3840, 254 gives 968 (from
    // 967.6), and 82 gives 2998 (from 2997.1). The values 0, 255 and negatives give 0.
    const std::pair<int, int> fans[] = {{0x40, 3840}, {0, 0}, {255, 0}, {1, 245760}, {254, 968}, {82, 2998}, {-3, 0}};
    for (const auto& [divisor, rpm] : fans) {
        EXPECT_EQ(ModuleSystemMonitoring::FanSpeed(divisor), rpm) << divisor;
    }
    struct Case {
        int mode, boost, max, offset;
    };
    // Only mode 1 yields an offset: the same boost gives 50000 under a max of 100000 and 150000
    // under 200000. Modes 0 and 2 give none.
    const Case offsets[] = {{1, 150, 100000, 50000}, {1, 150, 200000, 150000}, {0, 150, 100000, 0}, {2, 150, 100000, 0}};
    for (const Case& c : offsets) {
        EXPECT_EQ(ModuleSystemMonitoring::OverClockOffsetKHz(c.mode, c.boost, c.max), c.offset) << c.mode << " " << c.max;
    }
}

TEST(GamingPlatformTest, ProfileKeysTheirDefaultsAndTheOverlaySettingsText)
{
    const std::pair<const wchar_t*, const wchar_t*> defaults[] = {
        {L"GameBeast1", L"0"},    {L"GameBeastSound2", L"1"}, {L"BlackEqualizerLevel0", L"5"},
        {L"DisplayColor1", L"14"}, {L"OSDSettings0", L"0,1,1,1,1,1,50,2,0"}, {L"CrossHair2", L"0"}};
    for (const auto& [key, value] : defaults) {
        EXPECT_EQ(ModuleVoyant::DefaultFor(key), value) << key;
    }
    int profile = -1;
    EXPECT_TRUE(ModuleVoyant::IsProfileKey(L"DolbyAtmos2", profile));
    EXPECT_EQ(profile, 2);
    // A profile key is a known name followed by a single digit from 0 to 2. Out-of-range digits, a
    // missing digit, two digits, a prefix, a name that is not per profile, and the empty key are
    // all refused.
    for (const wchar_t* bad : {L"Value", L"GameBeast9", L"GameBeast", L"GameBeast12", L"XGameBeast1", L"FirstRun0", L""}) {
        EXPECT_FALSE(ModuleVoyant::IsProfileKey(bad, profile)) << bad;
    }

    SettingsInfoOSD osd;
    osd.FromText(L"3,0,7");
    // The third field, 7, is written back as 1.
    EXPECT_EQ(osd.ToText(), L"3,0,1,1,1,1,50,2,0");  // flags written as 1 or 0, missing parts default
    osd.FromText(L"");
    EXPECT_EQ(osd.ToText(), L"0,1,1,1,1,1,50,2,0");
    // Fields past the ninth are dropped.
    osd.FromText(L"1,1,1,1,1,1,80,3,2,99");
    EXPECT_EQ(osd.ToText(), L"1,1,1,1,1,1,80,3,2");
}

TEST(GamingPlatformTest, SoundsOfTheSimulatedMachineAreRecordedByName)
{
    TestMachineRoot root;
    ASSERT_EQ(platform::SoundPlayer::Play("Beastmode2.wav"), 0u);
    ASSERT_EQ(platform::SoundPlayer::Play("Beastmode3.wav"), 0u);
    // Each played name is appended on its own line, in order.
    EXPECT_EQ(ReadFileBytes(platform::SoundPlayer::PlayedRecordPath()), "Beastmode2.wav\nBeastmode3.wav\n");
    // A name that climbs out of the sound directory is refused.
    EXPECT_EQ(platform::SoundPlayer::Play("../etc/passwd"), platform::SystemError::kInvalidParameter);
}

TEST(GamingPlatformTest, WithoutFirmwareDeviceTheFansComeFromHwmonAndUnknownFiguresStayUnknown)
{
    TestMachineRoot root;
    Write(root, "/sys/class/hwmon/hwmon1/fan1_input", "2100\n");
    Write(root, "/sys/class/hwmon/hwmon1/fan1_max", "4800\n");
    Write(root, "/proc/meminfo", "MemTotal:       8192000 kB\nMemAvailable:   2048000 kB\n");
    ModuleSystemMonitoring monitoring;
    // Monitoring is started by hand here, so there is no firmware device, GPU or /proc/stat. Fan
    // figures come from hwmon and the missing figures keep their unknown values.
    monitoring.OnSetOnOff(1);  // no firmware device, no GPU driver, no proc/stat
    MonitorRecord record;
    // The record opens read-only, so turning monitoring on created it.
    ASSERT_EQ(record.OpenReadOnly(), 0u);
    EXPECT_EQ(record.Get(MonitorRecord::Fan1Speed), 2100);
    EXPECT_EQ(record.Get(MonitorRecord::Fan1Max), 4800);
    EXPECT_EQ(record.Get(MonitorRecord::Fan2Speed), 0);
    EXPECT_EQ(record.Get(MonitorRecord::GpuTemperature), 0);
    EXPECT_EQ(record.Get(MonitorRecord::GpuClockOffset), 0);  // no clock table either
    EXPECT_EQ(record.Get(MonitorRecord::CpuLoad), -1);
    EXPECT_EQ(record.Get(MonitorRecord::FrameRate), -1);
    EXPECT_EQ(record.Get(MonitorRecord::FirmwareReading), 0);
    // 8192000 − 2048000 = 6144000 kB, which is 6000 MB after dividing by 1024. 6144000 of 8192000
    // is 75 percent.
    EXPECT_EQ(record.Get(MonitorRecord::MemoryUsedMB), 6000);
    EXPECT_EQ(record.Get(MonitorRecord::MemoryUsedPercent), 75);
    EXPECT_TRUE(fs::exists(platform::FrameSource::SocketPath()));
    // The service stop ends the frame source, which removes its socket.
    monitoring.OnServiceStop();
    EXPECT_FALSE(fs::exists(platform::FrameSource::SocketPath()));
}
