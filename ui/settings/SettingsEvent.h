#pragma once

#include <string>

// A named event with its data, as the service and the window hand it to the views.
struct SettingsEvent {
    std::wstring name;
    std::wstring data;
};
