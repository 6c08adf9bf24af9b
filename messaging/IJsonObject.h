#pragma once

#include <json/value.h>

// A record that converts to and from a JSON value (the pipe messages).
class IJsonObject {
public:
    virtual ~IJsonObject() = default;
    // The record as a JSON object value.
    virtual Json::Value ToJson() const = 0;
    // Fills the record from value; missing members read as empty text.
    virtual void FromJson(const Json::Value& value) = 0;
};
