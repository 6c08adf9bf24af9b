#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The shared monitoring record: 17 signed 32-bit little-endian fields (68
// bytes) in <root>/run/norvane/{7155147C-4ACD-4CD9-99AA-AA06ACC1BF37}, which
// the monitoring module writes once a second and the game overlay and the
// companion app read.
//
// Only its maker writes it: the service makes a fresh file (O_EXCL,
// O_NOFOLLOW, after removing one an earlier run left), 0640 with the group
// "norvane" on an installed layout (the desktop user reads it as a member),
// 0600 under a private machine root; readers map it read-only. Each field is
// stored and loaded whole, so a reader never sees half a number.
class MonitorRecord {
public:
    static constexpr size_t kFields = 17;
    static constexpr size_t kSize = kFields * 4;
    static constexpr const char* kName = "{7155147C-4ACD-4CD9-99AA-AA06ACC1BF37}";

    enum Field : size_t {
        GpuTemperature = 0,
        GpuLoad,
        GpuClock,
        GpuClockOffset,
        MemoryClock,
        VramUsedMB,
        VramUsedPercent,
        FrameRate,
        MemoryUsedMB,
        MemoryUsedPercent,
        MemoryTotalMB,
        FirmwareReading,
        CpuLoad,
        Fan1Speed,
        Fan1Max,
        Fan2Speed,
        Fan2Max,
    };

    MonitorRecord() = default;
    ~MonitorRecord();
    MonitorRecord(const MonitorRecord&) = delete;
    MonitorRecord& operator=(const MonitorRecord&) = delete;

    static std::string Path();

    // The maker's side: a new, zeroed record mapped read-write. 0 or a system error code.
    uint32_t Create();
    // A reader's side: the existing record mapped read-only.
    uint32_t OpenReadOnly();
    bool IsOpen() const { return data_ != nullptr; }
    void Close();

    void Set(Field field, int32_t value);
    int32_t Get(Field field) const;

private:
    int32_t* data_ = nullptr;
    bool writable_ = false;
};

}  // namespace platform
