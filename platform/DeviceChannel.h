#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// An open device interface: a connection to the device's socket over which
// control calls go one at a time, each a request frame and its answer.
class DeviceChannel {
public:
    // A device that does not answer within this time fails the call instead
    // of hanging the caller (and everyone waiting for the firmware lock).
    static constexpr int kCallTimeoutMs = 10000;

    DeviceChannel() = default;
    ~DeviceChannel();
    DeviceChannel(const DeviceChannel&) = delete;
    DeviceChannel& operator=(const DeviceChannel&) = delete;

    // Connects to the device at path; returns 0 or a system error code. A
    // device that stopped accepting connections fails it within
    // kCallTimeoutMs (1460).
    uint32_t Open(const std::string& path);
    // Returns 0 or a system error code; the channel is closed either way.
    uint32_t Close();
    bool IsOpen() const { return fd_ >= 0; }
    int Handle() const { return fd_; }

    // One control call: sends input, receives at most outputSize bytes into
    // output and their count into returned. Returns 0, the device's error
    // code, or a transport error code; the last system error is set to it.
    uint32_t Control(uint32_t controlCode, const void* input, size_t inputSize, void* output, size_t outputSize,
                     uint32_t& returned);

private:
    int fd_ = -1;
};

}  // namespace platform
