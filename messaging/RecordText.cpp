/*
 * Converts MsgEngine and MsgApp records to and from one-line text. Each call first tries
 * SerializeUtil's flat form and falls back to the JSON value when FlatText or ReadFlat refuses. A
 * thread-local member list is filled, used and cleared within each call, so its storage is reused
 * but no data lasts from one call to the next.
 */
#include "messaging/RecordText.h"

#include "messaging/SerializeUtil.h"

#include <algorithm>

namespace RecordText {

namespace {

using SerializeUtil::FlatMembers;
using SerializeUtil::FlatValue;

// Each thread keeps its members' room from one record to the next.
FlatMembers& Members()
{
    // Thread-local, so concurrent callers never share the list.
    thread_local FlatMembers members;
    return members;
}

void Fill(const FlatMembers& members, MsgEngine& record)
{
    // A member missing from the text reads as an empty view, so its field becomes empty.
    record.module = FlatValue(members, L"Module");
    record.function = FlatValue(members, L"Function");
    record.dataValue = FlatValue(members, L"DataValue");
    record.dataKey = FlatValue(members, L"DataKey");
    record.received = FlatValue(members, L"Received");
}

void Fill(const FlatMembers& members, MsgApp& record)
{
    record.action = FlatValue(members, L"Action");
    record.data = FlatValue(members, L"Data");
    record.received = FlatValue(members, L"Received");
}

}  // namespace

// The members in name order, as the JSON object keeps them.
std::wstring Of(const MsgEngine& record)
{
    FlatMembers& members = Members();
    // Names are listed in ascending order because FlatText refuses any list that is not strictly
    // sorted; that order matches the JSON object's, which keeps the two roads' texts identical.
    members.assign({{L"DataKey", record.dataKey},
                    {L"DataValue", record.dataValue},
                    {L"Function", record.function},
                    {L"Module", record.module},
                    {L"Received", record.received}});
    std::wstring text;
    // A quote, backslash, control or non-ASCII unit in any member makes FlatText refuse, and the
    // record goes through ToJson and the stream writer.
    if (!SerializeUtil::FlatText(members, text)) {
        text = SerializeUtil::ToText(record.ToJson());
    }
    // Cleared so the next call starts empty while keeping the capacity.
    members.clear();
    return text;
}

std::wstring Of(const MsgApp& record)
{
    FlatMembers& members = Members();
    members.assign({{L"Action", record.action}, {L"Data", record.data}, {L"Received", record.received}});
    std::wstring text;
    if (!SerializeUtil::FlatText(members, text)) {
        text = SerializeUtil::ToText(record.ToJson());
    }
    members.clear();
    return text;
}

void Read(std::wstring_view text, MsgEngine& record)
{
    FlatMembers& members = Members();
    if (SerializeUtil::ReadFlat(text, members)) {
        Fill(members, record);
    } else {
        record.FromJson(SerializeUtil::ToJson(text));
    }
    members.clear();
}

void Read(std::wstring_view text, MsgApp& record)
{
    FlatMembers& members = Members();
    if (SerializeUtil::ReadFlat(text, members)) {
        Fill(members, record);
    } else {
        record.FromJson(SerializeUtil::ToJson(text));
    }
    members.clear();
}

bool ReadRequest(std::wstring_view text, MsgEngine& engine, MsgApp& app)
{
    FlatMembers& members = Members();
    bool isApp = false;
    if (SerializeUtil::ReadFlat(text, members)) {
        // The presence of "Action" alone decides, whatever its value; for example,
        // {"Action":"x","Module":"m"} fills app and ignores Module.
        isApp = std::any_of(members.begin(), members.end(), [](const auto& m) { return m.first == L"Action"; });
        if (isApp) {
            Fill(members, app);
        } else {
            Fill(members, engine);
        }
    } else {
        const Json::Value value = SerializeUtil::ToJson(text);
        // Text that is not an object, including text that failed to parse into null, counts as an
        // engine request.
        isApp = value.isObject() && value.isMember("Action");
        if (isApp) {
            app.FromJson(value);
        } else {
            engine.FromJson(value);
        }
    }
    members.clear();
    return isApp;
}

}  // namespace RecordText
