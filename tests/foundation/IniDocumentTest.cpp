/*
 * Checks that IniDocument::Lookup, which searches the raw text, agrees with Get on the parsed
 * document for every query against several texts. The texts cover a leading non-ASCII character,
 * mixed line endings, blanks around keys and values, and quotes. They also cover lines without
 * '=', repeated keys and sections, section names that differ in case or padding, keys before any
 * section, and empty input.
 */
#include "foundation/IniDocument.h"

#include <gtest/gtest.h>

// The settings reader looks values up straight in the text; it must answer
// exactly as the document the writer edits.
TEST(IniDocumentTest, LookupAnswersAsTheParsedDocument)
{
    const std::wstring texts[] = {
        std::wstring(1, wchar_t(0xAABB)) + L"[Global]\r\nDebug=1\r\n",
        std::wstring(1, wchar_t(0xAABB)) + L"\r\n[A]\r\n x = 1 \r\nodd\r\n\r\n[B]\r\ny=\"q\"\r\n[a]\r\nz=2",
        L"[S]\nK='v'\nK=second\n[ S ]\nOther=1\r",
        L"no section=1\r\n[Empty]\r\n[T]\r\nk = spaced value \r\nLast=x\r",
        L"",
    };
    const std::pair<const wchar_t*, const wchar_t*> queries[] = {
        {L"Global", L"Debug"}, {L"global", L"DEBUG"}, {L"A", L"x"}, {L"a", L"z"}, {L"B", L"y"},
        {L"S", L"K"}, {L"S", L"Other"}, {L"T", L"k"}, {L"T", L"Last"}, {L"Empty", L"x"}, {L"", L"no section"},
        {L"Missing", L"K"},
    };
    for (const auto& text : texts) {
        const IniDocument doc = IniDocument::Parse(text);
        // The queries include missing sections and keys, and the expected value is whatever Parse
        // produced, not a fixed answer.
        for (const auto& [section, key] : queries) {
            EXPECT_EQ(IniDocument::Lookup(text, section, key), doc.Get(section, key))
                << "section " << std::string(section, section + wcslen(section)) << " key "
                << std::string(key, key + wcslen(key));
        }
    }
}
