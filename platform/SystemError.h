#pragma once

#include <cstdint>
#include <string>

namespace platform {

// System error codes as the system's API values (the numbers callers compare
// against), the mapping from errno, the English message texts, and the
// per-thread "last system error" that operations leave behind.
class SystemError {
public:
    static constexpr uint32_t kSuccess = 0;
    static constexpr uint32_t kFileNotFound = 2;
    static constexpr uint32_t kPathNotFound = 3;
    static constexpr uint32_t kAccessDenied = 5;
    static constexpr uint32_t kInvalidHandle = 6;
    static constexpr uint32_t kNotEnoughMemory = 8;
    static constexpr uint32_t kNotReady = 21;
    static constexpr uint32_t kGenFailure = 31;
    static constexpr uint32_t kSharingViolation = 32;
    static constexpr uint32_t kNotSupported = 50;
    static constexpr uint32_t kDevNotExist = 55;
    static constexpr uint32_t kInvalidParameter = 87;
    static constexpr uint32_t kBrokenPipe = 109;
    static constexpr uint32_t kDiskFull = 112;
    static constexpr uint32_t kInsufficientBuffer = 122;
    static constexpr uint32_t kBusy = 170;
    static constexpr uint32_t kAlreadyExists = 183;
    static constexpr uint32_t kFilenameTooLong = 206;
    static constexpr uint32_t kPipeBusy = 231;
    static constexpr uint32_t kNoData = 232;
    static constexpr uint32_t kPipeNotConnected = 233;
    static constexpr uint32_t kMoreData = 234;
    static constexpr uint32_t kWaitTimeout = 258;
    static constexpr uint32_t kPipeConnected = 535;
    static constexpr uint32_t kIoDevice = 1117;
    static constexpr uint32_t kDeviceNotConnected = 1167;
    static constexpr uint32_t kNotFound = 1168;
    static constexpr uint32_t kTimeout = 1460;

    // Maps an errno value onto the system error code with the same meaning.
    static uint32_t FromErrno(int err);

    // The English message text of a system error code or of a result code
    // (HRESULT); empty when the code has no message. Cut at the first line break.
    static std::wstring MessageText(uint32_t code);

    // The calling thread's last system error code.
    static uint32_t GetLast();
    static void SetLast(uint32_t code);
    // Sets the last error from errno and returns it.
    static uint32_t SetLastFromErrno(int err);
};

}  // namespace platform
