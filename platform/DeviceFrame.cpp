/*
 * Encodes and decodes the two frames of a device control call: a fixed header of little-endian u32
 * fields followed by a payload. Writers build the whole frame in memory and send it with one
 * WriteAll; readers take the header first, check magic and sizes against kMaxData before
 * allocating, then read exactly the payload length.
 */
#include "platform/DeviceFrame.h"

#include "platform/DeviceSocket.h"

#include <cerrno>

namespace platform {

namespace {

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    // Low byte first: 258 gives bytes 02 01 00 00, and GetU32 reverses it.
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

uint32_t GetU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

int DeviceFrame::WriteRequest(int fd, const Request& request)
{
    // Returns before anything is sent, so an oversized request leaves the stream untouched.
    if (request.input.size() > kMaxData || request.outputSize > kMaxData) {
        return EMSGSIZE;
    }
    std::vector<uint8_t> frame;
    frame.reserve(16 + request.input.size());
    PutU32(frame, kRequestMagic);
    PutU32(frame, request.controlCode);
    PutU32(frame, static_cast<uint32_t>(request.input.size()));
    PutU32(frame, request.outputSize);
    frame.insert(frame.end(), request.input.begin(), request.input.end());
    return DeviceSocket::WriteAll(fd, frame.data(), frame.size());
}

int DeviceFrame::ReadRequest(int fd, Request& request)
{
    uint8_t head[16];
    if (int err = DeviceSocket::ReadAll(fd, head, sizeof(head)); err != 0) {
        return err;
    }
    // Header layout: magic at 0, control code at 4, input size at 8, output size at 12.
    const uint32_t inputSize = GetU32(head + 8);
    if (GetU32(head) != kRequestMagic || inputSize > kMaxData || GetU32(head + 12) > kMaxData) {
        return EPROTO;
    }
    request.controlCode = GetU32(head + 4);
    request.outputSize = GetU32(head + 12);
    // Zero-filled to the declared size, then filled in place; an empty payload needs no read.
    request.input.assign(inputSize, 0);
    return inputSize == 0 ? 0 : DeviceSocket::ReadAll(fd, request.input.data(), inputSize);
}

int DeviceFrame::WriteAnswer(int fd, const Answer& answer)
{
    if (answer.output.size() > kMaxData) {
        return EMSGSIZE;
    }
    std::vector<uint8_t> frame;
    frame.reserve(12 + answer.output.size());
    PutU32(frame, kAnswerMagic);
    PutU32(frame, answer.result);
    PutU32(frame, static_cast<uint32_t>(answer.output.size()));
    frame.insert(frame.end(), answer.output.begin(), answer.output.end());
    return DeviceSocket::WriteAll(fd, frame.data(), frame.size());
}

int DeviceFrame::ReadAnswer(int fd, Answer& answer)
{
    uint8_t head[12];
    if (int err = DeviceSocket::ReadAll(fd, head, sizeof(head)); err != 0) {
        return err;
    }
    const uint32_t size = GetU32(head + 8);
    if (GetU32(head) != kAnswerMagic || size > kMaxData) {
        return EPROTO;
    }
    // The result is passed on as sent, without checking it against known codes.
    answer.result = GetU32(head + 4);
    answer.output.assign(size, 0);
    return size == 0 ? 0 : DeviceSocket::ReadAll(fd, answer.output.data(), size);
}

}  // namespace platform
