// The pipe frame reader and the service's records: any bytes arriving on a
// connection, read as a receiver and as a sender reads them, then taken as a
// module request and as an application message. No crash, no hang.
#include "messaging/MsgApp.h"
#include "messaging/MsgEngine.h"
#include "messaging/MsgFrame.h"
#include "messaging/SerializeUtil.h"
#include "platform/LocalSocket.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void ReadAs(const uint8_t* data, size_t size, MsgFrame::ZeroUnits zeroUnits)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return;
    }
    // The input is small (libFuzzer's default length), so it fits the socket's buffer.
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = write(fds[0], data + sent, size - sent);
        if (n <= 0) {
            break;
        }
        sent += static_cast<size_t>(n);
    }
    close(fds[0]);
    platform::LocalSocket reader(fds[1]);
    std::wstring text;
    bool refused = false;
    const auto deadline = platform::LocalSocket::Clock::now() + std::chrono::milliseconds(200);
    MsgFrame::Read(reader, 1u << 20, deadline, text, &refused, zeroUnits);
    const Json::Value value = SerializeUtil::ToJson(text);
    MsgEngine engine;
    engine.FromJson(value);
    (void)SerializeUtil::ToText(engine.ToJson());
    MsgApp app;
    app.FromJson(value);
    (void)SerializeUtil::ToText(app.ToJson());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536) {
        return 0;
    }
    ReadAs(data, size, MsgFrame::ZeroUnits::Keep);
    ReadAs(data, size, MsgFrame::ZeroUnits::CutChunk);
    // The same bytes as the text of a record, without the frame.
    const std::wstring text = SerializeUtil::ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    MsgEngine engine;
    engine.FromJson(SerializeUtil::ToJson(text));
    return 0;
}
