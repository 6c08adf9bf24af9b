/*
 * Finds the device interface of one fixed class, opens it, and creates the named machine-wide lock
 * that BMIHandler waits on around each control call. Open copies the first entry of the interface
 * list into path_, converts it to UTF-8 for the channel open, and only then creates the lock.
 * Close reverses this. Failures come back as negative 32-bit results, with system errors folded in
 * by ResultFromSystemError.
 */
#include "modules/framework/BMIDevice.h"

#include "foundation/Logger.h"
#include "platform/DeviceInterfaceList.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <cstdio>
#include <cstring>
#include <vector>

using platform::SystemError;

int32_t BMIDevice::ResultFromSystemError(uint32_t code)
{
    if (code == 0) {
        return 0;
    }
    // Only the low 16 bits of code are kept under a fixed high word, so any nonzero code gives a
    // negative result: code 2 gives 0x80070002, and code 0x10002 gives the same.
    return static_cast<int32_t>(0x80070000u | (code & 0xFFFFu));
}

BMIDevice::BMIDevice()
{
    std::memset(path_, 0, sizeof(path_));
    std::memcpy(interfaceClass_, kInterfaceClass, sizeof(interfaceClass_));
}

BMIDevice::~BMIDevice() { Close(); }

int32_t BMIDevice::Open()
{
    if (device_.IsOpen()) {
        return 0;
    }
    uint32_t chars = 0;
    if (platform::DeviceInterfaceList::GetSize(kInterfaceClassText, chars) != SystemError::kSuccess) {
        return kResultInvalidArg;
    }
    std::vector<wchar_t> list;
    if (platform::DeviceInterfaceList::Get(kInterfaceClassText, chars, list) != SystemError::kSuccess) {
        return kResultFail;
    }
    // wcslen stops at the first zero, so only the first entry of the returned list is used.
    const size_t first = std::wcslen(list.data());
    // Keeps room for the terminating zero: a length of 4095 fits, 4096 is rejected.
    if (first >= kPathLength) {
        return kResultInsufficientBuffer;
    }
    // Clearing first means the characters after the copied ones are zero, so path_ stays
    // terminated.
    std::memset(path_, 0, sizeof(path_));
    std::wmemcpy(path_, list.data(), first);

    const std::string path = platform::StringConv::WideToUtf8(std::wstring_view(path_, first));
    std::printf("DevName: %s\n", path.c_str());
    std::fflush(stdout);

    if (uint32_t err = device_.Open(path); err != SystemError::kSuccess) {
        SystemError::SetLast(err);
        return ResultFromSystemError(err);
    }
    // An already created lock is kept, and a failed creation is only logged, so Open still returns
    // 0.
    if (!lock_.IsCreated()) {
        // Without the lock every call fails at its wait, as the lock must guard each call.
        if (uint32_t err = lock_.Create(kLockName); err != SystemError::kSuccess) {
            LogErrorErr(L"BMIDevice::Open CreateMutex Fail", err);
        }
    }
    return 0;
}

int32_t BMIDevice::Close()
{
    if (device_.IsOpen()) {
        if (uint32_t err = device_.Close(); err != SystemError::kSuccess) {
            return ResultFromSystemError(err);
        }
    }
    // Reached only once the handle is closed. A never-opened object also ends here and returns 0.
    std::memset(path_, 0, sizeof(path_));
    lock_.Close();
    return 0;
}

bool BMIDevice::Control(uint32_t controlCode, const uint8_t* input, size_t inputSize, uint8_t* output,
                        size_t outputSize, uint32_t& returned)
{
    return device_.Control(controlCode, input, inputSize, output, outputSize, returned) == SystemError::kSuccess;
}
