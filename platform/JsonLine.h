#pragma once

#include <string>

namespace Json {
class Value;
}

namespace platform {

class LocalSocket;

// The line protocol of the simulated machine's helper sockets: one compact
// JSON value a line each way.
class JsonLine {
public:
    // value as one line, newline included.
    static std::string Text(const Json::Value& value);
    // Writes line and reads one answer line of fewer than 4096 bytes, both
    // within timeoutMs; false unless the answer came and is a JSON object.
    static bool Exchange(const LocalSocket& connection, const std::string& line, int timeoutMs, Json::Value& answer);
};

}  // namespace platform
