#pragma once

#include <cstdint>

// Message numbers of the settings window (WtsMessageEvent types, like the
// toolkit's own numbers in WtsMessages.h).
constexpr uint32_t SETTINGS_MSG_MENU_SELECTED = 11023;   // wParam category
constexpr uint32_t SETTINGS_MSG_SUBPAGE_OPEN = 11024;    // wParam page
constexpr uint32_t SETTINGS_MSG_SUBPAGE_CLOSE = 11025;
constexpr uint32_t SETTINGS_MSG_POPUP_SHOW = 11026;      // payload PopupBase*
constexpr uint32_t SETTINGS_MSG_POPUP_CLOSE = 11027;     // payload PopupBase*, lParam result
constexpr uint32_t SETTINGS_MSG_NOTICE = 11032;          // payload std::wstring
constexpr uint32_t SETTINGS_MSG_REFRESH = 11033;
constexpr uint32_t SETTINGS_MSG_ENSURE_VISIBLE = 11034;  // wParam page
constexpr uint32_t SETTINGS_MSG_EVENT = 11035;           // payload SettingsEvent

// The window's own messages (numbers no other part uses).
constexpr uint32_t SETTINGS_MSG_ACTIVATION_DONE = 11040;  // wParam generation, payload ActivationResult
constexpr uint32_t SETTINGS_MSG_RESTORE = 11041;          // from the window mailbox
constexpr uint32_t SETTINGS_MSG_RAISE = 11042;            // from the window mailbox
constexpr uint32_t SETTINGS_MSG_CLOSE = 11043;            // the "Close" service event
constexpr uint32_t SETTINGS_MSG_RESUME = 11044;           // resume from sleep
