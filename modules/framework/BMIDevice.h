#pragma once

#include "platform/DeviceChannel.h"
#include "platform/MachineMutex.h"

#include <cstddef>
#include <cstdint>

// The firmware management interface's device object: finds the driver's
// interface by its class, opens it, and owns the handle of the machine-wide
// firmware lock. Closed: handles -1, path all zero. Open: handle valid, path
// set, lock created. One object per module operation, never shared.
class BMIDevice {
public:
    static constexpr size_t kPathLength = 4096;
    static constexpr uint32_t kControlCall21 = 0x82774004u;
    static constexpr uint32_t kControlCall256 = 0x82774008u;
    static constexpr const wchar_t* kLockName = L"Global\\WmiAcpiInterfaceMutex";
    static constexpr uint32_t kLockWaitMs = 30000;
    static constexpr const char* kInterfaceClassText = "{53567919-4A93-414F-9772-7171DA240ECF}";
    // The class identifier in the 16-byte GUID layout (first three fields little-endian).
    static constexpr uint8_t kInterfaceClass[16] = {0x19, 0x79, 0x56, 0x53, 0x93, 0x4A, 0x4F, 0x41,
                                                    0x97, 0x72, 0x71, 0x71, 0xDA, 0x24, 0x0E, 0xCF};

    // Result codes of Open and Close (negative means failure).
    static constexpr int32_t kResultInvalidArg = static_cast<int32_t>(0x80070057u);
    static constexpr int32_t kResultFail = static_cast<int32_t>(0x80004005u);
    static constexpr int32_t kResultInsufficientBuffer = static_cast<int32_t>(0x8007007Au);
    // A system error code as a result code (0 stays 0).
    static int32_t ResultFromSystemError(uint32_t code);

    BMIDevice();
    ~BMIDevice();
    BMIDevice(const BMIDevice&) = delete;
    BMIDevice& operator=(const BMIDevice&) = delete;

    // 0 on success or when already open, a failure result otherwise.
    int32_t Open();
    // 0 when closed (also when never opened); the failure result of closing
    // the handle otherwise, leaving the object unchanged.
    int32_t Close();

    const wchar_t* Path() const { return path_; }
    intptr_t DeviceHandle() const { return device_.IsOpen() ? device_.Handle() : -1; }
    const uint8_t* InterfaceClass() const { return interfaceClass_; }
    intptr_t LockHandle() const { return lock_.IsCreated() ? lock_.Handle() : -1; }

    // The pieces of one firmware call, used by BMIHandler.
    platform::MachineMutex::WaitResult WaitLock(uint32_t timeoutMs) { return lock_.Wait(timeoutMs); }
    void ReleaseLock() { lock_.Release(); }
    // One device control call; false with the last system error set on failure.
    bool Control(uint32_t controlCode, const uint8_t* input, size_t inputSize, uint8_t* output, size_t outputSize,
                 uint32_t& returned);

private:
    wchar_t path_[kPathLength];
    platform::DeviceChannel device_;
    uint8_t interfaceClass_[16];
    platform::MachineMutex lock_;
};
