/*
 * Keeps one device socket connection and runs control calls over it: Open connects with a bounded
 * wait and sets the call time-out on the socket, Control writes one request frame and reads its
 * answer on that same connection, and Close drops the descriptor. Transport errno values are
 * mapped to system error codes, and Control also records its outcome as the last system error.
 */
#include "platform/DeviceChannel.h"

#include "platform/DeviceFrame.h"
#include "platform/DeviceSocket.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

DeviceChannel::~DeviceChannel() { Close(); }

uint32_t DeviceChannel::Open(const std::string& path)
{
    // An open channel stays as it is, so a second Open with another path does not reconnect.
    if (fd_ >= 0) {
        return SystemError::kSuccess;
    }
    if (path.empty()) {
        return SystemError::kPathNotFound;
    }
    int fd = -1;
    // A device that stopped accepting connections fails the open within the
    // limit of a call instead of blocking the caller for good.
    if (int err = DeviceSocket::Connect(path, fd, kCallTimeoutMs); err != 0) {
        // A socket file nobody serves is a device that is gone.
        return err == ECONNREFUSED ? SystemError::kFileNotFound : SystemError::FromErrno(err);
    }
    // Sets both the send and the receive time-out to kCallTimeoutMs (10000 ms gives 10 s each),
    // which is what makes a silent device surface as EAGAIN in Control.
    DeviceSocket::SetTimeouts(fd, kCallTimeoutMs);
    fd_ = fd;
    return SystemError::kSuccess;
}

uint32_t DeviceChannel::Close()
{
    if (fd_ < 0) {
        return SystemError::kSuccess;
    }
    const int fd = fd_;
    // Cleared before close so the channel counts as closed even when close fails; an interrupted
    // close is reported as success.
    fd_ = -1;
    if (close(fd) != 0 && errno != EINTR) {
        return SystemError::FromErrno(errno);
    }
    return SystemError::kSuccess;
}

uint32_t DeviceChannel::Control(uint32_t controlCode, const void* input, size_t inputSize, void* output,
                                size_t outputSize, uint32_t& returned)
{
    returned = 0;
    auto fail = [](uint32_t code) {
        SystemError::SetLast(code);
        return code;
    };
    if (fd_ < 0) {
        return fail(SystemError::kInvalidHandle);
    }
    // Checked here so WriteRequest's own size limit never fails and outputSize fits the frame's
    // u32 field.
    if (inputSize > DeviceFrame::kMaxData || outputSize > DeviceFrame::kMaxData) {
        return fail(SystemError::kInvalidParameter);
    }
    DeviceFrame::Request request;
    request.controlCode = controlCode;
    request.outputSize = static_cast<uint32_t>(outputSize);
    const auto* in = static_cast<const uint8_t*>(input);
    request.input.assign(in, in + inputSize);
    if (int err = DeviceFrame::WriteRequest(fd_, request); err != 0) {
        return fail(err == EPIPE ? SystemError::kDeviceNotConnected : SystemError::FromErrno(err));
    }
    DeviceFrame::Answer answer;
    if (int err = DeviceFrame::ReadAnswer(fd_, answer); err != 0) {
        if (err == EAGAIN || err == EWOULDBLOCK) {
            return fail(SystemError::kTimeout);
        }
        return fail(err == ECONNRESET ? SystemError::kDeviceNotConnected : SystemError::kIoDevice);
    }
    if (answer.result != SystemError::kSuccess) {
        return fail(answer.result);
    }
    // A device never returns more than was asked for; extra bytes are a broken device.
    if (answer.output.size() > outputSize) {
        return fail(SystemError::kIoDevice);
    }
    // Skipping the copy on an empty answer lets output be null when no bytes are expected.
    if (!answer.output.empty()) {
        std::memcpy(output, answer.output.data(), answer.output.size());
    }
    returned = static_cast<uint32_t>(answer.output.size());
    SystemError::SetLast(SystemError::kSuccess);
    return SystemError::kSuccess;
}

}  // namespace platform
