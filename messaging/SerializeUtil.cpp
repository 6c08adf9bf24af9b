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

bool Parse(std::string_view utf8, Json::Value& root, std::string& errors)
{
    thread_local const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    return reader->parse(utf8.data(), utf8.data() + utf8.size(), &root, &errors);
}

}  // namespace

Json::Value ToJson(std::wstring_view text)
{
    Json::Value root;
    std::string errors;
    const std::string utf8 = ToUtf8(text);
    if (!Parse(utf8, root, errors)) {
        LogDebugUtf8("SerializeUtil::ToJson Fail: " + errors);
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
