/*
 * Serializes a JSON value as one compact line and runs one request and answer over a LocalSocket,
 * with a single deadline covering both the write and the read.
 */
#include "platform/JsonLine.h"

#include "platform/LocalSocket.h"

#include <json/json.h>

#include <memory>

namespace platform {

std::string JsonLine::Text(const Json::Value& value)
{
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value) + "\n";
}

bool JsonLine::Exchange(const LocalSocket& connection, const std::string& line, int timeoutMs, Json::Value& answer)
{
    const auto deadline = LocalSocket::Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (connection.WriteAll(line.data(), line.size(), deadline) != 0) {
        return false;
    }
    std::string text;
    char c = 0;
    // Reading byte by byte consumes nothing past the newline. A read error, a time-out or 4096
    // bytes end the loop with c not a newline, so the result is false.
    while (text.size() < 4096 && connection.ReadExact(&c, 1, deadline) == 0 && c != '\n') {
        text.push_back(c);
    }
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errs;
    return c == '\n' && reader->parse(text.data(), text.data() + text.size(), &answer, &errs) && answer.isObject();
}

}  // namespace platform
