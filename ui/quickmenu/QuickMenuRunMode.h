#pragma once

#include <string>

// The job of "-Background": replaces a quick menu that is open and shows a new
// one until it closes.
class QuickMenuRunMode {
public:
    static int Background(const char* program, const std::wstring& commandLine);
};
