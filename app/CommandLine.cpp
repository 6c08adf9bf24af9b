/*
 * Builds the one command-line string the application parses and classifies it. FromArgv joins and
 * trims argv, and Detect picks the run mode by substring search. ModeName gives the text used in
 * error logs, and StartCategory maps a page named after "-Go-" through the registered views to a
 * window category. Every function is static and none keeps state.
 */
#include "app/CommandLine.h"

#include "modules/framework/ModuleNameTable.h"
#include "platform/StringConv.h"

#include <cwctype>

std::wstring CommandLine::FromArgv(int argc, const char* const* argv)
{
    std::wstring line;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) {
            line += L' ';
        }
        // A null argv entry adds an empty piece, but the blank that separates it is still added.
        line += platform::StringConv::Utf8ToWide(argv[i] ? argv[i] : "");
    }
    return Trim(line);
}

std::wstring CommandLine::Trim(std::wstring_view text)
{
    auto isSpace = [](wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; };
    // Trimming only narrows the view, and the text is copied once at the end.
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return std::wstring(text);
}

CommandLine::Mode CommandLine::Detect(std::wstring_view line)
{
    auto has = [line](std::wstring_view sw) { return line.find(sw) != std::wstring_view::npos; };
    auto endsWith = [line](std::wstring_view sw) {
        return line.size() >= sw.size() && line.substr(line.size() - sw.size()) == sw;
    };
    // Requiring the blank after "-Toast" keeps "-ToastActivated" from matching here. A bare
    // "-Toast" can only be at the end, because trimming removed its blank: "prog -Toast" ends with
    // "-Toast" and gives Toast, while "prog -ToastActivated" falls through to ToastActivated.
    if (has(L"-Toast ") || endsWith(L"-Toast")) {
        return Mode::Toast;
    }
    if (has(L"-ToastActivated")) {
        return Mode::ToastActivated;
    }
    if (has(L"-ClearToast")) {
        return Mode::ClearToast;
    }
    if (has(L"-Background")) {
        return Mode::Background;
    }
    if (has(L"-InitSvc")) {
        return Mode::InitSvc;
    }
    return Mode::Settings;
}

const wchar_t* CommandLine::ModeName(Mode mode)
{
    switch (mode) {
    case Mode::Toast: return L"-Toast";
    case Mode::ToastActivated: return L"-ToastActivated";
    case Mode::ClearToast: return L"-ClearToast";
    case Mode::Background: return L"-Background";
    case Mode::InitSvc: return L"-InitSvc";
    case Mode::Settings: return L"settings window";
    }
    return L"";
}

int CommandLine::StartCategory(std::wstring_view line, const std::vector<std::pair<int, int>>& viewPages)
{
    const size_t go = line.find(L"-Go-");
    if (go == std::wstring_view::npos) {
        return kDefaultCategory;
    }
    // Everything after the four characters of "-Go-" goes to PageFromName, so "prog
    // -Go-BatteryLifeExt" passes "BatteryLifeExt". A page of zero or below means no known page.
    const int page = ModuleNameTable::PageFromName(line.substr(go + 4));
    if (page <= 0) {
        return kDefaultCategory;
    }
    // The first matching pair wins, so registration order decides when several views serve one
    // page.
    for (const auto& [viewPage, category] : viewPages) {
        if (viewPage == page) {
            return category;
        }
    }
    return kDefaultCategory;
}
