#pragma once

#include <cstdint>
#include <string>

// What a view fills before showing a popup and gets back when it closes.
struct PopupRecord {
    int32_t id = 0;
    std::wstring title;
    std::wstring message;
    std::wstring okText;      // empty: no first button
    std::wstring cancelText;  // empty: no second button
    std::wstring data;
};
