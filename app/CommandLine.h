#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The process command line as one text and the job it selects.
class CommandLine {
public:
    enum class Mode {
        Toast,           // "-Toast "
        ToastActivated,  // "-ToastActivated"
        ClearToast,      // "-ClearToast"
        Background,      // "-Background"
        InitSvc,         // "-InitSvc"
        Settings,        // no switch: the settings window
    };

    // argv joined with single blanks, then trimmed of white space at both ends.
    static std::wstring FromArgv(int argc, const char* const* argv);
    static std::wstring Trim(std::wstring_view text);

    // The first switch found, in the order of the Mode enumeration; plain,
    // case-sensitive substring search. "-Toast" at the very end of the line
    // counts as "-Toast " with an empty argument (trimming took its blank).
    static Mode Detect(std::wstring_view commandLine);
    static const wchar_t* ModeName(Mode mode);

    // Start category of the settings window: the category of the first
    // registered view (page, category) serving the page named after "-Go-",
    // else 1.
    static int StartCategory(std::wstring_view commandLine, const std::vector<std::pair<int, int>>& viewPages);

    static constexpr int kDefaultCategory = 1;
};
