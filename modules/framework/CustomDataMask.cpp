/*
 * Keeps a process-wide table of masking rules per module type and rewrites log text so that
 * declared JSON member values, XML element contents and whole keyed texts become the mask string.
 * The Declare functions take the table's mutex exclusively and insert into sets, so repeats are
 * harmless. Apply holds the mutex shared while it reads a type's rules: it returns the mask for a
 * declared key, or else runs every JSON rule and then every XML rule over the text. The scanners
 * are plain text searches, not parsers. They copy untouched spans into a new string and return the
 * input itself when nothing matched.
 */
#include "modules/framework/CustomDataMask.h"

#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>

namespace {

struct Rules {
    std::set<std::wstring> jsonMembers;
    std::set<std::wstring> xmlElements;
    std::set<std::wstring> keys;
};

struct Table {
    std::shared_mutex mutex;
    std::map<int, Rules> byType;
};

Table& TheTable()
{
    // Allocated once and never deleted, so the table stays usable from code that runs during
    // static destruction.
    static Table* table = new Table();
    return *table;
}

size_t BackslashesBefore(const std::wstring& s, size_t pos)
{
    size_t n = 0;
    // Counts the backslashes directly before pos; the pos > n test stops at the start of the
    // string.
    while (pos > n && s[pos - n - 1] == L'\\') {
        ++n;
    }
    return n;
}

size_t SkipBlanks(const std::wstring& s, size_t pos)
{
    while (pos < s.size() && (s[pos] == L' ' || s[pos] == L'\t' || s[pos] == L'\r' || s[pos] == L'\n')) {
        ++pos;
    }
    return pos;
}

// Whether the '"' at pos closes or opens a string at nesting level 0 (a plain
// document) or 1 (a document carried inside a JSON string, quoted as \").
bool IsQuoteAt(const std::wstring& s, size_t pos, int level)
{
    const size_t b = BackslashesBefore(s, pos);
    // At level 1 a quote is written as \", and an escaped quote inside that inner string as \\\".
    // So 1 backslash counts as a quote and 3 do not, while at level 0 any even count does.
    return level == 0 ? b % 2 == 0 : b % 4 == 1;
}

std::wstring MaskAtLevel(const std::wstring& text, const std::wstring& member, int level)
{
    // At level 1 each quote spans two characters, the backslash and the quote.
    const size_t quoteLen = level == 0 ? 1 : 2;
    std::wstring out;
    size_t copied = 0;
    size_t pos = 0;
    while ((pos = text.find(member, pos)) != std::wstring::npos) {
        const size_t end = pos + member.size();
        pos = end;
        // The member text must follow a quote that opens a string at this level. pos already
        // points past the match, so a rejected match resumes the search after it.
        if (end - member.size() < 1 || text[end - member.size() - 1] != L'"' ||
            !IsQuoteAt(text, end - member.size() - 1, level)) {
            continue;
        }
        // At level 0 the closing quote sits right after the name; at level 1 it sits one further,
        // after a backslash. So \"password\": matches at level 1.
        const size_t closeQuote = end + quoteLen - 1;
        if (closeQuote >= text.size() || text[closeQuote] != L'"' || (level == 1 && text[end] != L'\\') ||
            !IsQuoteAt(text, closeQuote, level)) {
            continue;
        }
        size_t p = SkipBlanks(text, closeQuote + 1);
        if (p >= text.size() || text[p] != L':') {
            continue;
        }
        p = SkipBlanks(text, p + 1);
        size_t valueStart;
        size_t valueEnd;
        const size_t openQuote = p + quoteLen - 1;
        // A quoted value opens with the level's quote form. Anything else is a bare value such as
        // a number, which ends at a comma, brace, bracket, backslash or space.
        if (openQuote < text.size() && text[openQuote] == L'"' && (level == 0 || text[p] == L'\\') &&
            IsQuoteAt(text, openQuote, level)) {
            valueStart = openQuote + 1;
            size_t k = valueStart;
            // Skips quotes escaped for this level until one that closes the value.
            while ((k = text.find(L'"', k)) != std::wstring::npos && !IsQuoteAt(text, k, level)) {
                ++k;
            }
            // An unterminated value is masked to the end.
            valueEnd = k == std::wstring::npos ? text.size() : k - (quoteLen - 1);
        } else {
            valueStart = p;
            valueEnd = p;
            while (valueEnd < text.size() && text[valueEnd] != L',' && text[valueEnd] != L'}' &&
                   text[valueEnd] != L']' && text[valueEnd] != L'\\' && text[valueEnd] != L' ') {
                ++valueEnd;
            }
            // An empty bare value, as in "x": }, is left alone.
            if (valueEnd == valueStart) {
                continue;
            }
        }
        // The text before the value, including its opening quote, is kept; the value becomes the
        // mask and its closing quote is kept. The search resumes after the value, so the mask is
        // never rescanned.
        out.append(text, copied, valueStart - copied);
        out += CustomDataMask::kMasked;
        copied = valueEnd;
        pos = valueEnd;
    }
    // A masked value never starts at offset 0, since the member precedes it, so copied 0 means
    // nothing matched.
    if (copied == 0) {
        return text;
    }
    out.append(text, copied, std::wstring::npos);
    return out;
}

}  // namespace

void CustomDataMask::DeclareJsonMember(int moduleType, const std::wstring& member)
{
    auto& t = TheTable();
    std::unique_lock<std::shared_mutex> lock(t.mutex);
    t.byType[moduleType].jsonMembers.insert(member);
}

void CustomDataMask::DeclareXmlElement(int moduleType, const std::wstring& element)
{
    auto& t = TheTable();
    std::unique_lock<std::shared_mutex> lock(t.mutex);
    t.byType[moduleType].xmlElements.insert(element);
}

void CustomDataMask::DeclareKey(int moduleType, const std::wstring& key)
{
    auto& t = TheTable();
    std::unique_lock<std::shared_mutex> lock(t.mutex);
    t.byType[moduleType].keys.insert(key);
}

std::wstring CustomDataMask::MaskJsonMember(const std::wstring& text, const std::wstring& member)
{
    if (member.empty()) {
        return text;
    }
    // The plain pass runs before the carried pass: {"cfg":"{\"password\":\"x\"}"} has its x masked
    // only by the level-1 pass.
    return MaskAtLevel(MaskAtLevel(text, member, 0), member, 1);
}

std::wstring CustomDataMask::MaskXmlElement(const std::wstring& text, const std::wstring& element)
{
    if (element.empty()) {
        return text;
    }
    const std::wstring open = L"<" + element;
    const std::wstring close = L"</" + element + L">";
    std::wstring out;
    size_t copied = 0;
    size_t pos = 0;
    while ((pos = text.find(open, pos)) != std::wstring::npos) {
        const size_t after = pos + open.size();
        // The name must be followed by '>', a space or a tab, so the rule keyMaterial does not
        // match <keyMaterialX>.
        if (after >= text.size() || (text[after] != L'>' && text[after] != L' ' && text[after] != L'\t')) {
            pos = after;
            continue;
        }
        const size_t tagEnd = text.find(L'>', after);
        if (tagEnd == std::wstring::npos) {
            // A tag without '>' ends the scan, and the rest of the text stays unmasked.
            break;
        }
        // A self-closing tag has no content to mask.
        if (text[tagEnd - 1] == L'/') {  // empty element
            pos = tagEnd;
            continue;
        }
        size_t contentEnd = text.find(close, tagEnd + 1);
        if (contentEnd == std::wstring::npos) {
            contentEnd = text.size();
        }
        // The opening tag and its attributes are kept, the content is replaced, and the close tag
        // stays: <k a="1">x</k> gives <k a="1">********</k>. A missing close tag masks to the end.
        out.append(text, copied, tagEnd + 1 - copied);
        out += kMasked;
        copied = contentEnd;
        pos = contentEnd;
    }
    if (copied == 0) {
        return text;
    }
    out.append(text, copied, std::wstring::npos);
    return out;
}

std::wstring CustomDataMask::Apply(int moduleType, const std::wstring& key, const std::wstring& text)
{
    auto& t = TheTable();
    std::shared_lock<std::shared_mutex> lock(t.mutex);
    auto it = t.byType.find(moduleType);
    // Empty text is returned before the key check, so a declared key with empty text logs as
    // empty, not as the mask.
    if (it == t.byType.end() || text.empty()) {
        return text;
    }
    const Rules& rules = it->second;
    if (rules.keys.count(key) != 0) {
        return kMasked;
    }
    std::wstring masked = text;
    // The sets iterate in sorted order, and each rule runs on the result of the one before.
    for (const auto& member : rules.jsonMembers) {
        masked = MaskJsonMember(masked, member);
    }
    for (const auto& element : rules.xmlElements) {
        masked = MaskXmlElement(masked, element);
    }
    return masked;
}
