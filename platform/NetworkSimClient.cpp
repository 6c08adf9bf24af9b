/*
 * Sends one JSON request to the simulated machine's network process over a local socket and reads
 * back one newline-terminated JSON answer. Connecting, writing and reading are each bounded by
 * timeouts. Available probes the process with a wired-list request and only checks that it
 * succeeds. UseSystem decides whether the system's own services are used instead of the simulator.
 */
#include "platform/NetworkSimClient.h"

#include "platform/Environment.h"
#include "platform/LocalSocket.h"
#include "platform/MachinePaths.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <memory>

namespace platform {

std::string NetworkSimClient::SocketPath() { return MachinePaths::RuntimeDir() + "/net/net.sock"; }

bool NetworkSimClient::UseSystem()
{
    if (MachinePaths::IsSystemRoot()) {
        return true;
    }
    return Environment::TestHooksEnabled() && Environment::Get(Environment::kNetworkBackend).value_or("") == "system";
}

uint32_t NetworkSimClient::Request(const Json::Value& request, Json::Value& answer)
{
    // The deadline is taken before connecting, so the write and the read get only what is left of
    // the 3000 ms after the connect.
    const auto deadline = LocalSocket::Clock::now() + std::chrono::milliseconds(kTimeoutMs);
    LocalSocket socket;
    if (const int err = LocalSocket::Connect(SocketPath(), kTimeoutMs, socket); err != 0) {
        // A missing socket file and a socket with no listener both mean nothing serves it, so both
        // become kFileNotFound.
        return err == ENOENT || err == ECONNREFUSED ? SystemError::kFileNotFound : SystemError::FromErrno(err);
    }
    Json::StreamWriterBuilder writer;
    // Empty indentation keeps the request on one line, which the newline-framed exchange needs.
    writer["indentation"] = "";
    const std::string line = Json::writeString(writer, request) + "\n";
    if (const int err = socket.WriteAll(line.data(), line.size(), deadline); err != 0) {
        return SystemError::FromErrno(err);
    }
    std::string text;
    char c = 0;
    // Reads one byte at a time up to the newline. An answer of 256 KiB without a newline is cut
    // there and parsed as it stands.
    while (text.size() < 256 * 1024) {
        if (const int err = socket.ReadExact(&c, 1, deadline); err != 0) {
            // Any read error other than a timeout, including the peer closing before the newline,
            // is reported as a broken pipe.
            return err == ETIMEDOUT ? SystemError::kTimeout : SystemError::kBrokenPipe;
        }
        if (c == '\n') {
            break;
        }
        text += c;
    }
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errs;
    if (!reader->parse(text.data(), text.data() + text.size(), &answer, &errs) || !answer.isObject()) {
        answer = Json::Value();
        return SystemError::kGenFailure;
    }
    // An answer without a true "ok" is a failure, but answer still holds what was received.
    return answer["ok"].asBool() ? SystemError::kSuccess : SystemError::kGenFailure;
}

bool NetworkSimClient::Available()
{
    Json::Value request;
    request["cmd"] = "wired-list";
    Json::Value answer;
    return Request(request, answer) == SystemError::kSuccess;
}

}  // namespace platform
