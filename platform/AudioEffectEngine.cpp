/*
 * Speaks to the simulator's effect socket with one JSON line per request and one per answer.
 * Create sends the class and interface, and only a zero result keeps the connection as the object;
 * Call then sends a method number and value on that same connection and returns the answer's
 * result code.
 */
#include "platform/AudioEffectEngine.h"

#include "platform/JsonLine.h"
#include "platform/MachinePaths.h"

#include <json/json.h>

namespace platform {

namespace {

std::string SocketPath() { return MachinePaths::RuntimeDir() + "/audio/effect.sock"; }

// One request line and its answer line on the object's connection; false when either failed.
bool Exchange(const LocalSocket& connection, const Json::Value& request, Json::Value& answer)
{
    // An answer without an unsigned "hr" counts as a failed exchange, so callers get kFail rather
    // than a missing code.
    return JsonLine::Exchange(connection, JsonLine::Text(request), AudioEffectEngine::kTimeoutMs, answer) &&
           answer["hr"].isUInt();
}

}  // namespace

std::unique_ptr<AudioEffectEngine> AudioEffectEngine::Create(const std::string& iid, uint32_t* hr)
{
    uint32_t result = kClassNotRegistered;
    std::unique_ptr<AudioEffectEngine> object;
    // An installed machine has no effect engine of ours.
    LocalSocket connection;
    // On an installed machine, or when the socket cannot be reached, hr stays kClassNotRegistered
    // and no object is made.
    if (!MachinePaths::IsSystemRoot() && LocalSocket::Connect(SocketPath(), kTimeoutMs, connection) == 0) {
        Json::Value request;
        request["clsid"] = kClsid;
        request["iid"] = iid;
        Json::Value answer;
        result = Exchange(connection, request, answer) ? answer["hr"].asUInt() : kFail;
        if (result == 0) {
            object.reset(new AudioEffectEngine(std::move(connection)));
        }
    }
    if (hr != nullptr) {
        *hr = result;
    }
    return object;
}

uint32_t AudioEffectEngine::Call(int method, int value, int* out)
{
    Json::Value request;
    request["method"] = method;
    request["value"] = value;
    Json::Value answer;
    if (!Exchange(connection_, request, answer)) {
        return kFail;
    }
    // out is written only when the answer carries an integer "value"; otherwise it keeps what the
    // caller put there.
    if (out != nullptr && answer["value"].isInt()) {
        *out = answer["value"].asInt();
    }
    return answer["hr"].asUInt();
}

}  // namespace platform
