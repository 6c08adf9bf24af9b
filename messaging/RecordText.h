#pragma once

#include "messaging/MsgApp.h"
#include "messaging/MsgEngine.h"

#include <string>
#include <string_view>

// The one-line texts of the pipe records, written and read directly when every
// member is a plain text (printable ASCII without quote or backslash: every
// request and reply of the modules' own traffic), else through the JSON value.
// Either way the result is exactly that of SerializeUtil::ToText(record.ToJson())
// and record.FromJson(SerializeUtil::ToJson(text)), the error lines included;
// a test holds the two roads equal. The direct road is the service's hot path.
namespace RecordText {

std::wstring Of(const MsgEngine& record);
std::wstring Of(const MsgApp& record);

void Read(std::wstring_view text, MsgEngine& record);
void Read(std::wstring_view text, MsgApp& record);
// A request to the service: an object with an "Action" member is a MsgApp
// (true, app filled), anything else a MsgEngine (false, engine filled).
bool ReadRequest(std::wstring_view text, MsgEngine& engine, MsgApp& app);

}  // namespace RecordText
