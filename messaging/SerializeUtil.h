#pragma once

#include <json/value.h>

#include <map>
#include <utility>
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

// Flat objects of plain texts (printable ASCII without quote or backslash),
// the pipe records' usual form, without a JSON value in between.
//   FlatText: ToText of the object with these members, given in name order;
//     false (text untouched) when a name or text is not plain.
//   ReadFlat: the members of text when it is one object of plain texts, as
//     ToJson takes it (blanks around tokens, nothing after it, no member
//     twice); false when it is anything else, which only ToJson decides on.
using FlatMembers = std::vector<std::pair<std::wstring_view, std::wstring_view>>;
bool FlatText(const FlatMembers& members, std::wstring& text);
bool ReadFlat(std::wstring_view text, FlatMembers& members);
// The value of the member named name, empty when there is none.
std::wstring_view FlatValue(const FlatMembers& members, std::wstring_view name);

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
