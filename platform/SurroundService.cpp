/*
 * Speaks the surround service's procedures as JSON lines over the local socket held in
 * connection_. Bind opens the socket and sends a bind request naming the interface and version.
 * Every later procedure goes through Call, which turns a closed socket, a failed exchange or an
 * exception in the answer into an exception code, and otherwise reads result, value and context
 * from the answer. Procedures after 0 carry the context text, and a procedure given an empty
 * context answers kNullContext without sending anything.
 */
#include "platform/SurroundService.h"

#include "platform/JsonLine.h"
#include "platform/MachinePaths.h"
#include "platform/StringConv.h"

#include <json/json.h>

namespace platform {

namespace {

std::string EndpointPath() { return MachinePaths::RuntimeDir() + "/audio/" + SurroundService::kEndpoint; }

bool Exchange(const LocalSocket& connection, const std::string& line, Json::Value& answer)
{
    return JsonLine::Exchange(connection, line, SurroundService::kTimeoutMs, answer);
}

Json::Value Procedure(int number, const std::string& context)
{
    Json::Value request;
    request["procedure"] = number;
    // Procedure 0 creates the context, so it sends none.
    if (number != 0) {
        request["context"] = context;
    }
    return request;
}

}  // namespace

uint32_t SurroundService::Bind()
{
    // Rebinding drops any earlier connection first.
    Free();
    // An installed machine has no surround service of ours.
    if (MachinePaths::IsSystemRoot() || LocalSocket::Connect(EndpointPath(), kTimeoutMs, connection_) != 0) {
        connection_.Close();
        return kServerUnavailable;
    }
    Json::Value request;
    request["bind"] = kInterface;
    request["version"] = "1.0";
    Json::Value answer;
    if (!Exchange(connection_, JsonLine::Text(request), answer) || answer.isMember("exception")) {
        // An exception that is not an unsigned number counts as kServerUnavailable. Closing the
        // socket makes later calls fail with kServerUnavailable as well.
        const uint32_t code = answer["exception"].isUInt() ? answer["exception"].asUInt() : kServerUnavailable;
        connection_.Close();
        return code;
    }
    return 0;
}

void SurroundService::Free() { connection_.Close(); }

SurroundService::Reply SurroundService::Call(const std::string& line, std::string* context)
{
    Reply reply;
    Json::Value answer;
    if (!connection_.IsOpen()) {
        reply.exception = kServerUnavailable;
        return reply;
    }
    if (!Exchange(connection_, line, answer)) {
        reply.exception = kCallFailed;
        return reply;
    }
    if (answer.isMember("exception")) {
        reply.exception = answer["exception"].isUInt() ? answer["exception"].asUInt() : kCallFailed;
        return reply;
    }
    // A missing or non-integer result or value reads as 0.
    reply.result = answer["result"].isInt() ? answer["result"].asInt() : 0;
    reply.value = answer["value"].isInt64() ? answer["value"].asInt64() : 0;
    // The context is replaced whenever the call ran, so an answer without a string context leaves
    // it empty; this is how CloseContext empties it.
    if (context != nullptr) {
        *context = answer["context"].isString() ? answer["context"].asString() : std::string();
    }
    return reply;
}

SurroundService::Reply SurroundService::OpenContext(std::string& context)
{
    // Cleared first so that a failed call, which never writes the context, leaves the null
    // context.
    context.clear();
    return Call(JsonLine::Text(Procedure(0, context)), &context);
}

SurroundService::Reply SurroundService::CloseContext(std::string& context)
{
    if (context.empty()) {
        return Reply {kNullContext, 0, 0};
    }
    return Call(JsonLine::Text(Procedure(1, context)), &context);
}

SurroundService::Reply SurroundService::Register(const std::string& context, const std::wstring& text)
{
    if (context.empty()) {
        return Reply {kNullContext, 0, 0};
    }
    Json::Value request = Procedure(4, context);
    request["text"] = StringConv::WideToUtf8(text);
    return Call(JsonLine::Text(request), nullptr);
}

SurroundService::Reply SurroundService::GetOnOff(const std::string& context)
{
    if (context.empty()) {
        return Reply {kNullContext, 0, 0};
    }
    return Call(JsonLine::Text(Procedure(5, context)), nullptr);
}

SurroundService::Reply SurroundService::SetOnOff(const std::string& context, uint16_t flag)
{
    if (context.empty()) {
        return Reply {kNullContext, 0, 0};
    }
    Json::Value request = Procedure(6, context);
    request["flag"] = flag;
    return Call(JsonLine::Text(request), nullptr);
}

}  // namespace platform
