/*
 * Frames text on a local socket as a 4-byte little-endian byte count followed by UTF-16LE units.
 * The count 0xFFFFFFFF is reserved for a refusal, which is followed by an error code. Write sends
 * the whole frame with one WriteAll. Read takes the header, then any refusal, then the body in
 * chunks, all under one deadline. Each errno is turned into a code by CodeOfErrno.
 */
#include "messaging/MsgFrame.h"

#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <cstring>
#include <vector>

using platform::SystemError;

namespace {

// Byte order is fixed whatever the host: 0x00000102 is written as 02 01 00 00.
void PutLe32(uint8_t* out, uint32_t v)
{
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetLe32(const uint8_t* in)
{
    return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) | (static_cast<uint32_t>(in[2]) << 16) |
           (static_cast<uint32_t>(in[3]) << 24);
}

}  // namespace

uint32_t MsgFrame::CodeOfErrno(int err)
{
    switch (err) {
    case ETIMEDOUT: return SystemError::kTimeout;
    case ECONNRESET:
    case EPIPE: return SystemError::kBrokenPipe;
    case ENOTCONN: return SystemError::kPipeNotConnected;
    default: return SystemError::FromErrno(err);
    }
}

uint32_t MsgFrame::Write(const platform::LocalSocket& socket, std::wstring_view text, Deadline deadline)
{
    // Four bytes are reserved for the count, which is known only after conversion and is written
    // into them afterwards.
    std::vector<uint8_t> bytes(4);
    platform::StringConv::AppendUtf16Le(text, bytes);
    const size_t payload = bytes.size() - 4;
    // A real count must stay below the refusal mark, or the reader would take the message for a
    // refusal.
    if (payload >= kRefusalMark) {
        return SystemError::kInvalidParameter;
    }
    PutLe32(bytes.data(), static_cast<uint32_t>(payload));
    const int err = socket.WriteAll(bytes.data(), bytes.size(), deadline);
    return err == 0 ? 0 : CodeOfErrno(err);
}

uint32_t MsgFrame::WriteRefusal(const platform::LocalSocket& socket, uint32_t code, Deadline deadline)
{
    uint8_t bytes[8];
    PutLe32(bytes, kRefusalMark);
    PutLe32(bytes + 4, code);
    const int err = socket.WriteAll(bytes, sizeof(bytes), deadline);
    return err == 0 ? 0 : CodeOfErrno(err);
}

uint32_t MsgFrame::Read(const platform::LocalSocket& socket, size_t maxBytes, Deadline deadline, std::wstring& text,
                        bool* refused, ZeroUnits zeroUnits)
{
    text.clear();
    if (refused != nullptr) {
        *refused = false;
    }
    uint8_t header[4];
    if (int err = socket.ReadExact(header, sizeof(header), deadline); err != 0) {
        return CodeOfErrno(err);
    }
    const uint32_t length = GetLe32(header);
    // Without refused, the mark is not treated specially. 0xFFFFFFFF is odd, so the check below
    // returns kInvalidData.
    if (length == kRefusalMark && refused != nullptr) {
        uint8_t code[4];
        if (int err = socket.ReadExact(code, sizeof(code), deadline); err != 0) {
            return CodeOfErrno(err);
        }
        if (refused != nullptr) {
            *refused = true;
        }
        const uint32_t c = GetLe32(code);
        // A refusal that carries 0 still reads as a failure: it is reported as access denied.
        return c == 0 ? SystemError::kAccessDenied : c;
    }
    if (length % 2 != 0) {
        return kInvalidData;
    }
    if (length > maxBytes) {
        return SystemError::kInsufficientBuffer;
    }
    std::vector<uint8_t> units;
    units.reserve(length);
    size_t left = length;
    uint32_t status = 0;
    while (left > 0) {
        // A zero-filled chunk appended as zero-terminated text, as the pipe reader always did.
        uint8_t chunk[kChunkBytes] = {};
        const size_t want = left < kChunkBytes ? left : kChunkBytes;
        size_t got = 0;
        const int err = socket.ReadExact(chunk, want, deadline, &got);
        // A trailing odd byte from a short read is dropped, so 5 bytes keep 4.
        const size_t whole = got & ~static_cast<size_t>(1);
        // Keep starts the scan at the end, so nothing is cut. CutChunk scans from 0, so a chunk
        // holding "A", U+0000, "B" keeps only "A".
        size_t keep = zeroUnits == ZeroUnits::Keep ? whole : 0;
        while (keep < whole && !(chunk[keep] == 0 && chunk[keep + 1] == 0)) {
            keep += 2;
        }
        units.insert(units.end(), chunk, chunk + keep);
        // What arrived before the error has already been appended, so text holds the partial
        // message.
        if (err != 0) {
            status = CodeOfErrno(err);
            break;
        }
        left -= want;
    }
    text = platform::StringConv::Utf16LeToWide(units.data(), units.size());
    return status;
}
