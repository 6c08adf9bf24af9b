#pragma once

#include "messaging/IJsonObject.h"

#include <string>

// A message between the application's windows and to the service's tray.
class MsgApp : public IJsonObject {
public:
    std::wstring action;    // "Action": "Refresh", "Close", "TrayUpdate" or a quick-menu action
    std::wstring data;      // "Data": argument of the action, often empty
    std::wstring received;  // "Received": empty in the request; the receiver sets "1"

    Json::Value ToJson() const override;
    void FromJson(const Json::Value& value) override;
};
