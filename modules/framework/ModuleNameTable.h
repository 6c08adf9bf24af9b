#pragma once

#include <string>
#include <string_view>

// The fixed name tables of module types, function types, setting categories
// and pages. The names travel in pipe messages, log lines and the "-Go-"
// argument, so they are spelled exactly as the firmware-era tables had them
// ("VoluemLED" included). Lookups by name are exact and case-sensitive.
class ModuleNameTable {
public:
    static constexpr int kModuleTypeCount = 39;   // 0 .. 38
    static constexpr int kFunctionTypeCount = 7;  // 0 .. 6
    static constexpr int kCategoryCount = 11;     // 0 .. 10
    static constexpr int kPageCount = 32;         // 0 .. 31

    // Name of an index; an index outside the table gives an empty text.
    static std::wstring ModuleTypeName(int type);
    static std::wstring FunctionTypeName(int function);
    static std::wstring CategoryName(int category);
    static std::wstring PageName(int page);

    // Index of a name, or -1 when the table does not hold it.
    static int ModuleTypeFromName(std::wstring_view name);
    static int FunctionTypeFromName(std::wstring_view name);
    static int CategoryFromName(std::wstring_view name);
    static int PageFromName(std::wstring_view name);
};
