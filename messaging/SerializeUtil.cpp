/*
 * Converts between wide text and jsoncpp values for the pipe messages. ToText writes a value on
 * one line. For non-empty objects of plain strings it uses the hand-written FlatValueText and
 * FlatWriter; otherwise it uses the stream writer with its line feeds turned into blanks. ToJson
 * reads text through ReadFlat first and otherwise through the strict reader in Parse, and the two
 * roads are kept equal so the fast one changes only cost. The map, vector and file helpers sit on
 * these two calls, and writers and readers are cached per thread.
 */
#include "messaging/SerializeUtil.h"

#include "foundation/Logger.h"
#include "platform/AtomicFile.h"
#include "platform/StringConv.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <type_traits>

using platform::StringConv;

namespace SerializeUtil {

std::string ToUtf8(std::wstring_view wide)
{
    // Empty input returns at once without calling the converter.
    if (wide.empty()) {
        return std::string();
    }
    return StringConv::WideToUtf8(wide);
}

std::wstring ToWide(std::string_view utf8) { return StringConv::Utf8ToWide(utf8); }

namespace {

// A text the stream writer puts between quotes as it is: printable ASCII
// without a quote or a backslash (anything else it escapes).
template <typename Char>
bool IsPlain(const Char* begin, const Char* end)
{
    for (const Char* c = begin; c != end; ++c) {
        // Widening through the unsigned type gives each unit its code value; for example, a UTF-8
        // byte 0xC3 becomes 195, which the 0x7e bound rejects.
        const auto u = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(*c));
        // Only 0x20 through 0x7e pass, minus the quote and the backslash; these need no escape, so
        // writing them verbatim matches the stream writer.
        if (u < 0x20 || u > 0x7e || u == '"' || u == '\\') {
            return false;
        }
    }
    return true;
}

bool HasComment(const Json::Value& value)
{
    // Used so that a value carrying any comment is never written by the fast path.
    return value.hasComment(Json::commentBefore) || value.hasComment(Json::commentAfterOnSameLine) ||
           value.hasComment(Json::commentAfter);
}

// The one-line form of a non-empty object of plain texts, exactly as the
// stream writer with indentation " " and line feeds made blanks writes it:
//   {  "A" : "x",  "B" : "y" }
class FlatWriter {
public:
    explicit FlatWriter(std::wstring& text) : text_(text)
    {
        text_.clear();
        // Room for a typical record, so short messages append without regrowing.
        text_.reserve(160);
        text_ += L'{';
    }
    template <typename Char>
    void Member(const Char* name, const Char* nameEnd, const Char* value, const Char* valueEnd)
    {
        text_ += first_ ? L"  \"" : L",  \"";
        first_ = false;
        // Units are appended one at a time, so a char range of plain ASCII widens unit for unit
        // without any conversion.
        text_.append(name, nameEnd);
        text_ += L"\" : \"";
        text_.append(value, valueEnd);
        text_ += L'"';
    }
    void End() { text_ += L" }"; }

private:
    std::wstring& text_;
    bool first_ = true;
};

// A JSON value that is such an object, written without the stream writer
// (members in the object's order, which is the writer's).
bool FlatValueText(const Json::Value& value, std::wstring& text)
{
    // Empty objects, non-objects and commented values are left to the stream writer, whose form
    // for them FlatWriter does not reproduce.
    if (!value.isObject() || value.empty() || HasComment(value)) {
        return false;
    }
    // The whole object is checked before writing starts, because FlatWriter clears text; a refusal
    // therefore leaves text untouched.
    for (auto it = value.begin(); it != value.end(); ++it) {
        const char* nameEnd = nullptr;
        const char* name = it.memberName(&nameEnd);
        const char* begin = nullptr;
        const char* end = nullptr;
        // A member whose name cannot be had, or whose value is a number, bool, null, array or
        // object, sends the whole object to the stream writer.
        if (name == nullptr || !it->isString() || HasComment(*it) || !it->getString(&begin, &end) ||
            !IsPlain(name, nameEnd) || !IsPlain(begin, end)) {
            return false;
        }
    }
    FlatWriter writer(text);
    for (auto it = value.begin(); it != value.end(); ++it) {
        const char* nameEnd = nullptr;
        const char* name = it.memberName(&nameEnd);
        const char* begin = nullptr;
        const char* end = nullptr;
        // This was already checked in the first pass, so the result is not tested again.
        it->getString(&begin, &end);
        writer.Member(name, nameEnd, begin, end);
    }
    writer.End();
    return true;
}

bool IsJsonBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

}  // namespace

bool FlatText(const FlatMembers& members, std::wstring& text)
{
    // An empty list is refused so the caller takes the JSON road.
    if (members.empty()) {
        return false;
    }
    for (size_t k = 0; k < members.size(); ++k) {
        const auto& [name, value] = members[k];
        if (!IsPlain(name.data(), name.data() + name.size()) || !IsPlain(value.data(), value.data() + value.size()) ||
            (k > 0 && !(members[k - 1].first < name))) {
            return false;
        }
    }
    FlatWriter writer(text);
    for (const auto& [name, value] : members) {
        writer.Member(name.data(), name.data() + name.size(), value.data(), value.data() + value.size());
    }
    writer.End();
    return true;
}

bool ReadFlat(std::wstring_view text, FlatMembers& members)
{
    // Cleared first so the members never mix with a previous text's.
    members.clear();
    size_t i = 0;
    const size_t n = text.size();
    auto skipBlanks = [&] {
        while (i < n && IsJsonBlank(text[i])) {
            ++i;
        }
    };
    // A quoted plain text; false for anything the strict reader must see.
    auto quoted = [&](std::wstring_view& out) {
        if (i >= n || text[i] != L'"') {
            return false;
        }
        const size_t start = ++i;
        // The scan stops at the first quote without treating a backslash as an escape; this is
        // sound only because IsPlain then refuses any backslash in the content.
        while (i < n && text[i] != L'"') {
            ++i;
        }
        // An unterminated string or a non-plain unit is left to the strict reader, which produces
        // its own error text.
        if (i >= n || !IsPlain(text.data() + start, text.data() + i)) {
            return false;
        }
        out = text.substr(start, i - start);
        ++i;
        return true;
    };
    skipBlanks();
    // Only objects are taken here; an array such as ["a"] goes to the strict reader.
    if (i >= n || text[i] != L'{') {
        return false;
    }
    ++i;
    for (;;) {
        skipBlanks();
        std::wstring_view name;
        std::wstring_view value;
        // An empty object {} fails here because a name is required after the brace, so it too goes
        // to the strict reader.
        if (!quoted(name)) {
            return false;
        }
        skipBlanks();
        if (i >= n || text[i] != L':') {
            return false;
        }
        ++i;
        skipBlanks();
        if (!quoted(value)) {
            return false;
        }
        for (const auto& member : members) {
            if (member.first == name) {
                return false;  // named twice: the strict reader refuses it, with its reason
            }
        }
        members.emplace_back(name, value);
        skipBlanks();
        // A comma must be followed by another member, so {"A":"x",} fails at the next quoted call,
        // as strict JSON requires.
        if (i < n && text[i] == L',') {
            ++i;
            continue;
        }
        if (i < n && text[i] == L'}') {
            ++i;
            break;
        }
        return false;
    }
    skipBlanks();
    // Trailing blanks are allowed but nothing else; for example, {"A":"x"} x fails.
    return i == n;
}

std::wstring_view FlatValue(const FlatMembers& members, std::wstring_view name)
{
    for (const auto& member : members) {
        if (member.first == name) {
            return member.second;
        }
    }
    // A missing name is not an error; callers receive an empty value.
    return std::wstring_view();
}

std::wstring ToText(const Json::Value& value)
{
    std::wstring flat;
    // The fast path's output equals the stream writer's, so callers cannot tell which road ran.
    if (FlatValueText(value, flat)) {
        return flat;
    }
    // Building a writer costs more than a message; each thread keeps one.
    thread_local const std::unique_ptr<Json::StreamWriter> writer = [] {
        Json::StreamWriterBuilder builder;
        // The builder's other settings keep their defaults.
        builder["indentation"] = " ";
        return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
    }();
    std::ostringstream out;
    writer->write(value, &out);
    std::string text = out.str();
    // The writer escapes line feeds inside strings, so raw ones are only separators; replacing
    // them byte by byte puts the value on one line without touching string content.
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
        // Set once per thread when the reader is built; later calls reuse the same reader.
        Json::CharReaderBuilder::strictMode(&builder.settings_);
        return std::unique_ptr<Json::CharReader>(builder.newCharReader());
    }();
    // Parsed into a local and moved only on success, so a failed parse leaves root as the caller
    // passed it.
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
    // Empty text returns null with a debug line instead of reaching the strict reader's error.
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
    // Thread-local to keep its room from one request to the next.
    thread_local FlatMembers members;
    if (ReadFlat(text, members)) {
        root = Json::Value(Json::objectValue);
        for (const auto& [name, value] : members) {
            // Flat members are plain ASCII, so copying them unit by unit into std::string equals
            // the UTF-8 conversion.
            root[std::string(name.begin(), name.end())] = std::string(value.begin(), value.end());
        }
        return root;
    }
    std::string errors;
    // On failure root stays null, so the caller gets a null value after the logged error.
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
    // Bools and numbers become their text through asString, so true gives "true" and 5 gives "5";
    // null, arrays and objects give empty text.
    if (value.isBool() || value.isNumeric()) {
        return ToWide(value.asString());
    }
    return std::wstring();
}

std::wstring Map2Json(const std::map<std::wstring, std::wstring>& map)
{
    Json::Value root(Json::objectValue);
    for (const auto& [name, value] : map) {
        // std::map iterates in name order, and an object of plain texts can take ToText's fast
        // path.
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
        // Every member goes through StringOf, so nested objects or arrays become empty values.
        map[ToWide(name)] = StringOf(object[name]);
    }
    return map;
}

}  // namespace

// Text that is not an object, including unparseable text, gives an empty map.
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
    // A non-array, including the null from a failed read, gives an empty list.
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
    // The file's raw bytes go straight to Parse, skipping ToJson's wide conversion and flat path.
    if (platform::AtomicFile::ReadAll(utf8Path, bytes) != 0 ||
        !Parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), root, errors)) {
        LogErrorUtf8("SerializeUtil::Json2MapVec Fail:" + utf8Path);
        return list;
    }
    // An array gives one map per element and an object one map per member value; elements that are
    // not objects give empty maps.
    if (root.isArray() || root.isObject()) {
        for (const auto& item : root) {
            list.push_back(MapOf(item));
        }
    }
    return list;
}

}  // namespace SerializeUtil
