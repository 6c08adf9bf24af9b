#include "messaging/MsgSender.h"

#include "foundation/Logger.h"
#include "messaging/IJsonObject.h"
#include "messaging/MsgFrame.h"
#include "messaging/PipeName.h"
#include "messaging/SerializeUtil.h"
#include "platform/LocalSocket.h"
#include "platform/SystemError.h"

#include <cerrno>

using platform::LocalSocket;
using platform::SystemError;

namespace MsgSender {

namespace {

// Connects to the first listening socket of the pipe; returns 0 or errno.
int Open(const std::wstring& pipeName, LocalSocket& socket)
{
    int err = ENOENT;
    for (const std::string& path : PipeName::ConnectPaths(pipeName)) {
        err = LocalSocket::Connect(path, static_cast<int>(kBusyWait.count()), socket);
        if (err != ENOENT && err != ECONNREFUSED) {
            return err;
        }
    }
    return err;
}

}  // namespace

uint32_t Send(const std::wstring& pipeName, std::wstring& text)
{
    if (!PipeName::IsValid(pipeName)) {
        LogDebugErr(L"MsgSender Could not open pip:" + pipeName, SystemError::kInvalidParameter);
        SystemError::SetLast(SystemError::kInvalidParameter);
        return SystemError::kInvalidParameter;
    }
    LocalSocket socket;
    if (const int err = Open(pipeName, socket); err != 0) {
        if (err == EAGAIN) {
            LogDebug(L"MsgSender Could not open pipe: 1 second wait timed out:" + pipeName);
            SystemError::SetLast(SystemError::kPipeBusy);
            return SystemError::kPipeBusy;
        }
        // A socket file without a listener is a receiver that is not running.
        const uint32_t code = err == ECONNREFUSED ? SystemError::kFileNotFound : SystemError::FromErrno(err);
        LogDebugErr(L"MsgSender Could not open pip:" + pipeName, code);
        SystemError::SetLast(code);
        return code;
    }

    const auto now = LocalSocket::Clock::now();
    if (const uint32_t code = MsgFrame::Write(socket, text, now + kReplyWait); code != 0) {
        // A receiver that refused the request (too large, not allowed) closes
        // while we still write; its refusal tells why. No reply: text is left
        // empty as after a failed read, never holding the request.
        text.clear();
        std::wstring ignored;
        bool refused = false;
        const uint32_t refusal =
            MsgFrame::Read(socket, 0, LocalSocket::Clock::now() + std::chrono::milliseconds(200), ignored, &refused);
        if (refused) {
            LogErrorErr(L"MsgSender ReadFile from pipe failed:" + pipeName, refusal);
            SystemError::SetLast(refusal);
            return refusal;
        }
        LogErrorErr(L"MsgSender WriteFile to pipe failed: " + pipeName, code);
        SystemError::SetLast(code);
        return code;
    }

    std::wstring reply;
    bool refused = false;
    const uint32_t code = MsgFrame::Read(socket, kMaxReplyBytes, now + kReplyWait, reply, &refused);
    socket.Close();
    text = std::move(reply);
    if (code != 0) {
        LogErrorErr(L"MsgSender ReadFile from pipe failed:" + pipeName, code);
        SystemError::SetLast(code);
        return code;
    }
    SystemError::SetLast(0);
    return 0;
}

uint32_t SendJson(const std::wstring& pipeName, IJsonObject& record)
{
    std::wstring text = SerializeUtil::ToText(record.ToJson());
    const uint32_t status = Send(pipeName, text);
    if (status == 0) {
        record.FromJson(SerializeUtil::ToJson(text));
    }
    return status;
}

}  // namespace MsgSender
