#pragma once

namespace Wts {

// Something FocusManager can step to with Tab and Shift+Tab and hand keys to.
class IFocusable {
public:
    virtual ~IFocusable() = default;

    // Adds this object's focusable children to FocusManager in visual order.
    virtual void CollectFocusables() = 0;
    // Whether Tab / Shift+Tab may stop here.
    virtual bool CanFocusNext() = 0;
    virtual bool CanFocusPrevious() = 0;
    // A key (VK_* of WtsMessages.h) while this object is current.
    virtual void OnKey(int virtualKey) = 0;
    // Gives the keyboard focus to this object's window.
    virtual void TakeFocus() = 0;
};

}  // namespace Wts
