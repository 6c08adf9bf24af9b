/*
 * Checks how SerializeUtil turns JSON values into text and back. ToText writes one line with
 * members in name order. Non-ASCII and escaped texts survive a round trip. ToJson accepts only one
 * complete document; otherwise it returns null and logs an error line. The map, list and file
 * helpers build on these. Records read from refused or wrongly typed input must come out empty or
 * converted, never throwing.
 */
#include "messaging/MsgApp.h"
#include "messaging/MsgEngine.h"
#include "messaging/SerializeUtil.h"
#include "tests/messaging/MessagingTestUtil.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <algorithm>

using testsupport::TestMachineRoot;

TEST(SerializeUtil, MsgAppIsOneLineWithMembersInNameOrder)
{
    MsgApp message;
    message.action = L"Refresh";
    const std::wstring text = SerializeUtil::ToText(message.ToJson());
    // Members come out in name order (Action, Data, Received), each preceded by two spaces.
    // Members never set are written as empty strings.
    EXPECT_EQ(text, L"{  \"Action\" : \"Refresh\",  \"Data\" : \"\",  \"Received\" : \"\" }");
    EXPECT_EQ(text.find(L'\n'), std::wstring::npos);
}

TEST(SerializeUtil, MsgEngineRoundTripKeepsNonAsciiTexts)
{
    MsgEngine request;
    request.module = L"BestAP";
    request.function = L"CustomData";
    request.dataKey = L"Save";
    request.dataValue = L"Caf\u00e9 \u4e2d\u6587 \U0001F600 \"quoted\" back\\slash";
    const std::wstring text = SerializeUtil::ToText(request.ToJson());
    EXPECT_EQ(text.find(L'\n'), std::wstring::npos);
    // rfind at position 0 checks a prefix: in name order DataKey and DataValue sort before
    // Function and Module, so the text must start with them.
    EXPECT_EQ(text.rfind(L"{  \"DataKey\" : \"Save\",  \"DataValue\" : ", 0), 0u) << text;

    MsgEngine back;
    back.FromJson(SerializeUtil::ToJson(text));
    EXPECT_EQ(back.module, request.module);
    EXPECT_EQ(back.function, request.function);
    EXPECT_EQ(back.dataKey, request.dataKey);
    EXPECT_EQ(back.dataValue, request.dataValue);
    // received was never set on the request, so it reads back as an empty text.
    EXPECT_EQ(back.received, L"");
}

TEST(SerializeUtil, GarbageParsesToNullAndLogsAndRecordsReadEmpty)
{
    msgtest::LogRecorder log;
    Logger::SetLevel(Logger::kLevelDebug);
    const Json::Value value = SerializeUtil::ToJson(L"}{ not json");
    EXPECT_TRUE(value.isNull());
    // Find gives a negative index when no line matches, so >= 0 means the error line was logged.
    EXPECT_GE(log.Find(L"[ERR]SerializeUtil::ToJson Fail: "), 0);

    // Members of the wrong type or a document that is no object never throw.
    const wchar_t* inputs[] = {L"}{ not json", L"[1,2,3]", L"42", L"{\"Module\":{\"a\":1},\"Function\":[1]}",
                               L"{\"Module\":7,\"DataValue\":true}", L""};
    for (const wchar_t* input : inputs) {
        MsgEngine record;
        record.dataValue = L"previous";
        EXPECT_NO_THROW(record.FromJson(SerializeUtil::ToJson(input))) << input;
        // Only function is checked in the loop. No input here has a string Function member, so it
        // must stay empty whichever way the input fails.
        EXPECT_EQ(record.function, L"") << input;
    }
    MsgEngine numbers;
    numbers.FromJson(SerializeUtil::ToJson(L"{\"Module\":7,\"DataValue\":true}"));
    // Scalar members of the wrong type are turned into text: 7 becomes "7" and true becomes
    // "true". The absent DataKey stays empty.
    EXPECT_EQ(numbers.module, L"7");
    EXPECT_EQ(numbers.dataValue, L"true");
    EXPECT_EQ(numbers.dataKey, L"");
}

TEST(SerializeUtil, OnlyOneCompleteDocumentParsesNeverThePartBeforeAnError)
{
    msgtest::LogRecorder log;
    const std::wstring whole = L"{\"Module\":\"AutoBoot\",\"Function\":\"SetOnOff\",\"DataValue\":\"0\"}";
    struct Case {
        const char* name;
        std::wstring text;
    };
    // Each case must give null without a throw. The count after the loop then requires exactly one
    // ToJson error line per case, so both a silent refusal and a doubled log line fail.
    const Case refused[] = {
        {"cut off", L"{\"Module\":\"AutoBoot\",\"Function\":\"SetOnOff\",\"DataValue\":\"0\", !!! this is not JSON"},
        {"cut by U+0000", whole + std::wstring(1, L'\0') + L"junk"},
        {"U+0000 at the end", whole + std::wstring(1, L'\0')},
        {"a second document", whole + whole},
        {"text after it", whole + L" trailing"},
        {"a member twice", L"{\"Function\":\"GetOnOff\",\"Function\":\"SetOnOff\"}"},
        {"single quotes", L"{'Module':'AutoBoot'}"},
        {"nested past the reader's limit", std::wstring(5000, L'[') + std::wstring(5000, L']')},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        Json::Value value;
        EXPECT_NO_THROW(value = SerializeUtil::ToJson(c.text));
        // Printing the value with ToText shows what was parsed if a case is wrongly accepted.
        EXPECT_TRUE(value.isNull()) << SerializeUtil::ToText(value);
        MsgEngine record;
        record.FromJson(value);
        EXPECT_EQ(record.function, L"");
        EXPECT_EQ(record.dataValue, L"");
    }
    const std::vector<std::wstring> lines = log.Lines();
    // The count is exact, not at least: the sizes of the log and of the case list must agree.
    EXPECT_EQ(static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::wstring& line) {
                  return line.find(L"[ERR]SerializeUtil::ToJson Fail: ") != std::wstring::npos;
              })),
              std::size(refused));

    // Blanks around one document are no text after it.
    EXPECT_EQ(SerializeUtil::ToJson(L" \r\n" + whole + L" \n")["DataValue"].asString(), "0");
    EXPECT_EQ(SerializeUtil::ToJson(L"{\"a\":\"x\\u0000y\"}")["a"].asString(), std::string("x\0y", 3));
}

TEST(SerializeUtil, MapAndListConversions)
{
    const std::map<std::wstring, std::wstring> map = {{L"preEPP", L"33"}, {L"name", L"\u00c4rger"}, {L"empty", L""}};
    const std::wstring mapText = SerializeUtil::Map2Json(map);
    EXPECT_EQ(mapText, L"{  \"empty\" : \"\",  \"name\" : \"\\u00c4rger\",  \"preEPP\" : \"33\" }");
    EXPECT_EQ(SerializeUtil::Json2Map(mapText), map);

    const std::vector<std::wstring> list = {L"1", L"3", L"5"};
    const std::wstring listText = SerializeUtil::Vec2Json(list);
    // Lists use the same one-line layout as objects, with two spaces before each element.
    EXPECT_EQ(listText, L"[  \"1\",  \"3\",  \"5\" ]");
    EXPECT_EQ(SerializeUtil::Json2Vec(listText), list);

    // A document of the other kind, or garbage, gives an empty result rather than a partial one.
    EXPECT_TRUE(SerializeUtil::Json2Map(L"[\"a\"]").empty());
    EXPECT_TRUE(SerializeUtil::Json2Vec(L"{\"a\":\"b\"}").empty());
    EXPECT_TRUE(SerializeUtil::Json2Vec(L"garbage").empty());
    // A stored list nested past the reader's limit reads as garbage, without a throw.
    const std::wstring deep = std::wstring(2000, L'[') + std::wstring(2000, L']');
    // The inner check sits inside EXPECT_NO_THROW, so a throw from the 2000-deep nesting is
    // reported as a failure instead of ending the test.
    EXPECT_NO_THROW(EXPECT_TRUE(SerializeUtil::Json2Vec(deep).empty()));
    EXPECT_NO_THROW(EXPECT_TRUE(SerializeUtil::Json2Map(deep).empty()));
    EXPECT_EQ(SerializeUtil::ToUtf8(L""), "");
    // An empty text converts to an empty one; the two UTF-8 bytes C3 A9 convert to the single wide
    // character U+00E9.
    EXPECT_EQ(SerializeUtil::ToWide("\xc3\xa9"), L"\u00e9");
}

TEST(SerializeUtil, Json2MapVecReadsArraysObjectsAndRefusesBadFiles)
{
    TestMachineRoot root;
    msgtest::LogRecorder log;
    const std::string array = root.Resolve("/devices.json");
    // An array of objects gives one map per element, in order. A number member such as Id 2 reads
    // as the text "2".
    testsupport::WriteFileBytes(array, R"([{"Name":"Pen","Id":"1"},{"Name":"Buds","Id":2}])");
    auto list = SerializeUtil::Json2MapVec(array);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0][L"Name"], L"Pen");
    EXPECT_EQ(list[1][L"Id"], L"2");

    const std::string object = root.Resolve("/object.json");
    // An object of objects gives one map per member value, in member order a then b, so index 1 is
    // b.
    testsupport::WriteFileBytes(object, R"({"a":{"Name":"Pen"},"b":{"Name":"Buds"}})");
    list = SerializeUtil::Json2MapVec(object);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1][L"Name"], L"Buds");

    const std::string broken = root.Resolve("/broken.json");
    testsupport::WriteFileBytes(broken, "[{\"Name\":");
    EXPECT_TRUE(SerializeUtil::Json2MapVec(broken).empty());
    // The error line carries the file's path directly after the colon, with no space between.
    EXPECT_GE(log.Find(L"[ERR]SerializeUtil::Json2MapVec Fail:" + std::wstring(broken.begin(), broken.end())), 0);
    // A missing file gives an empty list just as a broken one does.
    EXPECT_TRUE(SerializeUtil::Json2MapVec(root.Resolve("/missing.json")).empty());

    const std::string deep = root.Resolve("/deep.json");
    testsupport::WriteFileBytes(deep, std::string(2000, '[') + std::string(2000, ']'));
    // A file nested past the reader's limit is refused like a broken file: empty result, no throw,
    // and the same error line with its path.
    EXPECT_NO_THROW(EXPECT_TRUE(SerializeUtil::Json2MapVec(deep).empty()));
    EXPECT_GE(log.Find(L"[ERR]SerializeUtil::Json2MapVec Fail:" + std::wstring(deep.begin(), deep.end())), 0);
}
