#pragma once

#include "platform/LocalSocket.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// One message on a local socket: a 4-byte little-endian byte count, then the
// text as UTF-16 little-endian code units (no byte-order mark, no terminator).
// A receiver that will not serve a request sends the count 0xFFFFFFFF and a
// 4-byte little-endian system error code instead of a reply.
class MsgFrame {
public:
    using Deadline = platform::LocalSocket::Clock::time_point;

    static constexpr uint32_t kRefusalMark = 0xFFFFFFFFu;
    static constexpr size_t kChunkBytes = 2048;
    static constexpr uint32_t kInvalidData = 13;

    // Writes text as one message; returns 0 or a system error code.
    static uint32_t Write(const platform::LocalSocket& socket, std::wstring_view text, Deadline deadline);
    // Writes a refusal carrying code; returns 0 or a system error code.
    static uint32_t WriteRefusal(const platform::LocalSocket& socket, uint32_t code, Deadline deadline);

    // What a reader does with a zero code unit. A reply is read as the pipe
    // reader always read it: each chunk up to its first zero unit. A receiver
    // keeps a request whole, so a request cut by U+0000 is never served as the
    // part before the cut.
    enum class ZeroUnits { CutChunk, Keep };

    // Reads one message in 2048-byte chunks until it is complete, appending
    // each chunk up to its first zero code unit (CutChunk) or whole (Keep).
    // Returns 0, or a system error code with text holding what arrived: the
    // peer's refusal code (refused set), kTimeout, kBrokenPipe for a message
    // cut short, kInvalidData for an odd byte count, kInsufficientBuffer past
    // maxBytes. Only a reader that passes refused accepts a refusal (senders
    // do, receivers do not).
    static uint32_t Read(const platform::LocalSocket& socket, size_t maxBytes, Deadline deadline, std::wstring& text,
                         bool* refused = nullptr, ZeroUnits zeroUnits = ZeroUnits::CutChunk);

    // The system error code of an errno value met on a socket.
    static uint32_t CodeOfErrno(int err);
};
