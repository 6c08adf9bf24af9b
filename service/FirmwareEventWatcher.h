#pragma once

#include "service/ModuleCallGate.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <thread>

// Follows the firmware's event stream, <root>/run/norvane/firmware/events.jsonl
// (one JSON object per line: "seq", "code", "data", "time"), from its end as
// the service finds it (events from before the start are not raised again),
// woken by inotify. Each event whose code has a row in FirmwareEventTable is
// raised as CustomData(type, key) on that module, under the module's gate,
// once the modules have had their start, in the order the firmware raised them.
class FirmwareEventWatcher {
public:
    explicit FirmwareEventWatcher(ModuleCallGate& gate);
    ~FirmwareEventWatcher();
    FirmwareEventWatcher(const FirmwareEventWatcher&) = delete;
    FirmwareEventWatcher& operator=(const FirmwareEventWatcher&) = delete;

    void Start();
    void Stop();

    static std::string EventsPath();

private:
    void Run();
    // Reads what was appended since the last read; raises each complete line.
    void ReadNew();
    void Raise(const std::string& line);
    // Remembers where the file ends now (the start: nothing before it is raised).
    void SkipToEnd();

    ModuleCallGate& gate_;
    int wakeFd_ = -1;
    std::thread worker_;
    // The events file as last read: its identity and how far it was read.
    ino_t inode_ = 0;
    off_t offset_ = 0;
    std::string partial_;
};
