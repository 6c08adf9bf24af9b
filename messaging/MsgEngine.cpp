/*
 * Converts a service request to and from a JSON object with five UTF-8 text members: "Module",
 * "Function", "DataValue", "DataKey" and "Received".
 */
#include "messaging/MsgEngine.h"

#include "messaging/SerializeUtil.h"

Json::Value MsgEngine::ToJson() const
{
    Json::Value value(Json::objectValue);
    value["Module"] = SerializeUtil::ToUtf8(module);
    value["Function"] = SerializeUtil::ToUtf8(function);
    value["DataValue"] = SerializeUtil::ToUtf8(dataValue);
    value["DataKey"] = SerializeUtil::ToUtf8(dataKey);
    value["Received"] = SerializeUtil::ToUtf8(received);
    return value;
}

void MsgEngine::FromJson(const Json::Value& value)
{
    // A reply that is not an object (garbage, a bare number) fills every field empty.
    const bool isObject = value.isObject();
    // Every field is reassigned, so a request value never survives into a reply that lacks that
    // member. For example, a reply without "DataKey" clears the key.
    auto member = [&](const char* name) { return isObject ? SerializeUtil::StringOf(value[name]) : std::wstring(); };
    module = member("Module");
    function = member("Function");
    dataValue = member("DataValue");
    dataKey = member("DataKey");
    received = member("Received");
}
