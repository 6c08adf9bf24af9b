#pragma once

#include <cstdint>

// Message numbers of the toolkit. A message travels as a WtsMessageEvent whose
// QEvent type is the message number itself (Qt leaves 1000..65535 to
// applications), with wParam and lParam as the original window messages had.
//
// Control notifications go to the control's parent window with wParam = the
// control's dialog-control identifier. They are posted (queued) unless marked
// "sent" (delivered synchronously on the user-interface thread).
namespace Wts {

constexpr uint32_t WM_USER = 1024;

constexpr uint32_t WTS_MSG_TEXTBUTTON_CLICK = 1027;     // WtsTextButton; lParam 0
constexpr uint32_t WTS_MSG_CHECKBOX_CLICK = 1028;       // WtsCheckBox; lParam new checked state 0/1
constexpr uint32_t WTS_MSG_RADIOBUTTON_CLICK = 1029;    // WtsRadio; lParam 1
constexpr uint32_t WTS_MSG_SLIDERBAR_CLICK = 1030;      // WtsSlideBar; lParam new step index
constexpr uint32_t WTS_MSG_SLIDEBUTTON_CLICK = 1031;    // WtsSlideButton; lParam new on state 0/1
constexpr uint32_t WTS_MSG_DROPDOWN_CLICK = 1033;       // WtsDropDown; lParam new current item index
constexpr uint32_t WTS_MSG_DROPDOWNLIST_CLICK = 1034;   // declared, never posted
constexpr uint32_t WTS_MSG_LINK_CLICK = 1035;           // WtsLink; lParam 1
constexpr uint32_t WTS_MSG_DROPDOWN_SELECT = 1041;      // sent by WtsDropDownList to its WtsDropDown; wParam chosen index
constexpr uint32_t WTS_MSG_TILE_CHANGE = 1042;          // sent by WtsTileMenu after a completed rearrangement; lParam 0
constexpr uint32_t WTS_MSG_D2DIMGBUTTON_CLICK = 1043;   // sent by WtsD2DImageButton; lParam 0
constexpr uint32_t WTS_MSG_RENDER = 1044;               // any control to the render host; wParam 0, lParam 0
constexpr uint32_t WTS_MSG_TOOLTIP = 1045;              // declared, never posted
constexpr uint32_t WTS_MSG_CUSTOM_CTRL_EVENT = 1047;    // the network list controls; control-specific lParam

// Pointer states of WtsBase.
constexpr int kStateNormal = 0;
constexpr int kStateHover = 1;
constexpr int kStatePressed = 2;

// Mouse message flags (wParam of the mouse messages) handed to the pointer hooks.
constexpr unsigned MK_LBUTTON = 0x0001;
constexpr unsigned MK_RBUTTON = 0x0002;
constexpr unsigned MK_SHIFT = 0x0004;
constexpr unsigned MK_CONTROL = 0x0008;
constexpr unsigned MK_MBUTTON = 0x0010;

// Virtual-key codes the keyboard routing hands to IFocusable::OnKey.
constexpr int VK_BACK = 8;
constexpr int VK_TAB = 9;
constexpr int VK_RETURN = 13;
constexpr int VK_ESCAPE = 27;
constexpr int VK_SPACE = 32;
constexpr int VK_LEFT = 37;
constexpr int VK_UP = 38;
constexpr int VK_RIGHT = 39;
constexpr int VK_DOWN = 40;

// Accessibility roles (the numbers the accessibility interfaces use; Qt's
// QAccessible::Role has the same values).
constexpr int ROLE_SYSTEM_LINK = 30;
constexpr int ROLE_SYSTEM_STATICTEXT = 41;
constexpr int ROLE_SYSTEM_PUSHBUTTON = 43;
constexpr int ROLE_SYSTEM_CHECKBUTTON = 44;
constexpr int ROLE_SYSTEM_RADIOBUTTON = 45;
constexpr unsigned STATE_SYSTEM_CHECKED = 0x10;

}  // namespace Wts
