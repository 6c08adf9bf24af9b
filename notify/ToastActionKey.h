#pragma once

#include <map>
#include <string>

// The action key of a notification button: the activation argument text, and
// for a button that goes with a selection box the chosen input as well,
//   argument "?" input-id "=" value
// so one click delivers both. '%', '?', '&' and '=' inside the parts are
// written as %XX; an argument without them is its own key.
class ToastActionKey {
public:
    static std::wstring Encode(const std::wstring& argument,
                               const std::map<std::wstring, std::wstring>& inputs = {});
    // False for a key that is not well formed (argument and inputs then empty).
    static bool Decode(const std::wstring& key, std::wstring& argument, std::map<std::wstring, std::wstring>& inputs);
    // True when key is one of the buttons the toast toastId offers ("<id>_btn1"
    // with or without inputs, "<id>_btn2").
    static bool IsButtonOf(const std::wstring& key, const std::wstring& toastId);
};
