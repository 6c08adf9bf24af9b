/*
 * Runs a simulator process for tests and talks to it over its control channel: Start runs the
 * simulator's command line with "serve --daemon" and then pings it to learn its pid. Every other
 * request goes through Control, which turns a send failure into an answer with "ok" false and the
 * error text, so callers read only "ok". Stop asks the control client to end the process and
 * clears the pid, and the destructor calls Stop only while a pid is held.
 */
#include "tests/framework/SimMachine.h"

#include "sim/firmware/SimControlClient.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestMachineRoot.h"

#include <cstdio>

namespace testsupport {

SimMachine::~SimMachine()
{
    if (pid_ > 0) {
        Stop();
    }
}

std::string SimMachine::Program() { return TestMachineRoot::BinDir() + "/NorvaneFirmwareSim"; }

int SimMachine::Cli(const std::vector<std::string>& args, std::string* out, std::string* err)
{
    return ChildProcess::Run(Program(), args, out, err);
}

bool SimMachine::Start(const std::string& profile)
{
    std::vector<std::string> args = {"serve", "--daemon"};
    if (!profile.empty()) {
        args.push_back("--profile");
        args.push_back(profile);
    }
    std::string out;
    std::string err;
    if (Cli(args, &out, &err) != 0) {
        std::fprintf(stderr, "SimMachine: start failed: %s%s\n", out.c_str(), err.c_str());
        return false;
    }
    Json::Value ping;
    ping["cmd"] = "ping";
    const Json::Value answer = Control(ping);
    // When the ping fails, pid stays -1, so Start returns false and the destructor will not try to
    // stop anything.
    pid_ = answer["ok"].asBool() ? static_cast<pid_t>(answer["pid"].asInt()) : -1;
    return pid_ > 0;
}

bool SimMachine::Stop()
{
    std::string error;
    const bool ok = SimControlClient::Stop(10000, error);
    if (!ok) {
        std::fprintf(stderr, "SimMachine: stop failed: %s\n", error.c_str());
    }
    // Cleared even when stopping fails, so the destructor does not call Stop a second time.
    pid_ = -1;
    return ok;
}

Json::Value SimMachine::Control(const Json::Value& request)
{
    Json::Value answer;
    std::string error;
    if (!SimControlClient::Send(request, answer, error)) {
        answer = Json::Value(Json::objectValue);
        answer["ok"] = false;
        answer["error"] = error;
    }
    return answer;
}

bool SimMachine::SetFault(const std::string& kind, long long value, int count)
{
    Json::Value request;
    request["cmd"] = "fault";
    request["kind"] = kind;
    // A negative value or count leaves that field out, which is what the -1 defaults do.
    if (value >= 0) {
        request["value"] = static_cast<Json::Int64>(value);
    }
    if (count >= 0) {
        request["count"] = count;
    }
    return Control(request)["ok"].asBool();
}

bool SimMachine::ClearFault(const std::string& kind)
{
    Json::Value request;
    request["cmd"] = "clear-fault";
    // An empty kind sends the request without a "kind" field.
    if (!kind.empty()) {
        request["kind"] = kind;
    }
    return Control(request)["ok"].asBool();
}

bool SimMachine::Set(const std::string& member, const Json::Value& value)
{
    Json::Value request;
    request["cmd"] = "set";
    request[member] = value;
    return Control(request)["ok"].asBool();
}

std::vector<Json::Value> SimMachine::Log()
{
    Json::Value request;
    request["cmd"] = "log";
    std::vector<Json::Value> entries;
    const Json::Value answer = Control(request);
    // A failed request's answer has no "entries", so the result is then empty.
    for (const auto& e : answer["entries"]) {
        entries.push_back(e);
    }
    return entries;
}

bool SimMachine::ClearLog()
{
    Json::Value request;
    request["cmd"] = "log";
    // The same "log" command as Log, with "clear" set.
    request["clear"] = true;
    return Control(request)["ok"].asBool();
}

Json::Value SimMachine::State()
{
    Json::Value request;
    request["cmd"] = "show";
    // When the request fails, the answer has no "state", and this returns a null value.
    return Control(request)["state"];
}

}  // namespace testsupport
