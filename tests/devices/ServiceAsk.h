/*
 * Each helper sends one request to the service's pipe and returns what comes back. Ask fills a
 * MsgEngine with the module, function, key and value and sends it as JSON to the pipe named for
 * EventHelper::kServiceReceiver. It then reads the answer's received and dataValue fields from
 * that same request object. A nonzero result from SendJson gives "<no answer>" and an empty value
 * instead. Custom is Ask with the function fixed to CustomData and the key passed as dataKey.
 */
#pragma once

#include "messaging/EventHelper.h"
#include "messaging/MsgEngine.h"
#include "messaging/MsgSender.h"
#include "messaging/PipeName.h"

#include <string>

namespace devicestest {

// A service request as the pipe carries it; "Received" and "DataValue" of the answer.
struct Answer {
    std::wstring received;
    std::wstring value;
};

inline Answer Ask(const std::wstring& module, const std::wstring& function, const std::wstring& value = L"",
                  const std::wstring& key = L"")
{
    MsgEngine request;
    request.module = module;
    request.function = function;
    request.dataKey = key;
    request.dataValue = value;
    if (MsgSender::SendJson(PipeName::FromReceiver(EventHelper::kServiceReceiver), request) != 0) {
        return {L"<no answer>", L""};
    }
    return {request.received, request.dataValue};
}

inline Answer Custom(const std::wstring& module, const std::wstring& key, const std::wstring& value = L"")
{
    return Ask(module, L"CustomData", value, key);
}

}  // namespace devicestest
