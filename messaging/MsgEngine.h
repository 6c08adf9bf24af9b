#pragma once

#include "messaging/IJsonObject.h"

#include <string>

// A request to the system-support service: a module operation by names. The
// service answers with the same record, "DataValue" replaced by the module's
// answer and "Received" set.
class MsgEngine : public IJsonObject {
public:
    std::wstring module;     // "Module": module type name, e.g. "AutoBoot"
    std::wstring function;   // "Function": "Support", "GetOnOff", ... "CustomData"
    std::wstring dataValue;  // "DataValue": argument in the request, answer in the reply
    std::wstring dataKey;    // "DataKey": key of a "CustomData" request
    std::wstring received;   // "Received": empty in the request; set by the receiver

    Json::Value ToJson() const override;
    void FromJson(const Json::Value& value) override;
};
