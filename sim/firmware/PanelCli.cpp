/*
 * Turns the panel command lines into control requests for the running simulator and reports the
 * outcome as an exit code. Run recognises four shapes of arguments. Send delivers the request
 * through SimControlClient and, for "panel" only, prints the answer's "panel" member as indented
 * JSON.
 */
#include "sim/firmware/PanelCli.h"

#include "sim/firmware/SimControlClient.h"

#include <json/json.h>

#include <cstdio>

namespace {

// Returns 1 with the client's error on stderr when the request cannot be delivered or answered,
// and 0 otherwise.
int Send(const Json::Value& request, bool print)
{
    Json::Value answer;
    std::string error;
    if (!SimControlClient::Send(request, answer, error)) {
        std::fprintf(stderr, "NorvaneFirmwareSim: %s\n", error.c_str());
        return 1;
    }
    if (print) {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "  ";
        std::printf("%s\n", Json::writeString(builder, answer["panel"]).c_str());
    }
    return 0;
}

}  // namespace

bool PanelCli::Run(const std::string& cmd, const std::vector<std::string>& args, int& exitCode)
{
    Json::Value request;
    if (cmd == "panel" && args.empty()) {
        request["cmd"] = "panel";
        exitCode = Send(request, true);
        return true;
    }
    if (cmd == "set" && args.size() == 2 && args[0] == "gpu") {
        request["cmd"] = "panel-set";
        request["gpu"] = args[1];
        exitCode = Send(request, false);
        return true;
    }
    if (cmd == "fault" && args.size() == 2 && args[0] == "clear" && args[1] == "library") {
        request["cmd"] = "panel-clear-fault";
        exitCode = Send(request, false);
        return true;
    }
    // The optional fourth argument names the export; without it the request carries no "export",
    // and the fault covers the whole library.
    if (cmd == "fault" && (args.size() == 3 || args.size() == 4) && args[0] == "library") {
        request["cmd"] = "panel-fault";
        request["library"] = args[1];
        request["kind"] = args[2];
        if (args.size() == 4) {
            request["export"] = args[3];
        }
        exitCode = Send(request, false);
        return true;
    }
    return false;
}
