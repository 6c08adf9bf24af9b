#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/TestMachineRoot.h"

#include <json/json.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A NorvaneAudioSim process serving the current test machine root, and its
// control front end. Stopped when the object goes away.
class AudioSimProcess {
public:
    ~AudioSimProcess() { Stop(); }

    static std::string Program() { return TestMachineRoot::BinDir() + "/NorvaneAudioSim"; }

    // Starts it on a machine profile; returns once its control socket answers.
    bool Start(const std::string& profile)
    {
        if (!process_.Start(Program(), {"serve", "--profile", profile}, {})) {
            return false;
        }
        running_ = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (ChildProcess::Run(Program(), {"status"}) == 0) {
                return true;
            }
            int code = 0;
            // Waits on the process itself: an early exit ends the wait at once.
            if (process_.WaitFor(20, code)) {
                running_ = false;
                return false;
            }
        }
        return false;
    }

    void Stop()
    {
        if (!running_) {
            return;
        }
        process_.Kill(SIGTERM);
        int code = 0;
        if (!process_.WaitFor(10000, code)) {
            process_.Kill(SIGKILL);
            process_.Wait();
        }
        running_ = false;
    }

    // NorvaneAudioSim args...; its exit code.
    static int Cli(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr)
    {
        return ChildProcess::Run(Program(), args, out, err);
    }

    static Json::Value ParseLine(const std::string& line)
    {
        Json::Value v;
        Json::CharReaderBuilder builder;
        std::istringstream text(line);
        std::string errs;
        return Json::parseFromStream(builder, text, &v, &errs) ? v : Json::Value();
    }

    static Json::Value Status()
    {
        std::string out;
        return Cli({"status", "--json"}, &out) == 0 ? ParseLine(out) : Json::Value();
    }

    // The request log, oldest first.
    static std::vector<Json::Value> Log()
    {
        std::string out;
        std::vector<Json::Value> entries;
        if (Cli({"log", "--json"}, &out) != 0) {
            return entries;
        }
        std::istringstream in(out);
        std::string line;
        while (std::getline(in, line)) {
            entries.push_back(ParseLine(line));
        }
        return entries;
    }

private:
    ChildProcess process_;
    bool running_ = false;
};

}  // namespace testsupport
