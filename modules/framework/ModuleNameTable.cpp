/*
 * Maps small integer indices to fixed wide-string names and back for four tables: module types,
 * function types, categories and pages. Each table is a constexpr array whose bound is the class's
 * count constant, so a name's position is its number. Inserting or removing a name shifts every
 * number after it. NameAt returns the name at an index, or empty text outside the array. IndexOf
 * compares names exactly in a linear scan and returns the first matching position, or -1.
 */
#include "modules/framework/ModuleNameTable.h"

namespace {

// Positions are the type numbers: index 19 is VoluemLED and index 38 is PerformanceMode.
constexpr const wchar_t* kModuleTypes[ModuleNameTable::kModuleTypeCount] = {
    L"ModuleTypeNone", L"AutoBoot", L"USBCharging", L"SilentMode", L"USBChargingS3",
    L"KeyboardBacklightLevel", L"BatteryLifeExtenderPlus", L"Tonara", L"WifiBooster", L"AmoledPhoto",
    L"VideoHDR", L"DisplayColor", L"QuickSettings", L"MaxPerformance", L"BatteryPlus",
    L"Wireless", L"BestAP", L"Touchpad", L"Wired", L"VoluemLED",
    L"ExternalBattery", L"BatteryTemperature", L"KeyboardConfig", L"EnhancedBrightness", L"VideoHDRPlus",
    L"FlickerFree", L"WirelessChargeLend", L"OutdoorPlus", L"PenMotion", L"DisplayLace",
    L"KeyboardWelcomeLight", L"EppControl", L"BTStylo", L"Voyant", L"DolbyAtmos",
    L"SystemMonitoring", L"MbnNetwork", L"EasyConnect", L"PerformanceMode",
};

// Index 3 is SetOnOff and index 6 is CustomData.
constexpr const wchar_t* kFunctionTypes[ModuleNameTable::kFunctionTypeCount] = {
    L"FuncTypeNone", L"Support", L"GetOnOff", L"SetOnOff", L"GetValue", L"SetValue", L"CustomData",
};

constexpr const wchar_t* kCategories[ModuleNameTable::kCategoryCount] = {
    L"None", L"Convenience", L"Power", L"Network", L"Display", L"Audio",
    L"Input", L"Stylo", L"Quick", L"FlowLnk", L"Info",
};

constexpr const wchar_t* kPages[ModuleNameTable::kPageCount] = {
    L"None", L"Test", L"AutoBoot", L"Silent", L"USBCharging", L"USBChargingS3",
    L"PerformanceMode", L"WirelessChargeLend", L"BatteryLifeExt", L"MaxPerformanceBmi01", L"BatteryPlus",
    L"EasyConnect", L"EasyConnect2", L"BestAP", L"WifiBooster", L"WiredNetwork",
    L"MbnNetwork", L"DisplayColor", L"DisplayLace", L"VideoHDR", L"VideoHDRPlus",
    L"AmoledPhoto", L"OutdoorPlus", L"FlickerFree", L"Audio", L"KeyboardBacklight",
    L"PenMotion", L"PenMotionSettings", L"PenMotionApps", L"QuickSettings", L"FlowLink",
    L"Info",
};

template <size_t N>
std::wstring NameAt(const wchar_t* const (&table)[N], int index)
{
    // Negative indices are rejected before the cast, and any index from N up also gives empty
    // text: module type 39 or -1 gives empty text.
    if (index < 0 || static_cast<size_t>(index) >= N) {
        return std::wstring();
    }
    return table[index];
}

template <size_t N>
int IndexOf(const wchar_t* const (&table)[N], std::wstring_view name)
{
    for (size_t i = 0; i < N; ++i) {
        // The wstring_view compares whole contents, so L"autoboot" or the prefix L"Auto" finds
        // nothing.
        if (name == table[i]) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

// Each name lookup forwards to NameAt, whose N is the matching table's count.
std::wstring ModuleNameTable::ModuleTypeName(int type) { return NameAt(kModuleTypes, type); }
std::wstring ModuleNameTable::FunctionTypeName(int function) { return NameAt(kFunctionTypes, function); }
std::wstring ModuleNameTable::CategoryName(int category) { return NameAt(kCategories, category); }
std::wstring ModuleNameTable::PageName(int page) { return NameAt(kPages, page); }

// ModuleTypeFromName(L"VoluemLED") gives 19, while the spelling L"VolumeLED" gives -1.
int ModuleNameTable::ModuleTypeFromName(std::wstring_view name) { return IndexOf(kModuleTypes, name); }
int ModuleNameTable::FunctionTypeFromName(std::wstring_view name) { return IndexOf(kFunctionTypes, name); }
int ModuleNameTable::CategoryFromName(std::wstring_view name) { return IndexOf(kCategories, name); }
int ModuleNameTable::PageFromName(std::wstring_view name) { return IndexOf(kPages, name); }
