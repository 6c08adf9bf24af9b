/*
 * Wraps a BMIDevice for one firmware operation and turns a request buffer into a locked device
 * control call whose answer replaces the buffer. Open builds and opens the device, and the handler
 * remembers whether that worked; Call refuses all work when it did not. Each call waits on the
 * machine-wide lock, sends input and receives output of the same size, reads the last system error
 * before releasing the lock, and copies the answer back only when the full size returned.
 */
#include "modules/framework/BMIHandler.h"

#include "foundation/Logger.h"
#include "platform/SystemError.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

using platform::MachineMutex;
using platform::SystemError;

namespace {

// Each byte is written as unpadded lowercase hex plus a space: bytes 0x43, 0x05 give the label
// followed by "43 5 ".
std::wstring HexBytes(const wchar_t* label, const uint8_t* bytes, size_t count)
{
    std::wstring line = label;
    wchar_t buf[8];
    for (size_t i = 0; i < count; ++i) {
        std::swprintf(buf, 8, L"%x ", static_cast<unsigned>(bytes[i]));
        line += buf;
    }
    return line;
}

}  // namespace

BMIHandler::BMIHandler(std::unique_ptr<BMIDevice> device, bool opened) : device_(std::move(device)), opened_(opened)
{
    // With no device, opened_ stays false, so Call returns before touching device_.
    if (!device_) {
        opened_ = false;
    }
}

BMIHandler::~BMIHandler()
{
    if (device_) {
        device_->Close();
    }
}

std::unique_ptr<BMIHandler> BMIHandler::Open()
{
    auto device = std::make_unique<BMIDevice>();
    const int32_t status = device->Open();
    return std::make_unique<BMIHandler>(std::move(device), status >= 0);
}

void BMIHandler::Fill(uint8_t* buffer, size_t size, uint16_t function, std::initializer_list<uint8_t> data)
{
    std::memset(buffer, 0, size);
    // Magic and function code go in little-endian: kMagic 0x5843 gives bytes 0x43, 0x58; function
    // 0x7A gives 0x7A, 0x00.
    buffer[0] = static_cast<uint8_t>(kMagic & 0xFF);
    buffer[1] = static_cast<uint8_t>(kMagic >> 8);
    buffer[2] = static_cast<uint8_t>(function & 0xFF);
    buffer[3] = static_cast<uint8_t>(function >> 8);
    size_t i = kDataByte;
    for (uint8_t b : data) {
        // Data past the buffer is dropped: a 21-byte buffer takes at most 16 data bytes, at
        // offsets 5 through 20.
        if (i >= size) {
            break;
        }
        buffer[i++] = b;
    }
}

bool BMIHandler::CallFunc_21(uint8_t* request)
{
    return Call(request, kSize21, BMIDevice::kControlCall21, kSize21, L"BMIHandler::CallFunc_21 - Input:",
                L"BMIHandler::CallFunc_21 - Output:");
}

bool BMIHandler::CallFunc_256(uint8_t* request)
{
    // Only the first 25 of the 256 bytes are logged.
    return Call(request, kSize256, BMIDevice::kControlCall256, 25, L"BMIHandler::CallFunc_256 - Input:",
                L"BMIHandler::CallFunc_256 - Output:");
}

bool BMIHandler::Call(uint8_t* request, size_t size, uint32_t controlCode, size_t logBytes, const wchar_t* inputLabel,
                      const wchar_t* outputLabel)
{
    if (!opened_ || request == nullptr) {
        return false;
    }
    const bool debug = Logger::GetLevel() <= Logger::kLevelDebug;
    if (debug) {
        LogDebug(HexBytes(inputLabel, request, logBytes));
    }

    bool result = false;
    // If the wait does not acquire the lock, no call is made, the result stays false, and the
    // output log shows the request unchanged.
    const auto wait = device_->WaitLock(MachineMutex::WaitTimeFor(BMIDevice::kLockWaitMs));
    if (wait == MachineMutex::WaitResult::Acquired) {
        std::vector<uint8_t> answer(size, 0);
        uint32_t returned = 0;
        const bool ok = device_->Control(controlCode, request, size, answer.data(), size, returned);
        // Read before ReleaseLock, which could replace the last error.
        const uint32_t err = SystemError::GetLast();
        device_->ReleaseLock();
        if (!ok) {
            std::printf(" Got error: %X\n", err);
            std::fflush(stdout);
        } else if (returned == size) {
            std::memcpy(request, answer.data(), size);
            result = size == kSize21 || request[kStatusByte] == kStatusDone;
        }
    }

    if (debug) {
        LogDebug(HexBytes(outputLabel, request, logBytes));
    }
    return result;
}
