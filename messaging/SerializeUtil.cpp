#include "messaging/SerializeUtil.h"

#include "foundation/Logger.h"
#include "platform/AtomicFile.h"
#include "platform/StringConv.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>
#include <sstream>

using platform::StringConv;

namespace SerializeUtil {

std::string ToUtf8(std::wstring_view wide)
{
    if (wide.empty()) {
        return std::string();
    }
    return StringConv::WideToUtf8(wide);
}

std::wstring ToWide(std::string_view utf8) { return StringConv::Utf8ToWide(utf8); }

std::wstring ToText(const Json::Value& value)
{
    // Building a writer costs more than a message; each thread keeps one.
    thread_local const std::unique_ptr<Json::StreamWriter> writer = [] {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = " ";
        return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
    }();
    std::ostringstream out;
    writer->write(value, &out);
    std::string text = out.str();
    for (char& c : text) {
        if (c == '\n') {
            c = ' ';
        }
    }
    return ToWide(text);
}

namespace {

// One complete document and nothing else: an object or array, no member named
// twice, nothing after it. On failure root is left null, never holding the part
// before the error.
bool Parse(std::string_view utf8, Json::Value& root, std::string& errors)
{
    thread_local const std::unique_ptr<Json::CharReader> reader = [] {
        Json::CharReaderBuilder builder;
        Json::CharReaderBuilder::strictMode(&builder.settings_);
        return std::unique_ptr<Json::CharReader>(builder.newCharReader());
    }();
    Json::Value parsed;
    try {
        if (!reader->parse(utf8.data(), utf8.data() + utf8.size(), &parsed, &errors)) {
            return false;
        }
    } catch (const std::exception& e) {
        // Nesting deeper than the reader's stack limit.
        errors = e.what();
        return false;
    }
    root = std::move(parsed);
    return true;
}

}  // namespace

Json::Value ToJson(std::wstring_view text)
{
    if (text.empty()) {
        LogDebug(L"SerializeUtil::ToJson Fail: empty text");
        return Json::Value();
    }
    // A zero unit cuts the text for every reader that takes it as a C string.
    if (text.find(L'\0') != std::wstring_view::npos) {
        LogError(L"SerializeUtil::ToJson Fail: U+0000 in the text");
        return Json::Value();
    }
    Json::Value root;
    std::string errors;
    if (!Parse(ToUtf8(text), root, errors)) {
        LogErrorUtf8("SerializeUtil::ToJson Fail: " + errors);
    }
    return root;
}

std::wstring StringOf(const Json::Value& value)
{
    if (value.isString()) {
        return ToWide(value.asString());
    }
    if (value.isBool() || value.isNumeric()) {
        return ToWide(value.asString());
    }
    return std::wstring();
}

std::wstring Map2Json(const std::map<std::wstring, std::wstring>& map)
{
    Json::Value root(Json::objectValue);
    for (const auto& [name, value] : map) {
        root[ToUtf8(name)] = ToUtf8(value);
    }
    return ToText(root);
}

namespace {

std::map<std::wstring, std::wstring> MapOf(const Json::Value& object)
{
    std::map<std::wstring, std::wstring> map;
    if (!object.isObject()) {
        return map;
    }
    for (const auto& name : object.getMemberNames()) {
        map[ToWide(name)] = StringOf(object[name]);
    }
    return map;
}

}  // namespace

std::map<std::wstring, std::wstring> Json2Map(std::wstring_view text) { return MapOf(ToJson(text)); }

std::wstring Vec2Json(const std::vector<std::wstring>& list)
{
    Json::Value root(Json::arrayValue);
    for (const auto& item : list) {
        root.append(ToUtf8(item));
    }
    return ToText(root);
}

std::vector<std::wstring> Json2Vec(std::wstring_view text)
{
    std::vector<std::wstring> list;
    const Json::Value root = ToJson(text);
    if (!root.isArray()) {
        return list;
    }
    for (const auto& item : root) {
        list.push_back(StringOf(item));
    }
    return list;
}

std::vector<std::map<std::wstring, std::wstring>> Json2MapVec(const std::string& utf8Path)
{
    std::vector<std::map<std::wstring, std::wstring>> list;
    std::vector<uint8_t> bytes;
    Json::Value root;
    std::string errors;
    if (platform::AtomicFile::ReadAll(utf8Path, bytes) != 0 ||
        !Parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), root, errors)) {
        LogErrorUtf8("SerializeUtil::Json2MapVec Fail:" + utf8Path);
        return list;
    }
    if (root.isArray() || root.isObject()) {
        for (const auto& item : root) {
            list.push_back(MapOf(item));
        }
    }
    return list;
}

}  // namespace SerializeUtil
