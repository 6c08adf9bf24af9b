/*
 * Talks to the running simulator over its control socket, one request per connection. Send writes
 * the request as a single JSON line, reads until the server closes the connection, and accepts
 * only a JSON object whose ok is true. Stop sends stop, takes the pid from the answer and waits
 * for that process to exit.
 */
#include "sim/firmware/SimControlClient.h"

#include "platform/DeviceSocket.h"
#include "sim/firmware/FirmwareServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using platform::DeviceSocket;

bool SimControlClient::Send(const Json::Value& request, Json::Value& answer, std::string& error)
{
    int fd = -1;
    if (int err = DeviceSocket::Connect(FirmwareServer::ControlSocketPath(), fd); err != 0) {
        error = "the simulated firmware is not running (" + std::string(std::strerror(err)) + ")";
        return false;
    }
    DeviceSocket::SetTimeouts(fd, 10000);
    Json::StreamWriterBuilder writer;
    // No indentation keeps the request on one line, which the newline below ends.
    writer["indentation"] = "";
    const std::string line = Json::writeString(writer, request) + "\n";
    std::string text;
    int err = DeviceSocket::WriteAll(fd, line.data(), line.size());
    if (err == 0) {
        // The answer ends when the server closes the socket, and may be at most 256 MiB.
        err = DeviceSocket::ReadToEnd(fd, text, 256u * 1024u * 1024u);
    }
    close(fd);
    if (err != 0) {
        error = "no answer from the simulated firmware (" + std::string(std::strerror(err)) + ")";
        return false;
    }
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errs;
    if (!reader->parse(text.data(), text.data() + text.size(), &answer, &errs) || !answer.isObject()) {
        error = "malformed answer from the simulated firmware";
        return false;
    }
    // A reachable simulator that refuses the request still counts as a failure, with its error
    // text or "failed".
    if (!answer["ok"].asBool()) {
        error = answer.get("error", "failed").asString();
        return false;
    }
    return true;
}

bool SimControlClient::Stop(int timeoutMs, std::string& error)
{
    Json::Value request;
    request["cmd"] = "stop";
    Json::Value answer;
    if (!Send(request, answer, error)) {
        return false;
    }
    const pid_t pid = static_cast<pid_t>(answer["pid"].asInt());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A process descriptor polls readable once the process has exited, so one poll can wait the
    // whole timeout.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd p {pidfd, POLLIN, 0};
        const int rc = poll(&p, 1, timeoutMs);
        close(pidfd);
        if (rc == 1) {
            return true;
        }
    } else {
        // No process descriptors here: watch the process until it is gone.
        while (std::chrono::steady_clock::now() < deadline) {
            if (kill(pid, 0) != 0 && errno == ESRCH) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // After a poll timeout or error the process may still have exited; kill with signal 0 fails
    // with ESRCH once it is gone.
    if (pidfd >= 0 && kill(pid, 0) != 0 && errno == ESRCH) {
        return true;
    }
    error = "the simulated firmware (pid " + std::to_string(pid) + ") did not stop in time";
    return false;
}
