#pragma once

#include <array>
#include <string_view>

namespace platform {

// Our pen on Bluetooth: the GATT service it offers and the characteristic that
// notifies a gesture as one byte (1 CLICK, 2 DCLICK, 3 UP, 4 DOWN, 5 LEFT,
// 6 RIGHT, 7 CW, 8 CCW). The companion finds the pen by this service.
struct PenService {
    static constexpr const char* kServiceUuid = "4e4f5256-414e-4550-454e-000000000001";
    static constexpr const char* kGestureUuid = "4e4f5256-414e-4550-454e-000000000002";

    // The gesture keys of the settings, in code order (code = index + 1).
    static constexpr std::array<std::wstring_view, 8> kGestureKeys = {
        L"GESTURE_CLICK", L"GESTURE_DCLICK", L"GESTURE_UP", L"GESTURE_DOWN",
        L"GESTURE_LEFT",  L"GESTURE_RIGHT",  L"GESTURE_CW", L"GESTURE_CCW"};
};

}  // namespace platform
