/*
 * Turns the gaming subcommands into one "cmd":"gaming" control request after checking each
 * argument's range, and sends it with SimControlClient. Bad arguments print the usage and give
 * exit code 2, and a failed send gives 1.
 */
#include "sim/firmware/GamingCli.h"

#include "sim/firmware/SimControlClient.h"

#include <json/json.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int PrintUsage()
{
    std::fputs(GamingCli::Usage(), stderr);
    return kExitUsage;
}

// The whole text must be a decimal number within min to max, both inclusive. "12x", "" and "101"
// for 0 to 100 are rejected, and an out-of-range strtol result also fails the range check.
bool Number(const std::string& text, long min, long max, int& out)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < min || v > max) {
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

// The exit code depends only on whether SimControlClient::Send succeeded.
int Send(const Json::Value& request)
{
    Json::Value answer;
    std::string error;
    if (!SimControlClient::Send(request, answer, error)) {
        std::fprintf(stderr, "NorvaneFirmwareSim: %s\n", error.c_str());
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

const char* GamingCli::Usage()
{
    return "  set cpu-load N                           the processors' load, 0 to 100 %\n"
           "  set gpu load|temp|clock N                the GPU's load (%), temperature (C) or clock (MHz)\n"
           "  set fan I RPM                            fan I (0 or 1) turning at RPM\n"
           "  frames PID FPS                           present FPS frames a second of process PID\n"
           "  frames stop                              no more frames\n";
}

// Returns false only for a command it doesn't know, so the caller can try other front ends. For a
// known command, rc is set even when the arguments are rejected.
bool GamingCli::Run(const std::string& cmd, const std::vector<std::string>& args, int& rc)
{
    Json::Value request;
    request["cmd"] = "gaming";
    int a = 0;
    int b = 0;
    if (cmd == "set" && !args.empty() && args[0] == "cpu-load") {
        if (args.size() != 2 || !Number(args[1], 0, 100, a)) {
            rc = PrintUsage();
            return true;
        }
        request["cpuLoad"] = a;
    } else if (cmd == "set" && !args.empty() && args[0] == "gpu") {
        if (args.size() != 3 || (args[1] != "load" && args[1] != "temp" && args[1] != "clock") ||
            !Number(args[2], 0, 100000, a)) {
            rc = PrintUsage();
            return true;
        }
        // The gpu sub-key is the word given, one of load, temp or clock, which are exactly the
        // keys the server accepts.
        request["gpu"][args[1]] = a;
    } else if (cmd == "set" && !args.empty() && args[0] == "fan") {
        if (args.size() != 3 || !Number(args[1], 0, 1, a) || !Number(args[2], 0, 245760, b)) {
            rc = PrintUsage();
            return true;
        }
        // Sent as an unsigned value to meet the server's isUInt check on "index".
        request["fan"]["index"] = static_cast<Json::UInt>(a);
        request["fan"]["rpm"] = b;
    } else if (cmd == "frames") {
        if (args.size() == 1 && args[0] == "stop") {
            // Stopping sends fps 0 without a pid, since the server asks for a pid only when fps is
            // above 0.
            request["frames"]["fps"] = 0;
        } else if (args.size() == 2 && Number(args[0], 1, 0x7FFFFFFF, a) && Number(args[1], 1, 1000, b)) {
            request["frames"]["pid"] = a;
            request["frames"]["fps"] = b;
        } else {
            rc = PrintUsage();
            return true;
        }
    } else {
        return false;
    }
    rc = Send(request);
    return true;
}
