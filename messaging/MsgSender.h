#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class IJsonObject;

// The client side of a pipe: one request, one reply, one connection.
namespace MsgSender {

// How long a sender waits for a listener whose queue is full before giving up.
constexpr std::chrono::milliseconds kBusyWait{1000};
// How long a sender waits for the reply once the request is written: longer
// than any module operation (the firmware lock alone may take 30 seconds).
constexpr std::chrono::milliseconds kReplyWait{60000};
// Replies larger than this are refused as corrupt.
constexpr size_t kMaxReplyBytes = 64u * 1024u * 1024u;

// Sends text to the receiver of pipeName (prefix + receiver name) and replaces
// text with the reply. Returns 0 or a system error code: kFileNotFound at once
// when no receiver runs, kPipeBusy after a second of full queue, kAccessDenied
// when the receiver refuses the caller.
uint32_t Send(const std::wstring& pipeName, std::wstring& text);

// Sends record as one-line JSON and, on success, fills it from the reply.
uint32_t SendJson(const std::wstring& pipeName, IJsonObject& record);

}  // namespace MsgSender
