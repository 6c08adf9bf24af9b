// The direct road of the pipe records (RecordText, SerializeUtil's flat
// objects) must give exactly what the JSON road gives: the same texts, the
// same records, the same error lines.
#include "messaging/MsgApp.h"
#include "messaging/MsgEngine.h"
#include "messaging/RecordText.h"
#include "messaging/SerializeUtil.h"
#include "tests/messaging/MessagingTestUtil.h"

#include <gtest/gtest.h>

#include <json/reader.h>
#include <json/writer.h>

#include <memory>
#include <sstream>

namespace {

// Texts that cover the plain ones and every kind of character the writer escapes.
const std::wstring kTexts[] = {
    L"",
    L"QuickSettings",
    L"1",
    L"-1",
    L"[\"5\",\"26\"]",
    L"a/b c:d,e{f}g",
    L"\u007f",
    L"tab\there",
    L"line\nfeed\r",
    std::wstring(L"bell\u0001") + L"\u001f",
    L"Caf\u00e9 \u4e2d\u6587 \U0001F600",
    L"\"quoted\" back\\slash",
    std::wstring(300, L'x'),
};

// The stream writer's one-line form, as the pipe records always had it.
std::wstring WriterText(const Json::Value& value)
{
    // Builds the single-line form by asking for a one-space indentation and then turning each
    // newline into a space. So {"A":"x","B":"y"} comes out as {  "A" : "x",  "B" : "y" }: each
    // newline plus its indent space gives the two spaces before a member, and the last newline
    // gives the space before }.
    Json::StreamWriterBuilder builder;
    builder["indentation"] = " ";
    std::ostringstream out;
    std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter())->write(value, &out);
    std::string text = out.str();
    for (char& c : text) {
        if (c == '\n') {
            c = ' ';
        }
    }
    return SerializeUtil::ToWide(text);
}

// The strict reader's value of text, null when it refuses it (or when the
// text holds U+0000, which ToJson refuses before any reader).
Json::Value StrictValue(const std::wstring& text)
{
    // This check comes first so the expected value is null exactly where ToJson refuses, without
    // handing such a text to the reader.
    if (text.find(L'\0') != std::wstring::npos) {
        return Json::Value();
    }
    Json::CharReaderBuilder builder;
    // In strict mode the reader refuses duplicate members, text after the document, single quotes,
    // comments, and a root that is neither object nor array.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::string utf8 = SerializeUtil::ToUtf8(text);
    Json::Value value;
    std::string errors;
    // Nesting beyond the reader's stack limit makes it throw rather than return false. Both
    // outcomes count as a refusal, so the 2000-deep brackets expect null.
    try {
        if (!reader->parse(utf8.data(), utf8.data() + utf8.size(), &value, &errors)) {
            return Json::Value();
        }
    } catch (const std::exception&) {
        return Json::Value();
    }
    return value;
}

// The log lines without their time stamps.
std::vector<std::wstring> Texts(const msgtest::LogRecorder& log)
{
    std::vector<std::wstring> lines;
    for (const std::wstring& line : log.Lines()) {
        // Cuts at the first "][" and keeps everything from the second bracket on. For example
        // "[12:00][ERR]x" becomes "[ERR]x". A line without "][" is kept whole.
        const size_t at = line.find(L"][");
        lines.push_back(at == std::wstring::npos ? line : line.substr(at + 1));
    }
    return lines;
}

void ExpectSame(const MsgEngine& a, const MsgEngine& b)
{
    // Field by field, so a failure names the one member that differs.
    EXPECT_EQ(a.module, b.module);
    EXPECT_EQ(a.function, b.function);
    EXPECT_EQ(a.dataValue, b.dataValue);
    EXPECT_EQ(a.dataKey, b.dataKey);
    EXPECT_EQ(a.received, b.received);
}

void ExpectSame(const MsgApp& a, const MsgApp& b)
{
    EXPECT_EQ(a.action, b.action);
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(a.received, b.received);
}

}  // namespace

TEST(RecordText, WritesWhatTheStreamWriterWrites)
{
    // Both the direct writer and ToText must match the stream writer for every text. dataValue
    // gets a "!" so the two data members differ and a swapped pair would show.
    for (const std::wstring& text : kTexts) {
        SCOPED_TRACE(SerializeUtil::ToUtf8(text));
        MsgEngine engine;
        engine.module = L"QuickSettings";
        engine.function = L"CustomData";
        engine.dataKey = text;
        engine.dataValue = text + L"!";
        engine.received = L"1";
        EXPECT_EQ(RecordText::Of(engine), WriterText(engine.ToJson()));
        EXPECT_EQ(SerializeUtil::ToText(engine.ToJson()), WriterText(engine.ToJson()));
        MsgApp app;
        app.action = L"TrayUpdate";
        app.data = text;
        EXPECT_EQ(RecordText::Of(app), WriterText(app.ToJson()));
        EXPECT_EQ(SerializeUtil::ToText(app.ToJson()), WriterText(app.ToJson()));
    }
    // Values that are no flat object of texts go to the writer as before.
    Json::Value mixed(Json::objectValue);
    // Numbers, nested objects, arrays, an empty object and a value carrying a comment are not flat
    // objects of texts, and ToText must still match the writer for each.
    mixed["a"] = 1;
    mixed["b"] = "x";
    Json::Value nested(Json::objectValue);
    nested["inner"] = mixed;
    Json::Value list(Json::arrayValue);
    list.append("5");
    Json::Value commented(Json::objectValue);
    commented["a"] = "x";
    // With the builder's default comment setting the writer prints this comment, so a shortcut
    // that skipped comments would no longer match.
    commented["a"].setComment(std::string("// note"), Json::commentAfterOnSameLine);
    for (const Json::Value& value : {mixed, nested, list, Json::Value(Json::objectValue), commented}) {
        EXPECT_EQ(SerializeUtil::ToText(value), WriterText(value));
    }
}

TEST(RecordText, ReadsWhatTheStrictReaderReads)
{
    // The writer's own form of an engine request. Doubling it below gives a second document right
    // after the first.
    const std::wstring canonical =
        L"{  \"DataKey\" : \"\",  \"DataValue\" : \"\",  \"Function\" : \"GetOnOff\",  \"Module\" : \"AutoBoot\",  "
        L"\"Received\" : \"\" }";
    // The inputs cover several groups: valid requests reordered, blank-padded or with extra
    // members; app records; wrong member types and duplicates; escaped and raw non-ASCII; a raw
    // tab; syntax errors; roots that are not objects; an embedded U+0000; and nesting past the
    // reader's limit.
    const std::wstring texts[] = {
        canonical,
        L"{\"Module\": \"AutoBoot\", \"Function\": \"GetOnOff\", \"DataValue\": \"\", \"DataKey\": \"\"}",
        L" \t\r\n{\"Function\":\"SetOnOff\"\n,\"DataValue\" :\"1\" }\n ",
        L"{\"Module\":\"QuickSettings\",\"Extra\":\"x\"}",
        L"{\"Action\":\"TrayUpdate\",\"Data\":\"TRAY_QUICK_ON\",\"Received\":\"\"}",
        L"{\"Data\":\"x\",\"Action\":\"TrayQuery\"}",
        L"{\"Action\":1}",
        L"{\"Function\":\"GetOnOff\",\"Function\":\"SetOnOff\"}",
        L"{\"Module\":\"AutoBoot\",\"DataValue\":1}",
        L"{\"Module\":\"AutoBoot\",\"DataValue\":null}",
        L"{\"Module\":{\"Name\":\"AutoBoot\"}}",
        L"{\"Module\":\"Auto\\\"Boot\"}",
        L"{\"Module\":\"Caf\\u00e9\"}",
        L"{\"Module\":\"Caf\u00e9\"}",
        L"{\"Module\":\"tab\there\"}",
        L"{\"Module\":\"AutoBoot\",}",
        L"{\"Module\":\"AutoBoot\"} trailing",
        canonical + canonical,
        L"{\"Module\":\"AutoBoot\"",
        L"{\"Module\" \"AutoBoot\"}",
        L"{'Module':'AutoBoot'}",
        L"{}",
        L"[]",
        L"[\"1\"]",
        L"\"text\"",
        L"",
        L"garbage",
        std::wstring(L"{\"Module\":\"Auto") + std::wstring(1, L'\0') + L"Boot\"}",
        std::wstring(2000, L'[') + std::wstring(2000, L']'),
    };
    // Parsing is pinned to the strict reader first, so any later difference lies in how records
    // are filled, not in what was parsed.
    for (const std::wstring& text : texts) {
        SCOPED_TRACE(SerializeUtil::ToUtf8(text.substr(0, 120)));
        // The value: what the strict reader makes of it.
        EXPECT_EQ(SerializeUtil::ToJson(text), StrictValue(text));

        // The records and the error lines of both roads.
        MsgEngine engine;
        MsgApp app;
        std::vector<std::wstring> direct;
        bool isApp = false;
        {
            // Each road has its own recorder in its own scope, so the error lines of the two are
            // captured apart and compared as whole lists.
            msgtest::LogRecorder log;
            isApp = RecordText::ReadRequest(text, engine, app);
            direct = Texts(log);
        }
        MsgEngine oldEngine;
        MsgApp oldApp;
        std::vector<std::wstring> viaJson;
        bool oldIsApp = false;
        {
            msgtest::LogRecorder log;
            const Json::Value value = SerializeUtil::ToJson(text);
            // The JSON road calls a text an app record only when it is an object with an Action
            // member, and it fills both records from the same value. ReadRequest must make the
            // same choice and log the same lines.
            oldIsApp = value.isObject() && value.isMember("Action");
            oldEngine.FromJson(value);
            oldApp.FromJson(value);
            viaJson = Texts(log);
        }
        EXPECT_EQ(isApp, oldIsApp);
        // Only the record the choice selects is compared.
        if (isApp) {
            ExpectSame(app, oldApp);
        } else {
            ExpectSame(engine, oldEngine);
        }
        EXPECT_EQ(direct, viaJson);

        // Read fills one given record type from the text, whatever the Action choice, so it is
        // compared with FromJson on the same value for each type.
        MsgEngine reply;
        RecordText::Read(text, reply);
        ExpectSame(reply, oldEngine);
        MsgApp appReply;
        RecordText::Read(text, appReply);
        ExpectSame(appReply, oldApp);
    }
}

TEST(RecordText, RoundTripsEveryText)
{
    // Each text must survive Of followed by Read unchanged, including escapes, characters outside
    // the BMP and the 300-character text. received stays empty on both sides.
    for (const std::wstring& text : kTexts) {
        SCOPED_TRACE(SerializeUtil::ToUtf8(text));
        MsgEngine engine;
        engine.module = text;
        engine.function = L"GetOnOff";
        engine.dataValue = text;
        engine.dataKey = L"k";
        MsgEngine back;
        RecordText::Read(RecordText::Of(engine), back);
        ExpectSame(back, engine);
    }
}
