#pragma once

#include <json/value.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

// Conversions between wide texts, UTF-8, JSON values and the one-line JSON
// documents that travel in pipe messages and in settings values.
namespace SerializeUtil {

std::string ToUtf8(std::wstring_view wide);
std::wstring ToWide(std::string_view utf8);

// One-line text of value: jsoncpp's stream writer with "indentation" " ",
// every line feed replaced by a blank.
std::wstring ToText(const Json::Value& value);
// Parses text as one complete JSON document: an object or an array, nothing
// after it, no member named twice, no U+0000 anywhere. Anything
// else gives null and an error line "SerializeUtil::ToJson Fail: " with the
// reason (an empty text a debug line), never the part before the error, so a
// request cut short or with text after it is not taken for the part that parsed.
Json::Value ToJson(std::wstring_view text);

std::wstring Map2Json(const std::map<std::wstring, std::wstring>& map);
std::map<std::wstring, std::wstring> Json2Map(std::wstring_view text);
std::wstring Vec2Json(const std::vector<std::wstring>& list);
std::vector<std::wstring> Json2Vec(std::wstring_view text);
// Reads the JSON document of the file at utf8Path: one map per element of a
// top-level array (or per member value of a top-level object).
std::vector<std::map<std::wstring, std::wstring>> Json2MapVec(const std::string& utf8Path);

// The string value of a JSON value: strings as they are, numbers and
// booleans in their text form, anything else empty.
std::wstring StringOf(const Json::Value& value);

}  // namespace SerializeUtil
