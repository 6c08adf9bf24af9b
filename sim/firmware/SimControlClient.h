#pragma once

#include <json/json.h>

#include <string>

// The control front end of the simulated firmware: sends one request to the
// running simulator's control socket and returns its answer.
class SimControlClient {
public:
    // Returns false with error set when the simulator cannot be reached.
    static bool Send(const Json::Value& request, Json::Value& answer, std::string& error);
    // Sends "stop" and waits until the process has exited (at most timeoutMs).
    static bool Stop(int timeoutMs, std::string& error);
};
