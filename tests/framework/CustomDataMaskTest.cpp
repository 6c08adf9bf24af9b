// Secrets in custom-data texts never reach the log.
#include "modules/framework/CustomDataMask.h"
#include "modules/framework/IModule.h"
#include "tests/framework/LogCapture.h"

#include <gtest/gtest.h>

using testsupport::LogCapture;

// The value of a member named exactly password is replaced wherever it occurs. That covers escaped
// quotes, nested objects, numbers without quotes and documents carried as escaped JSON strings,
// where the escape level is kept. Names that only contain the word are left alone, and so is the
// word inside a value. An unterminated value is masked to the end of the text.
TEST(CustomDataMaskTest, JsonMembersAreMaskedAtTheTopAndInsideCarriedDocuments)
{
    struct Case {
        std::wstring in;
        std::wstring out;
    };
    const std::vector<Case> cases = {
        {L"{\"SSID\":\"home\",\"password\":\"s3cr\\\"et\"}", L"{\"SSID\":\"home\",\"password\":\"********\"}"},
        {L"{ \"password\" : \"a\", \"x\": {\"password\":\"b\"} }",
         L"{ \"password\" : \"********\", \"x\": {\"password\":\"********\"} }"},
        {L"{\"password\":1234,\"n\":1}", L"{\"password\":********,\"n\":1}"},
        {L"{\"Data\":\"{\\\"password\\\":\\\"in\\\\\\\"ner\\\",\\\"k\\\":1}\"}",
         L"{\"Data\":\"{\\\"password\\\":\\\"********\\\",\\\"k\\\":1}\"}"},
        {L"{\"oldpassword\":\"keep\",\"passwordHint\":\"keep\"}", L"{\"oldpassword\":\"keep\",\"passwordHint\":\"keep\"}"},
        {L"{\"note\":\"the word password: here\"}", L"{\"note\":\"the word password: here\"}"},
        {L"{\"password\":\"unterminated", L"{\"password\":\"********"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CustomDataMask::MaskJsonMember(c.in, L"password"), c.out);
    }
}

// Only the text of elements with exactly this name is masked, whether or not they have attributes.
// A self-closing element and an element with a longer name are left unchanged.
TEST(CustomDataMaskTest, XmlElementTextIsMasked)
{
    const std::wstring xml =
        L"<sharedKey><keyType>passPhrase</keyType><protected>false</protected>"
        L"<keyMaterial>hunter2</keyMaterial></sharedKey><keyMaterial attr=\"1\">x</keyMaterial><keyMaterial/>";
    EXPECT_EQ(CustomDataMask::MaskXmlElement(xml, L"keyMaterial"),
              L"<sharedKey><keyType>passPhrase</keyType><protected>false</protected>"
              L"<keyMaterial>********</keyMaterial></sharedKey><keyMaterial attr=\"1\">********</keyMaterial>"
              L"<keyMaterial/>");
    EXPECT_EQ(CustomDataMask::MaskXmlElement(L"<keyMaterialX>a</keyMaterialX>", L"keyMaterial"),
              L"<keyMaterialX>a</keyMaterialX>");
}

// The declarations are keyed by module type 15. CustomData hands OnCustomData the real input and
// returns its real output, while the debug lines mask both. A key declared with DeclareKey has its
// whole value masked on input and output. Apply for type 16 therefore leaves the same text
// untouched.
TEST(CustomDataMaskTest, TheLoggingOperationMasksWhatAModuleDeclaredAndPassesTheRealTexts)
{
    class WifiModule : public IModule {
    public:
        WifiModule()
        {
            CustomDataMask::DeclareJsonMember(15, L"password");
            CustomDataMask::DeclareXmlElement(15, L"keyMaterial");
            CustomDataMask::DeclareKey(15, L"RawKey");
        }
        int GetType() override { return 15; }
        bool OnSupport() override { return true; }
        void OnCustomData(std::wstring key, std::wstring& value) override
        {
            seen = value;
            if (key == L"Profile") {
                value = L"<keyMaterial>secret-out</keyMaterial>";
            }
        }
        std::wstring seen;
    };
    WifiModule wifi;
    LogCapture log;
    std::wstring value = L"{\"SSID\":\"a\",\"password\":\"secret-in\"}";
    wifi.CustomData(L"Profile", value);
    EXPECT_EQ(wifi.seen, L"{\"SSID\":\"a\",\"password\":\"secret-in\"}");
    EXPECT_EQ(value, L"<keyMaterial>secret-out</keyMaterial>");
    std::wstring raw = L"plain-secret";
    wifi.CustomData(L"RawKey", raw);

    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], L"[DBG][Wireless] CustomData key=Profile, Input={\"SSID\":\"a\",\"password\":\"********\"}, "
                        L"Output=<keyMaterial>********</keyMaterial>");
    EXPECT_EQ(lines[3], L"[DBG][Wireless] CustomData key=RawKey, Input=********, Output=********");
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(L"secret"), std::wstring::npos) << line;
    }
    // Another module's texts are left alone.
    EXPECT_EQ(CustomDataMask::Apply(16, L"Profile", L"{\"password\":\"x\"}"), L"{\"password\":\"x\"}");
}
