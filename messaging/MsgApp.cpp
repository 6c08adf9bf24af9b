/*
 * Converts a window or tray message to and from a JSON object with "Action", "Data" and "Received"
 * as UTF-8 text. A value that is not an object reads as three empty fields.
 */
#include "messaging/MsgApp.h"

#include "messaging/SerializeUtil.h"

Json::Value MsgApp::ToJson() const
{
    Json::Value value(Json::objectValue);
    value["Action"] = SerializeUtil::ToUtf8(action);
    value["Data"] = SerializeUtil::ToUtf8(data);
    value["Received"] = SerializeUtil::ToUtf8(received);
    return value;
}

void MsgApp::FromJson(const Json::Value& value)
{
    const bool isObject = value.isObject();
    auto member = [&](const char* name) { return isObject ? SerializeUtil::StringOf(value[name]) : std::wstring(); };
    action = member("Action");
    data = member("Data");
    received = member("Received");
}
