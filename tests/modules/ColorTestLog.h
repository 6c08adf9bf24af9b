#pragma once

#include "tests/framework/SimMachine.h"
#include "tests/support/TestMachineRoot.h"

#include <json/json.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace colortest {

// The simulated panel's state.
inline Json::Value Panel(testsupport::SimMachine& sim)
{
    Json::Value request;
    request["cmd"] = "panel";
    return sim.Control(request)["panel"];
}

// The colour library requests of the simulator's log, optionally of one export.
inline std::vector<Json::Value> LibraryCalls(testsupport::SimMachine& sim, const std::string& exportName = "")
{
    Json::Value request;
    request["cmd"] = "log";
    request["libraries"] = true;
    std::vector<Json::Value> out;
    const Json::Value answer = sim.Control(request);
    for (const Json::Value& e : answer["entries"]) {
        if (e.isMember("library") && (exportName.empty() || e["export"].asString() == exportName)) {
            out.push_back(e);
        }
    }
    return out;
}

// The messages the colour engine was sent, in the order they arrived.
inline std::vector<Json::Value> EngineMessages(const testsupport::TestMachineRoot& root)
{
    std::vector<Json::Value> out;
    std::ifstream in(root.Resolve("/run/norvane/colorengine/messages.jsonl"));
    std::string line;
    Json::CharReaderBuilder builder;
    while (std::getline(in, line)) {
        Json::Value v;
        std::istringstream text(line);
        std::string errs;
        if (Json::parseFromStream(builder, text, &v, &errs)) {
            out.push_back(v);
        }
    }
    return out;
}

}  // namespace colortest
